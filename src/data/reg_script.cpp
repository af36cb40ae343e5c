/*
 * Parses registry-script lines and applies them to a Registry. RunRegScript splits a script at
 * '$', and RunRegOperation takes a single line; both split the line at ',' and hand the fields to
 * RunFields. RunFields matches the operation against kOperations, checks the field count and calls
 * one of the four Script* functions. Each of these opens its key through OpenScriptKey, which
 * strips the root with SplitRootKey, tells the optional RegistryChangeLog, then writes. Faults
 * surface as tvx::Error, rewrapped with the offending line.
 */
#include "data/reg_script.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/error.h"
#include "data/definitions.h"

namespace tvx {
namespace {

// Windows' limit for one key name.
constexpr size_t kMaxKeyNameBytes = 255;
// How much of a line or a name an error message quotes.
constexpr size_t kQuoteBytes = 60;

// `text` cut to kQuoteBytes (never inside a UTF-8 character) with "..." when longer.
std::string Quote(std::string_view text) {
  if (text.size() <= kQuoteBytes) return "'" + std::string(text) + "'";
  size_t end = kQuoteBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return "'" + std::string(text.substr(0, end)) + "...'";
}

// The key a script line acts on, opened without creating it. Nothing for an unknown root, a
// missing key, or a store this process cannot write (the line then does nothing, as a key that
// cannot be opened with full access does on Windows).
std::optional<RegKey> OpenScriptKey(Registry& registry, std::string_view key_path) {
  std::string path(key_path);
  std::optional<RegRoot> root = SplitRootKey(path);
  if (!root) return std::nullopt;
  // The key is opened before the write check, so a missing key and an unwritable store both end in
  // nullopt; `path` still starts with the '\' that SplitRootKey left.
  std::optional<RegKey> key = registry.OpenKey(*root, path, false);
  if (!key || !registry.CanWrite(*root)) return std::nullopt;
  return key;
}

struct Operation {
  std::string_view name;
  size_t fields;                // field 0 included
  std::string_view field_text;  // what the fields after the operation are
};

// In the order a line is tested against them.
constexpr Operation kOperations[] = {
    {"regdeletevalue", 3, "key, value name"},
    {"regdeletekey", 2, "key"},
    {"regaddvalue", 5, "key, value name, type, data"},
    {"regaddkey", 3, "key, subkey"},
};

bool RunFields(Registry& registry, const TextList& fields, RegistryChangeLog* log) {
  if (fields.empty()) throw Error("the line is empty");
  std::string operation = LowerCase(fields[0]);
  for (const Operation& known : kOperations) {
    if (operation != known.name) continue;
    // Example: "regaddkey,HKCU\X" has 2 fields against the 3 needed, giving "REGADDKEY needs 2
    // fields after it (key, subkey) but has 1".
    if (fields.size() < known.fields) {
      size_t needed = known.fields - 1;
      throw Error(UpperCase(known.name) + " needs " + std::to_string(needed) +
                  (needed == 1 ? " field" : " fields") + " after it (" +
                  std::string(known.field_text) + ") but has " + std::to_string(fields.size() - 1));
    }
    if (known.name == "regdeletevalue") {
      return ScriptDeleteValue(registry, fields[1], fields[2], log);
    }
    if (known.name == "regdeletekey") return ScriptDeleteKey(registry, fields[1], log);
    if (known.name == "regaddvalue") {
      return ScriptAddValue(registry, fields[1], fields[2], fields[3], fields[4], log);
    }
    return ScriptAddKey(registry, fields[1], fields[2], log);
  }
  // An unknown operation is no error: the line runs as a no-op and reports false.
  return false;
}

}  // namespace

std::optional<RegRoot> SplitRootKey(std::string& path) {
  size_t slash = path.find('\\');
  if (slash == std::string::npos) return std::nullopt;
  std::string head = UpperCase(std::string_view(path).substr(0, slash));
  // The root name is erased even when it later turns out unknown, because the erase comes before
  // the checks below.
  path.erase(0, slash);
  if (head.empty()) return std::nullopt;
  // The scripts know no short form of HKEY_USERS.
  return ParseRegRoot(head, /*accept_hku=*/false);
}

bool ScriptAddKey(Registry& registry, std::string_view key_path, std::string_view subkey,
                  RegistryChangeLog* log) {
  std::optional<RegKey> key = OpenScriptKey(registry, key_path);
  if (!key) return false;
  size_t start = 0;
  // Each '\'-separated component is checked against the 255-byte limit before anything is logged
  // or created. The "<=" makes an empty subkey or a trailing '\' count as one empty component.
  // Example "A\B": components [0,1) and [2,3), then start 4 ends the loop.
  while (start <= subkey.size()) {
    size_t end = std::min(subkey.find('\\', start), subkey.size());
    if (end - start > kMaxKeyNameBytes) {
      throw Error("the subkey name " + Quote(subkey.substr(start, end - start)) +
                  " is longer than " + std::to_string(kMaxKeyNameBytes) + " characters");
    }
    start = end + 1;
  }
  if (log) log->BeforeKeyCreate(registry, key->root(), key->path() + "\\" + std::string(subkey));
  // The log has already heard of the key when the create fails, so it holds an entry for a key
  // that was not made.
  if (!key->OpenSubKey(subkey, true)) {
    throw Error("Failed to create the registry key " +
                Quote(key->FullPath() + "\\" + std::string(subkey)));
  }
  return true;
}

bool ScriptAddValue(Registry& registry, std::string_view key_path, std::string_view name,
                    std::string_view type, std::string_view data, RegistryChangeLog* log) {
  std::optional<RegKey> key = OpenScriptKey(registry, key_path);
  if (!key) return false;
  std::string type_name = UpperCase(type);
  RegValue value;
  if (type_name == "REG_DWORD") {
    std::optional<uint32_t> number = ParseScriptDword(data);
    if (!number) {
      throw Error("the REG_DWORD data " + Quote(data) +
                  " is not a 32-bit whole number (write it in decimal, or in hexadecimal after "
                  "'$')");
    }
    value = RegValue::MakeDword(std::string(name), *number);
  } else if (type_name == "REG_SZ") {
    value = RegValue::MakeString(std::string(name), data, REG_SZ);
  } else if (type_name == "REG_EXPAND_SZ") {
    value = RegValue::MakeString(std::string(name), data, REG_EXPAND_SZ);
  } else {
    // An unsupported type returns false after the key was opened, and nothing is logged.
    return false;
  }
  if (log) log->BeforeValueChange(registry, key->root(), key->path(), name, value);
  if (!key->SetValue(value)) throw Error("Failed to set data for " + Quote(name));
  return true;
}

bool ScriptDeleteKey(Registry& registry, std::string_view key_path, RegistryChangeLog* log) {
  std::optional<RegKey> key = OpenScriptKey(registry, key_path);
  if (!key) return false;
  if (log) log->BeforeKeyDelete(registry, key->root(), key->path());
  // The platform refuses a root and the keys directly below one with its own error.
  registry.DeleteKey(key->root(), key->path());
  return true;
}

bool ScriptDeleteValue(Registry& registry, std::string_view key_path, std::string_view name,
                       RegistryChangeLog* log) {
  std::optional<RegKey> key = OpenScriptKey(registry, key_path);
  if (!key) return false;
  // Only an existing value is reported, so deleting a missing value leaves the log untouched; the
  // empty `after` marks a deletion.
  if (log && key->GetValue(name))
    log->BeforeValueChange(registry, key->root(), key->path(), name, {});
  key->DeleteValue(name);
  return true;
}

std::optional<uint32_t> ParseScriptDword(std::string_view data) {
  while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
  bool negative = false;
  if (!data.empty() && (data.front() == '-' || data.front() == '+')) {
    negative = data.front() == '-';
    data.remove_prefix(1);
  }
  bool hex = !data.empty() && data.front() == '$';
  if (hex) data.remove_prefix(1);
  if (data.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : data) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && AsciiUpper(c) >= 'A' && AsciiUpper(c) <= 'F') {
      digit = AsciiUpper(c) - 'A' + 10;
    } else {
      return std::nullopt;
    }
    number = number * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked after every digit, so the uint64 never overflows: the largest value before a step is
    // 0xFFFFFFFF, and 0xFFFFFFFF*16+15 fits.
    if (number > 0xFFFFFFFFu) return std::nullopt;
  }
  // Decimal text must fit a signed 32-bit number; hexadecimal may fill all 32 bits.
  if (!hex && number > (negative ? 0x80000000u : 0x7FFFFFFFu)) return std::nullopt;
  uint32_t result = static_cast<uint32_t>(number);
  // Negation wraps in 32 bits: "-1" gives 0xFFFFFFFF, "-2147483648" gives 0x80000000 and "-$10"
  // gives 0xFFFFFFF0.
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

bool RunRegOperation(Registry& registry, std::string_view line, RegistryChangeLog* log) {
  try {
    return RunFields(registry, SplitList(line, ","), log);
  } catch (const Error& error) {
    // The inner message is kept and prefixed with the quoted line; a single line carries no
    // number.
    throw Error("Registry script line " + Quote(line) + ": " + error.what());
  }
}

std::vector<RegScriptLine> RunRegScript(Registry& registry, std::string_view script,
                                        RegistryChangeLog* log) {
  std::vector<RegScriptLine> done;
  TextList lines = SplitList(script, "$");
  for (size_t i = 0; i < lines.size(); ++i) {
    bool applied;
    try {
      applied = RunFields(registry, SplitList(lines[i], ","), log);
    } catch (const Error& error) {
      std::string what = "Registry script line " + std::to_string(i + 1);
      // Line numbers are 1-based; an empty line is named by its number alone.
      if (!lines[i].empty()) what += " " + Quote(lines[i]);
      what += ": " + std::string(error.what());
      if (i + 1 < lines.size()) what += "; the lines after it were not run";
      throw Error(what);
    }
    // A line that reaches here did not fail; `applied` false only means it changed nothing.
    done.push_back({lines[i], applied});
  }
  return done;
}

}  // namespace tvx
