// One registry store: a SQLite file of keys and values, opened on first use read-write when
// possible, read-only otherwise, or not at all (then it reads as an empty registry and refuses
// writes). Several processes may use one file at once. Not thread-safe: the registry facade
// serialises the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reg_value.h"
#include "platform/sqlite.h"

namespace tvx {

// The names of a key path below its root.
using KeyParts = std::vector<std::string_view>;

class RegistryStore {
 public:
  // `folder_mode` for the folders made above a new file, `file_mode` for the new file itself.
  RegistryStore(std::string path, unsigned folder_mode, unsigned file_mode);

  bool Writable();

  // The stored path of a key (the case of creation), or nullopt when it does not exist.
  std::optional<std::string> FindKey(RegRoot root, const KeyParts& parts);
  // Creates the key and every missing key above it; its stored path. `failure` is the error
  // raised when the store cannot be written.
  std::optional<std::string> CreateKey(RegRoot root, const KeyParts& parts,
                                       const std::string& failure);
  std::vector<std::string> SubKeys(RegRoot root, const KeyParts& parts);
  std::vector<RegValue> Values(RegRoot root, const KeyParts& parts);
  std::optional<RegValue> GetValue(RegRoot root, const KeyParts& parts, std::string_view name);
  bool SetValue(RegRoot root, const KeyParts& parts, const RegValue& value,
                const std::string& failure);
  bool DeleteValue(RegRoot root, const KeyParts& parts, std::string_view name,
                   const std::string& failure);
  // Reads the value and stores (or, for nullopt, deletes) what `change` makes of it in one write
  // transaction.
  bool UpdateValue(RegRoot root, const KeyParts& parts, std::string_view name,
                   const std::function<std::optional<RegValue>(std::optional<RegValue>)>& change,
                   const std::string& failure);
  bool DeleteKey(RegRoot root, const KeyParts& parts, const std::string& failure);

 private:
  std::optional<std::pair<int64_t, std::string>> Lookup(RegRoot root, const KeyParts& parts);
  template <typename Result, typename Body>
  Result Read(Body body);
  template <typename Body>
  auto Write(const std::string& failure, Body body) -> decltype(body());
  void Open();
  void OpenImmutable();
  int64_t SchemaVersion();
  void HandleOpenFailure();
  void SetUp();
  bool TrySetUp();

  std::string path_;
  unsigned folder_mode_;
  unsigned file_mode_;
  SqliteDb db_;
  bool opened_ = false;
  bool writable_ = false;
  bool ready_ = false;
  SqlFailure last_failure_;  // of the last TrySetUp that failed
};

}  // namespace tvx
