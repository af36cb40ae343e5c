#include "platform/registry_store.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/native_fs.h"

namespace tvx {
namespace {

// Another process may hold the write lock for a while (a large import).
constexpr int kBusyTimeoutMs = 15000;

constexpr RegRoot kRoots[] = {RegRoot::kClassesRoot, RegRoot::kCurrentUser, RegRoot::kLocalMachine,
                              RegRoot::kUsers};

// The keys every Windows installation has and the program opens without creating them. A new
// store gets all of them (both roots' keys, so that one file may serve as both stores).
struct StandardKey {
  RegRoot root;
  std::string_view path;
  std::string_view dword_name;  // a DWORD value the key starts with, or empty
  uint32_t dword = 0;
};

constexpr StandardKey kStandardKeys[] = {
    {RegRoot::kLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", {}},
    {RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", {}},
    {RegRoot::kLocalMachine,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
     {}},
    {RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", {}},
    {RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", {}},
    {RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\USBSTOR", "Start", 3},
    {RegRoot::kCurrentUser, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", {}},
    {RegRoot::kLocalMachine,
     "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
     {}},
};

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES keys(id),
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  UNIQUE(parent, lname));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL REFERENCES keys(id),
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, lname));
)sql";

// Roots are rows of their own with fixed ids, so every key has a parent.
int64_t RootId(RegRoot root) { return static_cast<int64_t>(root) + 1; }

// Finds or creates each key of `parts` below `root`; the last key's id, and in `stored` its path
// in the case of creation.
int64_t EnsureKey(sqlite3* db, RegRoot root, const KeyParts& parts, std::string* stored) {
  int64_t id = RootId(root);
  Statement find(db, "SELECT id, name FROM keys WHERE parent = ?1 AND lname = ?2");
  Statement insert(db, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
  for (std::string_view part : parts) {
    std::string lower = LowerCase(part);
    find.Reset();
    find.Bind(1, id).BindText(2, lower);
    std::string name;
    if (find.Step()) {
      id = find.Int(0);
      name = find.Bytes(1);
    } else {
      insert.Reset();
      insert.Bind(1, id).BindText(2, part).BindText(3, lower);
      insert.Step();
      id = LastInsertId(db);
      name = std::string(part);
    }
    if (stored) {
      if (!stored->empty()) *stored += '\\';
      *stored += name;
    }
  }
  return id;
}

std::optional<RegValue> SelectValue(sqlite3* db, int64_t key, std::string_view name) {
  Statement get(db, "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  get.Bind(1, key).BindText(2, LowerCase(name));
  if (!get.Step()) return std::nullopt;
  return RegValue{get.Bytes(0), static_cast<uint32_t>(get.Int(1)), get.Bytes(2)};
}

void StoreValue(sqlite3* db, int64_t key, const RegValue& value) {
  Statement upsert(db,
                   "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, "
                   "data = excluded.data");
  upsert.Bind(1, key)
      .BindText(2, value.name)
      .BindText(3, LowerCase(value.name))
      .Bind(4, value.type)
      .BindBlob(5, value.data);
  upsert.Step();
}

// Tries a step again while another connection holds the store, for as long as SQLite's own
// busy wait would: a short pause between tries, then a failure like any other.
class BusyRetry {
 public:
  bool Again(const SqlFailure& failure) {
    if (!failure.busy() || std::chrono::steady_clock::now() >= deadline_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + tries_++ % 20));
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  unsigned tries_ = 0;
};

// The parent folder of a store file.
std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  return file.substr(0, slash);
}

}  // namespace

RegistryStore::RegistryStore(std::string path, unsigned folder_mode, unsigned file_mode)
    : path_(std::move(path)), folder_mode_(folder_mode), file_mode_(file_mode) {}

bool RegistryStore::Writable() {
  Open();
  return db_ && writable_ && ready_;
}

template <typename Result, typename Body>
Result RegistryStore::Read(Body body) {
  Open();
  if (!db_) return Result{};
  if (!ready_) {
    // Another process may have set the store up since.
    try {
      ready_ = SchemaVersion() >= 1;
    } catch (const SqlFailure&) {
      return Result{};
    }
    if (!ready_) return Result{};
  }
  try {
    return body();
  } catch (const SqlFailure& failure) {
    throw Error("The registry store '" + path_ + "' cannot be read: " + failure.text);
  }
}

template <typename Body>
auto RegistryStore::Write(const std::string& failure, Body body) -> decltype(body()) {
  if (!Writable()) throw Error(failure);
  try {
    Transaction transaction(db_.get());
    auto result = body();
    transaction.Commit();
    return result;
  } catch (const SqlFailure&) {
    throw Error(failure);
  }
}

std::optional<std::string> RegistryStore::FindKey(RegRoot root, const KeyParts& parts) {
  return Read<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto found = Lookup(root, parts);
    if (!found) return std::nullopt;
    return found->second;
  });
}

std::optional<std::string> RegistryStore::CreateKey(RegRoot root, const KeyParts& parts,
                                                    const std::string& failure) {
  if (auto existing = FindKey(root, parts)) return existing;
  return Write(failure, [&]() -> std::optional<std::string> {
    std::string stored;
    EnsureKey(db_.get(), root, parts, &stored);
    return stored;
  });
}

std::vector<std::string> RegistryStore::SubKeys(RegRoot root, const KeyParts& parts) {
  return Read<std::vector<std::string>>([&] {
    std::vector<std::string> names;
    auto key = Lookup(root, parts);
    if (!key) return names;
    Statement list(db_.get(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY lname");
    list.Bind(1, key->first);
    while (list.Step()) names.push_back(list.Bytes(0));
    return names;
  });
}

std::vector<RegValue> RegistryStore::Values(RegRoot root, const KeyParts& parts) {
  return Read<std::vector<RegValue>>([&] {
    std::vector<RegValue> values;
    auto key = Lookup(root, parts);
    if (!key) return values;
    Statement list(db_.get(), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
    list.Bind(1, key->first);
    while (list.Step()) {
      values.push_back({list.Bytes(0), static_cast<uint32_t>(list.Int(1)), list.Bytes(2)});
    }
    return values;
  });
}

std::optional<RegValue> RegistryStore::GetValue(RegRoot root, const KeyParts& parts,
                                                std::string_view name) {
  return Read<std::optional<RegValue>>([&]() -> std::optional<RegValue> {
    auto key = Lookup(root, parts);
    if (!key) return std::nullopt;
    return SelectValue(db_.get(), key->first, name);
  });
}

bool RegistryStore::SetValue(RegRoot root, const KeyParts& parts, const RegValue& value,
                             const std::string& failure) {
  return Write(failure, [&] {
    auto key = Lookup(root, parts);
    if (!key) return false;
    StoreValue(db_.get(), key->first, value);
    return true;
  });
}

bool RegistryStore::UpdateValue(
    RegRoot root, const KeyParts& parts, std::string_view name,
    const std::function<std::optional<RegValue>(std::optional<RegValue>)>& change,
    const std::string& failure) {
  return Write(failure, [&] {
    auto key = Lookup(root, parts);
    if (!key) return false;
    std::optional<RegValue> current = SelectValue(db_.get(), key->first, name);
    std::optional<RegValue> next = change(current);
    if (next) {
      StoreValue(db_.get(), key->first, *next);
    } else if (current) {
      Statement remove(db_.get(), "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
      remove.Bind(1, key->first).BindText(2, LowerCase(name));
      remove.Step();
    }
    return true;
  });
}

bool RegistryStore::DeleteValue(RegRoot root, const KeyParts& parts, std::string_view name,
                                const std::string& failure) {
  // Deleting what is not there needs no write access.
  if (!GetValue(root, parts, name)) return false;
  return Write(failure, [&] {
    auto key = Lookup(root, parts);
    if (!key) return false;
    Statement remove(db_.get(), "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
    remove.Bind(1, key->first).BindText(2, LowerCase(name));
    remove.Step();
    return ChangedRows(db_.get()) > 0;
  });
}

bool RegistryStore::DeleteKey(RegRoot root, const KeyParts& parts, const std::string& failure) {
  if (!FindKey(root, parts)) return false;
  return Write(failure, [&] {
    auto key = Lookup(root, parts);
    if (!key) return false;
    constexpr std::string_view kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
    Statement values(db_.get(), std::string(kTree) + "DELETE FROM vals WHERE key IN tree");
    values.Bind(1, key->first);
    values.Step();
    Statement keys(db_.get(), std::string(kTree) + "DELETE FROM keys WHERE id IN tree");
    keys.Bind(1, key->first);
    keys.Step();
    return true;
  });
}

// The key's id and stored path; nullopt when missing.
std::optional<std::pair<int64_t, std::string>> RegistryStore::Lookup(RegRoot root,
                                                                     const KeyParts& parts) {
  if (!KeyPathWithinLimits(parts)) return std::nullopt;
  int64_t id = RootId(root);
  std::string stored;
  if (parts.empty()) return std::make_pair(id, stored);
  Statement find(db_.get(), "SELECT id, name FROM keys WHERE parent = ?1 AND lname = ?2");
  for (std::string_view part : parts) {
    find.Reset();
    find.Bind(1, id).BindText(2, LowerCase(part));
    if (!find.Step()) return std::nullopt;
    id = find.Int(0);
    if (!stored.empty()) stored += '\\';
    stored += find.Bytes(1);
  }
  return std::make_pair(id, stored);
}

void RegistryStore::Open() {
  if (opened_) return;
  opened_ = true;
  // A failure shows when the store is opened.
  if (std::string folder = FolderOf(path_); !folder.empty()) {
    CreateNativeFolders(folder, folder_mode_);
  }
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(raw);
    raw = nullptr;
    rc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(raw);
      return;  // no store at all: reads find nothing, writes fail
    }
  }
  db_.reset(raw);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  writable_ = sqlite3_db_readonly(raw, "main") == 0;
  BusyRetry retry;
  while (true) {
    try {
      if (writable_) {
        // WAL survives a writer killed mid-transaction, and lets readers go on while one
        // process writes. The -wal and -shm files are kept after the last connection closes,
        // so that users who may only read the store can still open it.
        int persist = 1;
        sqlite3_file_control(raw, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        Exec(raw, "PRAGMA journal_mode=WAL");
        Exec(raw, "PRAGMA synchronous=NORMAL");
      }
      ready_ = SchemaVersion() >= 1;
      break;
    } catch (const SqlFailure& failure) {
      // Another process creating the store or switching its journal holds it for a moment:
      // that is a wait, never a store this process cannot write for its whole life.
      if (retry.Again(failure)) continue;
      if (writable_ && failure.busy()) {
        // Still locked after the whole wait: this call fails, the next one opens again.
        db_.reset();
        opened_ = false;
        return;
      }
      HandleOpenFailure();
      return;
    }
  }
  if (!ready_ && writable_) SetUp();
}

void RegistryStore::HandleOpenFailure() {
  if (!writable_) {
    OpenImmutable();
    return;
  }
  // A store that looked writable but cannot take the journal: treat it as read-only.
  writable_ = false;
}

// A store we may read but whose -shm file is missing and cannot be created: read the main
// file as it stands, the last resort of a user without write rights.
void RegistryStore::OpenImmutable() {
  db_.reset();
  writable_ = false;
  sqlite3* raw = nullptr;
  std::string uri = FileUri(path_) + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(raw);
    return;
  }
  db_.reset(raw);
  try {
    ready_ = SchemaVersion() >= 1;
  } catch (const SqlFailure&) {
    db_.reset();
  }
}

int64_t RegistryStore::SchemaVersion() {
  Statement version(db_.get(), "PRAGMA user_version");
  return version.Step() ? version.Int(0) : 0;
}

// Creates the tables, the roots and the standard keys of a new store.
void RegistryStore::SetUp() {
  BusyRetry retry;
  while (!TrySetUp()) {
    if (!retry.Again(last_failure_)) {
      writable_ = false;
      return;
    }
  }
}

bool RegistryStore::TrySetUp() {
  sqlite3* db = db_.get();
  bool created = false;
  try {
    Transaction transaction(db);
    if (SchemaVersion() < 1) {
      created = true;
      Exec(db, kSchema);
      Statement add_root(db,
                         "INSERT OR IGNORE INTO keys(id, parent, name, lname) "
                         "VALUES(?1, NULL, ?2, ?3)");
      for (RegRoot root : kRoots) {
        add_root.Reset();
        add_root.Bind(1, RootId(root))
            .BindText(2, RegRootName(root))
            .BindText(3, LowerCase(RegRootName(root)));
        add_root.Step();
      }
      for (const StandardKey& key : kStandardKeys) {
        int64_t id = EnsureKey(db, key.root, SplitKeyPath(key.path), nullptr);
        if (!key.dword_name.empty()) {
          StoreValue(db, id, RegValue::MakeDword(std::string(key.dword_name), key.dword));
        }
      }
      Exec(db, "PRAGMA user_version = 1");
    }
    transaction.Commit();
  } catch (const SqlFailure& failure) {
    last_failure_ = failure;
    return false;
  }
  ready_ = true;
  // A new store gets its mode whatever the umask: the machine store is read by every user.
  if (created) {
    for (const char* suffix : {"", "-wal", "-shm"}) SetNativeMode(path_ + suffix, file_mode_);
  }
  return true;
}

}  // namespace tvx
