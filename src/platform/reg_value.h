// The registry's vocabulary and value codec: the four roots and their names, the value types,
// key paths split into names, and the bytes a value holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvx {

enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// Windows' own limit on the length of a value name.
inline constexpr size_t kMaxValueNameBytes = 16383;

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

// The key names of a '\'-separated path; empty names (doubled or outer separators) are dropped.
std::vector<std::string_view> SplitKeyPath(std::string_view path);
// Within Windows' limits: 255 bytes per key name, 512 levels.
bool KeyPathWithinLimits(const std::vector<std::string_view>& parts);
// "HKEY_LOCAL_MACHINE\Path" from a root and a path below it.
std::string FullKeyPath(RegRoot root, std::string_view path);

}  // namespace tvx
