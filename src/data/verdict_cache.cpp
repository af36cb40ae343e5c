#include "data/verdict_cache.h"

#include <sqlite3.h>

#include <string>

#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/store_folder.h"

namespace tvx {
namespace {

// The layout of the file; any other value is a file of another layout, made afresh.
constexpr int kLayoutVersion = 1;
// Entries written per transaction while a walk runs.
constexpr size_t kBatch = 512;

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row of `sql` as text; nullopt on any failure.
std::optional<std::string> QueryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::string> text;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(stmt, 0);
    text = value ? reinterpret_cast<const char*>(value) : "";
  }
  sqlite3_finalize(stmt);
  return text;
}

void RemoveCacheFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) RemoveNativeFile(path + suffix);
}

sqlite3* OpenFile(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
#ifdef SQLITE_OPEN_NOFOLLOW
  flags |= SQLITE_OPEN_NOFOLLOW;
#endif
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  return db;
}

// Sound and of our layout (creating the layout in a new file); false for anything else.
bool CheckLayout(sqlite3* db) {
  std::optional<std::string> check = QueryText(db, "PRAGMA quick_check");
  if (!check || *check != "ok") return false;
  std::optional<std::string> version = QueryText(db, "PRAGMA user_version");
  if (!version) return false;
  if (*version == "0") {
    std::optional<std::string> tables = QueryText(db, "SELECT count(*) FROM sqlite_master");
    if (!tables || *tables != "0") return false;
    return Exec(db,
                "BEGIN;"
                "CREATE TABLE verdicts(hash BLOB NOT NULL, size INTEGER NOT NULL,"
                " digest TEXT NOT NULL, engine TEXT, icon INTEGER, used INTEGER NOT NULL,"
                " PRIMARY KEY(hash, size, digest));"
                "CREATE INDEX verdicts_used ON verdicts(used);"
                "PRAGMA user_version = 1;"
                "COMMIT;");
  }
  return *version == std::to_string(kLayoutVersion);
}

bool IsDamage(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

}  // namespace

std::unique_ptr<VerdictCache> VerdictCache::Open(const std::string& native_path, std::string digest,
                                                 size_t max_entries) {
  if (native_path.empty() || digest.empty()) return nullptr;
  bool rebuilt = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only a regular file of ours is opened: a link or anything else in its place is replaced.
    std::optional<EntryKind> kind = NativeEntryKind(native_path);
    if (kind && *kind != EntryKind::kRegular) {
      if (*kind == EntryKind::kDirectory) return nullptr;
      RemoveNativeFile(native_path);
    }
    sqlite3* db = OpenFile(native_path);
    if (db && CheckLayout(db)) {
      std::unique_ptr<VerdictCache> cache(
          new VerdictCache(db, native_path, std::move(digest), max_entries));
      cache->rebuilt_ = rebuilt;
      if (cache->Prepare()) return cache;
      cache.reset();
    } else {
      sqlite3_close(db);
    }
    // Damaged, of another layout, or not a database at all: never trusted, made afresh.
    RemoveCacheFiles(native_path);
    rebuilt = true;
  }
  return nullptr;
}

VerdictCache::VerdictCache(sqlite3* db, std::string path, std::string digest, size_t max_entries)
    : db_(db), path_(std::move(path)), digest_(std::move(digest)), max_entries_(max_entries) {}

bool VerdictCache::Prepare() {
  Exec(db_, "PRAGMA journal_mode=WAL");
  Exec(db_, "PRAGMA synchronous=NORMAL");
  // Answers given under other signatures say nothing now.
  sqlite3_stmt* drop = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM verdicts WHERE digest <> ?1", -1, &drop, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  sqlite3_bind_text(drop, 1, digest_.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(drop);
  sqlite3_finalize(drop);
  if (rc != SQLITE_DONE && IsDamage(rc)) return false;
  // "used" counts uses across runs: the bound drops the lowest.
  std::optional<std::string> last = QueryText(db_, "SELECT coalesce(max(used), 0) FROM verdicts");
  if (!last) return false;
  next_use_ = std::stoll(*last) + 1;
  return sqlite3_prepare_v2(db_,
                            "SELECT engine, icon FROM verdicts WHERE hash = ?1 AND size = ?2"
                            " AND digest = ?3",
                            -1, &find_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_,
                            "INSERT INTO verdicts(hash, size, digest, engine, icon, used)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                            " ON CONFLICT(hash, size, digest) DO UPDATE SET"
                            " engine = coalesce(excluded.engine, engine),"
                            " icon = coalesce(excluded.icon, icon), used = excluded.used",
                            -1, &store_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_,
                            "UPDATE verdicts SET used = ?4 WHERE hash = ?1 AND size = ?2"
                            " AND digest = ?3",
                            -1, &touch_, nullptr) == SQLITE_OK;
}

VerdictCache::~VerdictCache() {
  {
    std::lock_guard lock(mutex_);
    FlushLocked();
    if (!damaged_ && max_entries_ > 0) {
      std::optional<std::string> count = QueryText(db_, "SELECT count(*) FROM verdicts");
      long long over = count ? std::stoll(*count) - static_cast<long long>(max_entries_) : 0;
      if (over > 0) {
        // The entries used longest ago make room.
        std::string sql =
            "DELETE FROM verdicts WHERE rowid IN (SELECT rowid FROM verdicts ORDER BY used, rowid"
            " LIMIT " +
            std::to_string(over) + ")";
        Exec(db_, sql.c_str());
      }
    }
  }
  sqlite3_finalize(find_);
  sqlite3_finalize(store_);
  sqlite3_finalize(touch_);
  sqlite3_close(db_);
  if (damaged_) RemoveCacheFiles(path_);
}

void VerdictCache::CheckDamage(int rc) {
  if (IsDamage(rc)) damaged_ = true;
}

std::optional<CachedVerdict> VerdictCache::Find(const ContentHash& hash, uint64_t size) {
  std::lock_guard lock(mutex_);
  if (damaged_) return std::nullopt;
  sqlite3_reset(find_);
  sqlite3_bind_blob(find_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_int64(find_, 2, static_cast<sqlite3_int64>(size));
  sqlite3_bind_text(find_, 3, digest_.c_str(), -1, SQLITE_STATIC);
  int rc = sqlite3_step(find_);
  if (rc != SQLITE_ROW) {
    CheckDamage(rc);
    sqlite3_reset(find_);
    return std::nullopt;
  }
  CachedVerdict verdict;
  if (sqlite3_column_type(find_, 0) != SQLITE_NULL) {
    const unsigned char* text = sqlite3_column_text(find_, 0);
    verdict.engine = text ? reinterpret_cast<const char*>(text) : "";
  }
  if (sqlite3_column_type(find_, 1) != SQLITE_NULL) {
    verdict.folder_icon = sqlite3_column_int(find_, 1) != 0;
  }
  sqlite3_reset(find_);
  // A hit keeps the entry young, so the bound drops what no drive has shown for longest.
  if (!in_transaction_) in_transaction_ = Exec(db_, "BEGIN");
  sqlite3_reset(touch_);
  sqlite3_bind_blob(touch_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_int64(touch_, 2, static_cast<sqlite3_int64>(size));
  sqlite3_bind_text(touch_, 3, digest_.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(touch_, 4, next_use_++);
  CheckDamage(sqlite3_step(touch_));
  sqlite3_reset(touch_);
  if (++pending_ >= kBatch) FlushLocked();
  return verdict;
}

void VerdictCache::Store(const ContentHash& hash, uint64_t size, const CachedVerdict& verdict) {
  std::lock_guard lock(mutex_);
  if (damaged_) return;
  if (!in_transaction_) in_transaction_ = Exec(db_, "BEGIN");
  sqlite3_reset(store_);
  sqlite3_bind_blob(store_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_int64(store_, 2, static_cast<sqlite3_int64>(size));
  sqlite3_bind_text(store_, 3, digest_.c_str(), -1, SQLITE_STATIC);
  if (verdict.engine) {
    sqlite3_bind_text(store_, 4, verdict.engine->c_str(), -1, SQLITE_STATIC);
  } else {
    sqlite3_bind_null(store_, 4);
  }
  if (verdict.folder_icon) {
    sqlite3_bind_int(store_, 5, *verdict.folder_icon ? 1 : 0);
  } else {
    sqlite3_bind_null(store_, 5);
  }
  sqlite3_bind_int64(store_, 6, next_use_++);
  CheckDamage(sqlite3_step(store_));
  sqlite3_reset(store_);
  if (++pending_ >= kBatch) FlushLocked();
}

void VerdictCache::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void VerdictCache::FlushLocked() {
  if (in_transaction_) {
    if (!Exec(db_, "COMMIT")) {
      CheckDamage(sqlite3_errcode(db_));
      Exec(db_, "ROLLBACK");
    }
  }
  in_transaction_ = false;
  pending_ = 0;
}

std::string DefaultVerdictCachePath(const Machine& machine) {
  const HostConfig& config = machine.config();
  const std::string& store = RunsAsRoot() ? config.machine_store : config.user_store;
  size_t slash = store.rfind('/');
  if (slash == std::string::npos) return "";
  std::string folder = slash == 0 ? "/" : store.substr(0, slash);
  // The store's folder may not be there before the first registry write.
  CreateNativeFolders(folder, 0700);
  return folder + (folder.back() == '/' ? "" : "/") + std::string(VerdictCache::kFileName);
}

}  // namespace tvx
