// The registry: keys and typed values under the four roots, kept in SQLite stores that several
// processes may use at once. HKLM, HKCR and HKEY_USERS live in the machine store, HKCU in the
// user store. Key and value names are case-insensitive (ASCII) and keep the case they were
// created with; paths use '\' between keys.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reg_value.h"

namespace tvx {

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

class RegistryStore;

// Safe to use from several threads: calls are serialised.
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
  // What `change` makes of the value `name` (nullopt in: there is none; nullopt out: it goes),
  // read and written in one transaction, so that several processes changing the value at once
  // each see the others' changes. False, and nothing written, when the key does not exist. A
  // store that cannot be written raises tvx::Error "Failed to set data for '<name>'".
  using ValueChange = std::function<std::optional<RegValue>(std::optional<RegValue> current)>;
  [[nodiscard]] bool UpdateValue(RegRoot root, std::string_view path, std::string_view name,
                                 const ValueChange& change);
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
  RegistryStore& StoreFor(RegRoot root);

  std::mutex mutex_;
  std::unique_ptr<RegistryStore> machine_;
  std::unique_ptr<RegistryStore> user_;
};

}  // namespace tvx
