#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"

namespace tvx {
namespace {

// Windows' own limits: 255 characters per key name, 16383 per value name, 512 levels.
constexpr size_t kMaxKeyNameBytes = 255;
constexpr size_t kMaxValueNameBytes = 16383;
constexpr size_t kMaxDepth = 512;
// Another process may hold the write lock for a while (a large import).
constexpr int kBusyTimeoutMs = 15000;

struct RootInfo {
  RegRoot root;
  std::string_view name;
  std::string_view short_name;
};

constexpr RootInfo kRoots[] = {
    {RegRoot::kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {RegRoot::kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {RegRoot::kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {RegRoot::kUsers, "HKEY_USERS", "HKU"},
};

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

// A failed statement inside a store operation; turned into the operation's own error text.
struct SqlFailure {
  std::string text;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      throw SqlFailure{sqlite3_errmsg(db)};
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t number) {
    Check(sqlite3_bind_int64(stmt_, index, number));
    return *this;
  }
  Statement& BindText(int index, std::string_view text) {
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, std::string_view bytes) {
    // A zero-length blob still binds as a blob, never as NULL.
    Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(),
                            static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlFailure{sqlite3_errmsg(sqlite3_db_handle(stmt_))};
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (!data || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw SqlFailure{sqlite3_errstr(rc)};
  }
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    SqlFailure failure{message ? message : sqlite3_errmsg(db)};
    sqlite3_free(message);
    throw failure;
  }
}

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool PathWithinLimits(const std::vector<std::string_view>& parts) {
  if (parts.size() > kMaxDepth) return false;
  for (std::string_view part : parts) {
    if (part.size() > kMaxKeyNameBytes) return false;
  }
  return true;
}

std::string FullKeyPath(RegRoot root, std::string_view path) {
  std::string full(RegRootName(root));
  for (std::string_view part : SplitKeyPath(path)) {
    full += '\\';
    full += part;
  }
  return full;
}

// Creates the folders above `file` that are missing; a failure shows when the store is opened.
void MakeParentFolders(const std::string& file, mode_t mode) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string folder = file.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return;
  for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
    std::string prefix = folder.substr(0, pos);
    if (mkdir(prefix.c_str(), mode) == 0) {
      chmod(prefix.c_str(), mode);  // whatever the umask: other users must read the machine store
    } else if (errno != EEXIST) {
      return;
    }
    if (pos == std::string::npos) return;
  }
}

// "file:" URI of a native path, for the read-only fallback.
std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '?' || c == '#' || byte < 0x20 || byte >= 0x7f) {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    } else {
      uri += c;
    }
  }
  return uri;
}

}  // namespace

// One SQLite store file, opened on first use: read-write when possible, read-only otherwise, or
// not at all (then it reads as an empty registry and refuses writes).
class Registry::Store {
 public:
  Store(std::string path, mode_t folder_mode, mode_t file_mode)
      : path_(std::move(path)), folder_mode_(folder_mode), file_mode_(file_mode) {}

  bool Writable() {
    Open();
    return db_ && writable_ && ready_;
  }

  // The stored path of a key (the case of creation), or nullopt when it does not exist.
  std::optional<std::string> FindKey(RegRoot root, const std::vector<std::string_view>& parts) {
    return Read<std::optional<std::string>>([&]() -> std::optional<std::string> {
      auto found = Lookup(root, parts);
      if (!found) return std::nullopt;
      return found->second;
    });
  }

  std::optional<std::string> CreateKey(RegRoot root, const std::vector<std::string_view>& parts,
                                       const std::string& failure) {
    if (auto existing = FindKey(root, parts)) return existing;
    return Write(failure, [&]() -> std::optional<std::string> {
      int64_t id = RootId(root);
      std::string stored;
      Statement find(db_.get(), "SELECT id, name FROM keys WHERE parent = ?1 AND lname = ?2");
      Statement insert(db_.get(), "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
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
          id = sqlite3_last_insert_rowid(db_.get());
          name = std::string(part);
        }
        if (!stored.empty()) stored += '\\';
        stored += name;
      }
      return stored;
    });
  }

  std::vector<std::string> SubKeys(RegRoot root, const std::vector<std::string_view>& parts) {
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

  std::vector<RegValue> Values(RegRoot root, const std::vector<std::string_view>& parts) {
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

  std::optional<RegValue> GetValue(RegRoot root, const std::vector<std::string_view>& parts,
                                   std::string_view name) {
    return Read<std::optional<RegValue>>([&]() -> std::optional<RegValue> {
      auto key = Lookup(root, parts);
      if (!key) return std::nullopt;
      Statement get(db_.get(), "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
      get.Bind(1, key->first).BindText(2, LowerCase(name));
      if (!get.Step()) return std::nullopt;
      return RegValue{get.Bytes(0), static_cast<uint32_t>(get.Int(1)), get.Bytes(2)};
    });
  }

  bool SetValue(RegRoot root, const std::vector<std::string_view>& parts, const RegValue& value,
                const std::string& failure) {
    return Write(failure, [&] {
      auto key = Lookup(root, parts);
      if (!key) return false;
      Statement upsert(db_.get(),
                       "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                       "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, "
                       "data = excluded.data");
      upsert.Bind(1, key->first)
          .BindText(2, value.name)
          .BindText(3, LowerCase(value.name))
          .Bind(4, value.type)
          .BindBlob(5, value.data);
      upsert.Step();
      return true;
    });
  }

  bool DeleteValue(RegRoot root, const std::vector<std::string_view>& parts, std::string_view name,
                   const std::string& failure) {
    // Deleting what is not there needs no write access.
    if (!GetValue(root, parts, name)) return false;
    return Write(failure, [&] {
      auto key = Lookup(root, parts);
      if (!key) return false;
      Statement remove(db_.get(), "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
      remove.Bind(1, key->first).BindText(2, LowerCase(name));
      remove.Step();
      return sqlite3_changes(db_.get()) > 0;
    });
  }

  bool DeleteKey(RegRoot root, const std::vector<std::string_view>& parts,
                 const std::string& failure) {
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

 private:
  // The key's id and stored path; nullopt when missing.
  std::optional<std::pair<int64_t, std::string>> Lookup(
      RegRoot root, const std::vector<std::string_view>& parts) {
    if (!PathWithinLimits(parts)) return std::nullopt;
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

  template <typename Result, typename Body>
  Result Read(Body body) {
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
  auto Write(const std::string& failure, Body body) -> decltype(body()) {
    if (!Writable()) throw Error(failure);
    try {
      Exec(db_.get(), "BEGIN IMMEDIATE");
    } catch (const SqlFailure&) {
      throw Error(failure);
    }
    try {
      auto result = body();
      Exec(db_.get(), "COMMIT");
      return result;
    } catch (const SqlFailure&) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw Error(failure);
    } catch (...) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void Open() {
    if (opened_) return;
    opened_ = true;
    MakeParentFolders(path_, folder_mode_);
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
    } catch (const SqlFailure&) {
      if (!writable_) {
        OpenImmutable();
        return;
      }
      // A store that looked writable but cannot take the journal: treat it as read-only.
      writable_ = false;
      return;
    }
    if (!ready_ && writable_) SetUp();
  }

  // A store we may read but whose -shm file is missing and cannot be created: read the main
  // file as it stands, the last resort of a user without write rights.
  void OpenImmutable() {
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

  int64_t SchemaVersion() {
    Statement version(db_.get(), "PRAGMA user_version");
    return version.Step() ? version.Int(0) : 0;
  }

  // Creates the tables, the roots and the standard keys of a new store.
  void SetUp() {
    sqlite3* db = db_.get();
    try {
      Exec(db, "BEGIN IMMEDIATE");
    } catch (const SqlFailure&) {
      writable_ = false;
      return;
    }
    bool created = false;
    try {
      if (SchemaVersion() < 1) {
        created = true;
        Exec(db, kSchema);
        Statement root(db,
                       "INSERT OR IGNORE INTO keys(id, parent, name, lname) "
                       "VALUES(?1, NULL, ?2, ?3)");
        for (const RootInfo& info : kRoots) {
          root.Reset();
          root.Bind(1, RootId(info.root)).BindText(2, info.name).BindText(3, LowerCase(info.name));
          root.Step();
        }
        Statement find(db, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
        Statement insert(db, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
        Statement value(db,
                        "INSERT OR REPLACE INTO vals(key, name, lname, type, data) "
                        "VALUES(?1, ?2, ?3, ?4, ?5)");
        for (const StandardKey& key : kStandardKeys) {
          int64_t id = RootId(key.root);
          for (std::string_view part : SplitKeyPath(key.path)) {
            find.Reset();
            find.Bind(1, id).BindText(2, LowerCase(part));
            if (find.Step()) {
              id = find.Int(0);
            } else {
              insert.Reset();
              insert.Bind(1, id).BindText(2, part).BindText(3, LowerCase(part));
              insert.Step();
              id = sqlite3_last_insert_rowid(db);
            }
          }
          if (!key.dword_name.empty()) {
            RegValue start = RegValue::MakeDword(std::string(key.dword_name), key.dword);
            value.Reset();
            value.Bind(1, id)
                .BindText(2, start.name)
                .BindText(3, LowerCase(start.name))
                .Bind(4, start.type)
                .BindBlob(5, start.data);
            value.Step();
          }
        }
        Exec(db, "PRAGMA user_version = 1");
      }
      Exec(db, "COMMIT");
      ready_ = true;
      // A new store gets its mode whatever the umask: the machine store is read by every user.
      if (created) {
        for (const char* suffix : {"", "-wal", "-shm"}) chmod((path_ + suffix).c_str(), file_mode_);
      }
    } catch (const SqlFailure&) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      writable_ = false;
    }
  }

  std::string path_;
  mode_t folder_mode_;
  mode_t file_mode_;
  DbPtr db_;
  bool opened_ = false;
  bool writable_ = false;
  bool ready_ = false;
};

std::string_view RegRootName(RegRoot root) {
  for (const RootInfo& info : kRoots) {
    if (info.root == root) return info.name;
  }
  return {};
}

std::optional<RegRoot> ParseRegRoot(std::string_view name, bool accept_hku) {
  for (const RootInfo& info : kRoots) {
    if (EqualsNoCase(name, info.name)) return info.root;
    if (EqualsNoCase(name, info.short_name) && (accept_hku || info.root != RegRoot::kUsers)) {
      return info.root;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<RegRoot, std::string>> SplitRegPath(std::string_view full_path,
                                                            bool accept_hku) {
  size_t start = full_path.find_first_not_of('\\');
  if (start == std::string_view::npos) return std::nullopt;
  full_path.remove_prefix(start);
  size_t slash = full_path.find('\\');
  auto root = ParseRegRoot(full_path.substr(0, slash), accept_hku);
  if (!root) return std::nullopt;
  std::string rest;
  if (slash != std::string_view::npos) {
    for (std::string_view part : SplitKeyPath(full_path.substr(slash + 1))) {
      if (!rest.empty()) rest += '\\';
      rest += part;
    }
  }
  return std::make_pair(*root, rest);
}

namespace {

struct TypeInfo {
  uint32_t type;
  std::string_view name;
};

constexpr TypeInfo kTypes[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
};

}  // namespace

std::string RegTypeName(uint32_t type) {
  for (const TypeInfo& info : kTypes) {
    if (info.type == type) return std::string(info.name);
  }
  return std::to_string(type);
}

std::optional<uint32_t> ParseRegType(std::string_view name) {
  for (const TypeInfo& info : kTypes) {
    if (EqualsNoCase(name, info.name)) return info.type;
  }
  return std::nullopt;
}

RegValue RegValue::MakeString(std::string name, std::string_view text, uint32_t type) {
  return {std::move(name), type, std::string(text)};
}

RegValue RegValue::MakeDword(std::string name, uint32_t number) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((number >> (8 * i)) & 0xff);
  return {std::move(name), REG_DWORD, std::move(data)};
}

RegValue RegValue::MakeMultiString(std::string name, const std::vector<std::string>& items) {
  std::string data;
  for (const std::string& item : items) {
    data += item;
    data += '\0';
  }
  return {std::move(name), REG_MULTI_SZ, std::move(data)};
}

RegValue RegValue::MakeBinary(std::string name, std::string_view bytes, uint32_t type) {
  return {std::move(name), type, std::string(bytes)};
}

std::string RegValue::AsText() const {
  if (type == REG_SZ || type == REG_EXPAND_SZ) return data.substr(0, data.find('\0'));
  return data;
}

std::optional<uint32_t> RegValue::AsDword() const {
  if (type != REG_DWORD || data.size() != 4) return std::nullopt;
  uint32_t number = 0;
  for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(data[i]);
  return number;
}

std::vector<std::string> RegValue::AsMulti() const {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    items.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::string RegKey::FullPath() const { return FullKeyPath(root_, path_); }

std::vector<std::string> RegKey::SubKeys() const { return registry_->SubKeys(root_, path_); }

std::vector<RegValue> RegKey::Values() const { return registry_->Values(root_, path_); }

std::optional<RegValue> RegKey::GetValue(std::string_view name) const {
  return registry_->GetValue(root_, path_, name);
}

bool RegKey::SetValue(const RegValue& value) const {
  return registry_->SetValue(root_, path_, value);
}

bool RegKey::DeleteValue(std::string_view name) const {
  return registry_->DeleteValue(root_, path_, name);
}

std::optional<RegKey> RegKey::OpenSubKey(std::string_view path, bool create) const {
  return registry_->OpenKey(root_, path_ + "\\" + std::string(path), create);
}

Registry::Registry(std::string machine_store, std::string user_store)
    : machine_store_(std::move(machine_store)), user_store_(std::move(user_store)) {}

Registry::~Registry() = default;

Registry::Store& Registry::StoreFor(RegRoot root) {
  if (root == RegRoot::kCurrentUser) {
    if (!user_) user_ = std::make_unique<Store>(user_store_, 0700, 0600);
    return *user_;
  }
  if (!machine_) machine_ = std::make_unique<Store>(machine_store_, 0755, 0644);
  return *machine_;
}

std::optional<RegKey> Registry::OpenKey(RegRoot root, std::string_view path, bool create) {
  auto parts = SplitKeyPath(path);
  std::optional<std::string> stored;
  if (create) {
    std::string failure = "Failed to create the registry key '" + FullKeyPath(root, path) + "'";
    if (!PathWithinLimits(parts)) throw Error(failure);
    stored = StoreFor(root).CreateKey(root, parts, failure);
  } else {
    stored = StoreFor(root).FindKey(root, parts);
  }
  if (!stored) return std::nullopt;
  return RegKey(*this, root, std::move(*stored));
}

bool Registry::KeyExists(RegRoot root, std::string_view path) {
  return StoreFor(root).FindKey(root, SplitKeyPath(path)).has_value();
}

std::vector<std::string> Registry::SubKeys(RegRoot root, std::string_view path) {
  return StoreFor(root).SubKeys(root, SplitKeyPath(path));
}

std::vector<RegValue> Registry::Values(RegRoot root, std::string_view path) {
  return StoreFor(root).Values(root, SplitKeyPath(path));
}

std::optional<RegValue> Registry::GetValue(RegRoot root, std::string_view path,
                                           std::string_view name) {
  return StoreFor(root).GetValue(root, SplitKeyPath(path), name);
}

bool Registry::SetValue(RegRoot root, std::string_view path, const RegValue& value) {
  std::string failure = "Failed to set data for '" + value.name + "'";
  if (value.name.size() > kMaxValueNameBytes) throw Error(failure);
  return StoreFor(root).SetValue(root, SplitKeyPath(path), value, failure);
}

bool Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
  return StoreFor(root).DeleteValue(
      root, SplitKeyPath(path), name,
      "Failed to delete the registry value '" + std::string(name) + "'");
}

bool Registry::DeleteKey(RegRoot root, std::string_view path) {
  auto parts = SplitKeyPath(path);
  std::string full = FullKeyPath(root, path);
  if (parts.size() < 2) {
    throw Error("The registry key '" + full +
                "' is a root or lies directly below one and is never deleted");
  }
  return StoreFor(root).DeleteKey(root, parts, "Failed to delete the registry key '" + full + "'");
}

bool Registry::CanWrite(RegRoot root) { return StoreFor(root).Writable(); }

}  // namespace tvx
