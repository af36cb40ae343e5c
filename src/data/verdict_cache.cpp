#include "data/verdict_cache.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <utility>

#include "data/sha256.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/store_folder.h"

namespace tvx {
namespace {

// The layout of the file; any other value is a file of another layout, made afresh.
// Layout 3 seals each entry with a keyed MAC; a file of an older layout is made afresh.
constexpr int kLayoutVersion = 3;
// The size of the store's secret, the key of the seals.
constexpr size_t kKeySize = 32;
// Lookups and entries written per transaction while a walk runs.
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

constexpr const char* kCacheFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

void RemoveCacheFiles(const std::string& path) {
  for (const char* suffix : kCacheFileSuffixes) RemoveNativeFile(path + suffix);
}

// The folder and the file name of a native path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The cache's folder, checked as the program's private stores are (ours, closed to others, no
// link), and the secret the entries are sealed with, kept beside the cache. Files of the cache
// that are not ours alone (another owner, a link, a second name) are removed first.
std::optional<std::string> PrepareCacheFolder(const std::string& path) {
  auto [folder, name] = SplitPath(path);
  UniqueFd dir = OpenOwnedFolder(folder);
  if (!dir) return std::nullopt;
  for (const char* suffix : kCacheFileSuffixes) {
    const std::string file = name + suffix;
    if (IsOwnStoreFile(dir.get(), file)) continue;
    if (!RemoveStoreFile(dir.get(), file)) return std::nullopt;
  }
  std::string key_name = name.ends_with(".db") ? name.substr(0, name.size() - 3) : name;
  return ReadOrMakeSecret(dir.get(), key_name + ".key", kKeySize);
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

// Of our layout (creating the layout in a new file); false for anything else. Damage inside is
// found as the file is used: SQLite reports broken pages, and every entry carries its seal.
bool CheckLayout(sqlite3* db) {
  std::optional<std::string> version = QueryText(db, "PRAGMA user_version");
  if (!version) return false;
  if (*version == "0") {
    std::optional<std::string> tables = QueryText(db, "SELECT count(*) FROM sqlite_master");
    if (!tables || *tables != "0") return false;
    return Exec(db,
                "BEGIN;"
                "CREATE TABLE signatures(digest TEXT NOT NULL);"
                "INSERT INTO signatures VALUES('');"
                "CREATE TABLE verdicts(hash BLOB NOT NULL, size INTEGER NOT NULL, engine TEXT,"
                " icon INTEGER, used INTEGER NOT NULL, seal BLOB NOT NULL,"
                " PRIMARY KEY(hash, size));"
                "CREATE INDEX verdicts_used ON verdicts(used);"
                "PRAGMA user_version = 3;"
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
  std::optional<std::string> key = PrepareCacheFolder(native_path);
  if (!key) return nullptr;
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
      // A copy: a second attempt needs the digest too.
      std::unique_ptr<VerdictCache> cache(
          new VerdictCache(db, native_path, digest, *key, max_entries));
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

VerdictCache::VerdictCache(sqlite3* db, std::string path, std::string digest, std::string key,
                           size_t max_entries)
    : db_(db),
      path_(std::move(path)),
      digest_(std::move(digest)),
      key_(std::move(key)),
      max_entries_(max_entries) {}

bool VerdictCache::Prepare() {
  Exec(db_, "PRAGMA journal_mode=WAL");
  Exec(db_, "PRAGMA synchronous=NORMAL");
  std::optional<std::string> stored = QueryText(db_, "SELECT digest FROM signatures");
  if (!stored) return false;
  if (*stored != digest_) {
    // Answers given under other signatures say nothing now.
    sqlite3_stmt* renew = nullptr;
    if (!Exec(db_, "BEGIN") || !Exec(db_, "DELETE FROM verdicts") ||
        sqlite3_prepare_v2(db_, "UPDATE signatures SET digest = ?1", -1, &renew, nullptr) !=
            SQLITE_OK) {
      sqlite3_finalize(renew);
      return false;
    }
    sqlite3_bind_text(renew, 1, digest_.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(renew);
    sqlite3_finalize(renew);
    if (rc != SQLITE_DONE || !Exec(db_, "COMMIT")) return false;
  }
  // "used" counts uses across runs: the bound drops the lowest.
  std::optional<std::string> last = QueryText(db_, "SELECT coalesce(max(used), 0) FROM verdicts");
  if (!last) return false;
  next_use_ = std::stoll(*last) + 1;
  return sqlite3_prepare_v2(db_,
                            "SELECT engine, icon, used, seal FROM verdicts"
                            " WHERE hash = ?1 AND size = ?2",
                            -1, &find_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_,
                            "INSERT OR REPLACE INTO verdicts(hash, size, engine, icon, used, seal)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                            -1, &store_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, "UPDATE verdicts SET used = ?3 WHERE hash = ?1 AND size = ?2", -1,
                            &touch_, nullptr) == SQLITE_OK;
}

VerdictCache::SealValue VerdictCache::Seal(const ContentHash& hash, uint64_t size,
                                           const CachedVerdict& verdict) const {
  // Every part at a fixed place or with its length, so that no two entries read alike.
  std::string message(reinterpret_cast<const char*>(hash.data()), hash.size());
  for (int shift = 0; shift < 64; shift += 8) message += static_cast<char>((size >> shift) & 0xff);
  message += std::to_string(digest_.size()) + ":" + digest_;
  message += static_cast<char>(verdict.engine ? 1 : 0);
  message += static_cast<char>(verdict.folder_icon ? 1 + *verdict.folder_icon : 0);
  if (verdict.engine) message += *verdict.engine;
  return HmacSha256(key_, message);
}

std::optional<VerdictCache::Entry> VerdictCache::FindLocked(const ContentHash& hash,
                                                            uint64_t size) {
  sqlite3_reset(find_);
  sqlite3_bind_blob(find_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_int64(find_, 2, static_cast<sqlite3_int64>(size));
  int rc = sqlite3_step(find_);
  if (rc != SQLITE_ROW) {
    CheckDamage(rc);
    sqlite3_reset(find_);
    return std::nullopt;
  }
  Entry entry;
  if (sqlite3_column_type(find_, 0) != SQLITE_NULL) {
    const unsigned char* text = sqlite3_column_text(find_, 0);
    entry.verdict.engine = text ? reinterpret_cast<const char*>(text) : "";
  }
  if (sqlite3_column_type(find_, 1) != SQLITE_NULL) {
    entry.verdict.folder_icon = sqlite3_column_int(find_, 1) != 0;
  }
  entry.used = sqlite3_column_int64(find_, 2);
  const SealValue expected = Seal(hash, size, entry.verdict);
  const bool sealed =
      sqlite3_column_type(find_, 3) == SQLITE_BLOB &&
      sqlite3_column_bytes(find_, 3) == static_cast<int>(expected.size()) &&
      CRYPTO_memcmp(sqlite3_column_blob(find_, 3), expected.data(), expected.size()) == 0;
  sqlite3_reset(find_);
  if (!sealed) {
    // Not what was stored for this content: the file is damaged, and nothing in it is trusted.
    damaged_ = true;
    return std::nullopt;
  }
  return entry;
}

VerdictCache::~VerdictCache() {
  {
    std::lock_guard lock(mutex_);
    FlushLocked();
    // Only stores add entries: a run of lookups alone leaves the count as it was.
    if (!damaged_ && stored_ > 0 && max_entries_ > 0) {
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

bool VerdictCache::RebuildLocked() {
  if (rebuilt_in_use_) return false;
  rebuilt_in_use_ = true;
  sqlite3_finalize(find_);
  sqlite3_finalize(store_);
  sqlite3_finalize(touch_);
  find_ = store_ = touch_ = nullptr;
  sqlite3_close(db_);
  in_transaction_ = false;
  pending_ = 0;
  RemoveCacheFiles(path_);
  rebuilt_ = true;
  db_ = OpenFile(path_);
  if (db_ && CheckLayout(db_) && Prepare()) {
    damaged_ = false;
    return true;
  }
  // No cache for the rest of this run; the next one starts afresh.
  return false;
}

void VerdictCache::CheckDamage(int rc) {
  if (IsDamage(rc)) damaged_ = true;
}

std::optional<CachedVerdict> VerdictCache::Find(const ContentHash& hash, uint64_t size) {
  std::lock_guard lock(mutex_);
  if (damaged_ && !RebuildLocked()) return std::nullopt;
  // Lookups share a transaction too: each on its own would take and drop the file's locks.
  if (pending_ >= kBatch) FlushLocked();
  if (!in_transaction_) in_transaction_ = Exec(db_, "BEGIN");
  ++pending_;
  std::optional<Entry> entry = FindLocked(hash, size);
  if (!entry) return std::nullopt;
  // A hit keeps the entry young, so the bound drops what no drive has shown for longest. An
  // entry still among the newest half of the bound is left as it is: a drive seen again costs
  // no write, and the entry is renewed once it has aged past that half.
  if (next_use_ - entry->used > static_cast<long long>(max_entries_ / 2)) {
    sqlite3_reset(touch_);
    sqlite3_bind_blob(touch_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int64(touch_, 2, static_cast<sqlite3_int64>(size));
    sqlite3_bind_int64(touch_, 3, next_use_++);
    CheckDamage(sqlite3_step(touch_));
    sqlite3_reset(touch_);
  }
  return entry->verdict;
}

void VerdictCache::Store(const ContentHash& hash, uint64_t size, const CachedVerdict& verdict) {
  std::lock_guard lock(mutex_);
  if (damaged_ && !RebuildLocked()) return;
  if (!in_transaction_) in_transaction_ = Exec(db_, "BEGIN");
  // What is known already of this content stays, with the parts asked now over it.
  CachedVerdict merged = verdict;
  if (std::optional<Entry> known = FindLocked(hash, size)) {
    if (!merged.engine) merged.engine = known->verdict.engine;
    if (!merged.folder_icon) merged.folder_icon = known->verdict.folder_icon;
  }
  if (damaged_) return;
  sqlite3_reset(store_);
  sqlite3_bind_blob(store_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_int64(store_, 2, static_cast<sqlite3_int64>(size));
  if (merged.engine) {
    sqlite3_bind_text(store_, 3, merged.engine->c_str(), -1, SQLITE_STATIC);
  } else {
    sqlite3_bind_null(store_, 3);
  }
  if (merged.folder_icon) {
    sqlite3_bind_int(store_, 4, *merged.folder_icon ? 1 : 0);
  } else {
    sqlite3_bind_null(store_, 4);
  }
  sqlite3_bind_int64(store_, 5, next_use_++);
  const SealValue seal = Seal(hash, size, merged);
  sqlite3_bind_blob(store_, 6, seal.data(), static_cast<int>(seal.size()), SQLITE_STATIC);
  int rc = sqlite3_step(store_);
  if ((rc & 0xff) == SQLITE_BUSY) {
    // The transaction began with a lookup, and another run has written since: a fresh one
    // sees its entries and may write.
    sqlite3_reset(store_);
    FlushLocked();
    in_transaction_ = Exec(db_, "BEGIN");
    rc = sqlite3_step(store_);
  }
  CheckDamage(rc);
  sqlite3_reset(store_);
  ++stored_;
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
