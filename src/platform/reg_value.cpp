/*
 * Maps the four roots and the common value types to their names, normalises '\'-separated key
 * paths, and converts values between numbers, text lists and stored bytes. The lookups scan small
 * constant tables in both directions. SplitKeyPath is the one normaliser: SplitRegPath and
 * FullKeyPath both build on it, so paths come out with single separators and no empty names.
 */
#include "platform/reg_value.h"

#include "base/ascii.h"

namespace tvx {
namespace {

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

constexpr size_t kMaxKeyNameBytes = 255;
constexpr size_t kMaxKeyDepth = 512;

}  // namespace

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The `<=` lets the last name after a separator be taken; empty parts are dropped, so "\a\\b\"
  // gives {"a","b"} and "" gives no parts.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool KeyPathWithinLimits(const std::vector<std::string_view>& parts) {
  if (parts.size() > kMaxKeyDepth) return false;
  for (std::string_view part : parts) {
    // Sizes are counted in bytes of UTF-8, not characters.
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

std::string_view RegRootName(RegRoot root) {
  for (const RootInfo& info : kRoots) {
    if (info.root == root) return info.name;
  }
  // A root missing from the table gives an empty name.
  return {};
}

std::optional<RegRoot> ParseRegRoot(std::string_view name, bool accept_hku) {
  for (const RootInfo& info : kRoots) {
    if (EqualsNoCase(name, info.name)) return info.root;
    // Long names are always accepted; only the short "HKU" depends on `accept_hku`.
    if (EqualsNoCase(name, info.short_name) && (accept_hku || info.root != RegRoot::kUsers)) {
      return info.root;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<RegRoot, std::string>> SplitRegPath(std::string_view full_path,
                                                            bool accept_hku) {
  // Leading separators are skipped, so "\HKLM\\Software\" gives kLocalMachine and "Software".
  // Empty or all-'\' input, or an unknown first name, gives nullopt, and a root alone gives an
  // empty path.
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
  // Unknown types come back in decimal: 11 gives "11".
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
  // Little-endian: 0x12345678 is stored as 78 56 34 12.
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
  // Cuts at the first NUL; REG_MULTI_SZ and every other type return all their bytes.
  if (type == REG_SZ || type == REG_EXPAND_SZ) return data.substr(0, data.find('\0'));
  return data;
}

std::optional<uint32_t> RegValue::AsDword() const {
  if (type != REG_DWORD || data.size() != 4) return std::nullopt;
  uint32_t number = 0;
  // Reads from the last byte back: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(data[i]);
  return number;
}

std::vector<std::string> RegValue::AsMulti() const {
  std::vector<std::string> items;
  size_t start = 0;
  // Each NUL ends an item: "a\0b\0" gives {"a","b"} and "a\0\0b" gives {"a","","b"}. Empty data
  // gives no items, and a last item without a NUL is still kept.
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    items.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

}  // namespace tvx
