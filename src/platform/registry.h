// The registry: keys and typed values under the four roots, kept in SQLite stores that several
// processes may use at once. HKLM, HKCR and HKEY_USERS live in the machine store, HKCU in the
// user store. Key and value names are case-insensitive (ASCII) and keep the case they were
// created with; paths use '\' between keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// Value types, with their Windows numbers.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// "HKEY_LOCAL_MACHINE", ...
std::string_view RegRootName(RegRoot root);
// HKLM/HKEY_LOCAL_MACHINE, HKCU/HKEY_CURRENT_USER, HKCR/HKEY_CLASSES_ROOT, HKEY_USERS, any
// letter case; "HKU" only when `accept_hku` (reg.exe knows it, the registry scripts do not).
std::optional<RegRoot> ParseRegRoot(std::string_view name, bool accept_hku = true);
// "HKLM\Software\X" -> root and the path below it ("Software\X"); nullopt for an unknown root.
std::optional<std::pair<RegRoot, std::string>> SplitRegPath(std::string_view full_path,
                                                            bool accept_hku = true);
// REG_SZ -> "REG_SZ"; an unknown type as its number.
std::string RegTypeName(uint32_t type);
std::optional<uint32_t> ParseRegType(std::string_view name);

// One value. `data` holds the bytes as stored:
//   REG_SZ, REG_EXPAND_SZ  the UTF-8 text, without a terminating NUL
//   REG_MULTI_SZ           the UTF-8 items, each followed by a NUL ("a\0b\0"; empty list "")
//   REG_DWORD              4 bytes, little-endian
//   REG_BINARY, REG_NONE   the bytes
struct RegValue {
  std::string name;  // "" is the key's default value
  uint32_t type = REG_NONE;
  std::string data;

  static RegValue MakeString(std::string name, std::string_view text, uint32_t type = REG_SZ);
  static RegValue MakeDword(std::string name, uint32_t number);
  static RegValue MakeMultiString(std::string name, const std::vector<std::string>& items);
  static RegValue MakeBinary(std::string name, std::string_view bytes, uint32_t type = REG_BINARY);

  // The text of a string value (up to a NUL, as Windows readers see it); the bytes of any other.
  std::string AsText() const;
  // The number of a REG_DWORD value; nullopt for other types or a wrong size.
  std::optional<uint32_t> AsDword() const;
  // The items of a REG_MULTI_SZ value.
  std::vector<std::string> AsMulti() const;

  bool operator==(const RegValue&) const = default;
};

class Registry;

// An open key: its root and its path as stored (the case of creation). Operations look the key
// up again each time, so a key deleted meanwhile reads as empty and refuses writes.
class RegKey {
 public:
  RegKey(Registry& registry, RegRoot root, std::string path)
      : registry_(&registry), root_(root), path_(std::move(path)) {}

  RegRoot root() const { return root_; }
  const std::string& path() const { return path_; }
  // "HKEY_LOCAL_MACHINE\Path".
  std::string FullPath() const;

  std::vector<std::string> SubKeys() const;
  std::vector<RegValue> Values() const;
  std::optional<RegValue> GetValue(std::string_view name) const;
  [[nodiscard]] bool SetValue(const RegValue& value) const;
  bool DeleteValue(std::string_view name) const;
  std::optional<RegKey> OpenSubKey(std::string_view path, bool create) const;

 private:
  Registry* registry_;
  RegRoot root_;
  std::string path_;
};

class Registry {
 public:
  // Native paths of the two store files; each is opened (and created with its folder) on first use.
  Registry(std::string machine_store, std::string user_store);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The key, after creating it and every missing key above it when `create`; nullopt when it
  // does not exist. An empty path is the root itself. Creating in a store that cannot be written
  // raises tvx::Error "Failed to create the registry key '<path>'".
  std::optional<RegKey> OpenKey(RegRoot root, std::string_view path, bool create);
  bool KeyExists(RegRoot root, std::string_view path);

  // Subkey names in name order (ASCII case ignored); empty for a missing key.
  std::vector<std::string> SubKeys(RegRoot root, std::string_view path);
  // Values in the order they were first written; empty for a missing key.
  std::vector<RegValue> Values(RegRoot root, std::string_view path);
  std::optional<RegValue> GetValue(RegRoot root, std::string_view path, std::string_view name);

  // Writes the value, replacing one of the same name whatever its type (the stored name and the
  // position keep those of the first write). False, and nothing written, when the key does not
  // exist. A store that cannot be written raises tvx::Error "Failed to set data for '<name>'".
  [[nodiscard]] bool SetValue(RegRoot root, std::string_view path, const RegValue& value);
  // False when there was no such value; raises "Failed to delete the registry value '<name>'"
  // when the value exists and the store cannot be written.
  bool DeleteValue(RegRoot root, std::string_view path, std::string_view name);
  // Deletes the key with every key and value below it; false when it did not exist. A root or a
  // key directly below a root is never deleted (tvx::Error); neither is anything in a store that
  // cannot be written ("Failed to delete the registry key '<path>'").
  bool DeleteKey(RegRoot root, std::string_view path);

  // True when the store of `root` can be written by this process.
  bool CanWrite(RegRoot root);

 private:
  class Store;
  Store& StoreFor(RegRoot root);

  std::string machine_store_;
  std::string user_store_;
  std::unique_ptr<Store> machine_;
  std::unique_ptr<Store> user_;
};

}  // namespace tvx
