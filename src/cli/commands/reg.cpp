// `tvx reg`: the registry of this machine through the syntax and output of Windows' reg command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/ui.h"
#include "cli/commands/commands.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/reg_file.h"
#include "platform/registry.h"

namespace tvx {

// Mimics Windows' reg command over this machine's registry: RunReg lower-cases the subcommand and
// dispatches to Query, Add, Delete, Export or Import. Each subcommand first takes its switches out
// of the argument list in reg.exe form, then requires exactly the positional arguments left. Keys
// are parsed into a root and a path and opened through the machine's Registry, and values are
// printed in reg.exe's layout or as JSON rows. Questions before overwriting or deleting go through
// a Yes/No message whose default is No, and a missing key or value prints one message and returns
// 1.
extern const char kRegUsage[] =
    "tvx reg query KEY [/v NAME | /ve] [/s] | add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] "
    "[/d DATA] [/f] | delete KEY [/v NAME | /ve | /va] [/f] | export KEY FILE [/y] | "
    "import FILE\n"
    "Reads and changes the registry as Windows' reg command does. KEY starts with a root: HKLM,\n"
    "HKCU, HKCR, HKU or their long names (HKEY_LOCAL_MACHINE\\Software\\X).\n"
    "  query   prints the key's values (\"    Name    REG_SZ    Data\") and its subkeys; /s goes\n"
    "          down the whole tree.\n"
    "  add     creates the key, and with /v or /ve writes a value: /t REG_SZ (default),\n"
    "          REG_EXPAND_SZ, REG_DWORD (decimal or 0x hex), REG_MULTI_SZ (items separated by\n"
    "          \\0, or by the character SEP of /s), REG_BINARY (hex digits), REG_NONE (hex\n"
    "          digits). Without /f an existing value is overwritten only after a Yes.\n"
    "  delete  deletes the key with everything below it, or one value (/v, /ve), or all its\n"
    "          values (/va); asks first unless /f is given. A root and the keys directly below\n"
    "          one are never deleted.\n"
    "  export  writes the key's tree as a .reg file (version 5.00, UTF-16LE); asks before\n"
    "          replacing FILE unless /y is given.\n"
    "  import  applies a .reg file; lines that cannot be read are skipped with a warning.\n"
    "Without a terminal every question is answered No. Exit status: 0 done, 1 key or value not\n"
    "found or the operation cancelled, 2 an error.";

namespace {

// kDone and kCancelled go to standard output; kNotFound goes to stderr through NotFound.
constexpr char kDone[] = "The operation completed successfully.";
constexpr char kNotFound[] = "tvx: no such registry key or value";
constexpr char kCancelled[] = "The operation was canceled by the user.";

struct KeyArg {
  RegRoot root;
  std::string path;
  std::string text;  // as the user wrote it, for messages
};

KeyArg ParseKeyArg(const std::string& text) {
  auto split = SplitRegPath(text);
  // SplitRegPath yields the root and the path below it; text it cannot split is an error, not a
  // usage error.
  if (!split) throw Error("Invalid key name '" + text + "'");
  return {split->first, split->second, text};
}

std::string FullName(RegRoot root, const std::string& path) {
  // An empty path gives the root name alone; otherwise the two are joined with one backslash.
  return std::string(RegRootName(root)) + (path.empty() ? "" : "\\" + path);
}

// Takes a reg.exe switch ("/v NAME"); switches are matched in any letter case, with '-' too.
std::optional<std::string> TakeSwitchValue(std::vector<std::string>& args, std::string_view name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    // The length check makes the match exact: "/ve" is never taken for "v", while "-V" matches
    // "/v".
    if (it->size() == name.size() + 1 && ((*it)[0] == '/' || (*it)[0] == '-') &&
        EqualsNoCase(std::string_view(*it).substr(1), name)) {
      if (it + 1 == args.end()) throw UsageError("/" + std::string(name) + " needs a value");
      // The next argument is taken as the value whatever it looks like, so "/v /f" names a value
      // "/f".
      std::string value = *(it + 1);
      // The switch and its value both leave the list, so ExpectNoMore later counts only positional
      // arguments.
      args.erase(it, it + 2);
      return value;
    }
  }
  return std::nullopt;
}

bool TakeSwitch(std::vector<std::string>& args, std::string_view name) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (it->size() == name.size() + 1 && ((*it)[0] == '/' || (*it)[0] == '-') &&
        EqualsNoCase(std::string_view(*it).substr(1), name)) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

// Exactly count positional arguments must remain; the first extra one is named in the error.
void ExpectNoMore(const std::vector<std::string>& args, size_t count) {
  if (args.size() < count) throw UsageError("missing arguments");
  if (args.size() > count) throw UsageError("unexpected argument '" + args[count] + "'");
}

bool Confirm(CommandEnv& env, const std::string& text) {
  MessageRequest request;
  request.caption = "tvx reg";
  request.text = text;
  request.icon = MsgIcon::kQuestion;
  request.buttons = MsgButtons::kYesNo;
  // No is the default answer, so a question that gets no explicit Yes cancels.
  request.default_result = MsgResult::kNo;
  return env.ui().ShowMessage(request) == MsgResult::kYes;
}

std::string HexText(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // High nibble first: the byte 0x0A gives "0A" and 0xFF gives "FF".
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// The data as reg.exe prints it.
std::string DataText(const RegValue& value) {
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return value.AsText();
    case REG_DWORD:
      if (auto number = value.AsDword()) {
        char buffer[16];
        // Lower-case hex with a 0x prefix: 255 prints as "0xff".
        std::snprintf(buffer, sizeof(buffer), "0x%x", *number);
        return buffer;
      }
      // A DWORD whose data does not read as one falls through to the hex dump below.
      break;
    case REG_MULTI_SZ: {
      std::string out;
      // Items are joined with the two characters backslash and zero, the form add accepts back by
      // default.
      for (const std::string& item : value.AsMulti()) out += (out.empty() ? "" : "\\0") + item;
      return out;
    }
    default:
      break;
  }
  return HexText(value.data);
}

void PrintValue(CommandEnv& env, const std::string& key, const RegValue& value) {
  // Text output shows the unnamed value as (Default); JSON keeps the empty name.
  std::string name = value.name.empty() ? "(Default)" : value.name;
  if (env.json) {
    env.Row({{"key", key},
             {"name", value.name},
             {"type", RegTypeName(value.type)},
             {"data", DataText(value)}});
  } else {
    env.out << "    " << name << "    " << RegTypeName(value.type) << "    " << DataText(value)
            << '\n';
  }
}

void PrintKey(CommandEnv& env, Registry& registry, RegRoot root, const std::string& path,
              bool recurse, size_t depth) {
  std::string full = FullName(root, path);
  if (!env.json) env.out << '\n' << full << '\n';
  for (const RegValue& value : registry.Values(root, path)) PrintValue(env, full, value);
  std::vector<std::string> subkeys = registry.SubKeys(root, path);
  // Depth is capped at 512 levels; recursion prints each subkey as its own block instead of
  // listing its name.
  if (recurse && depth < 512) {
    for (const std::string& sub : subkeys) {
      PrintKey(env, registry, root, path.empty() ? sub : path + "\\" + sub, true, depth + 1);
    }
    return;
  }
  // Without recursion, or past the depth cap, the subkeys are listed by full name after a blank
  // line.
  if (!env.json && !subkeys.empty()) env.out << '\n';
  for (const std::string& sub : subkeys) {
    if (env.json) {
      env.Row({{"key", full}, {"subkey", sub}});
    } else {
      env.out << full << '\\' << sub << '\n';
    }
  }
}

int NotFound(CommandEnv& env) {
  env.err << kNotFound << '\n';
  return 1;
}

int Query(CommandEnv& env, std::vector<std::string>& args) {
  bool default_value = TakeSwitch(args, "ve");
  std::optional<std::string> name = TakeSwitchValue(args, "v");
  bool recurse = TakeSwitch(args, "s");
  ExpectNoMore(args, 1);
  KeyArg key = ParseKeyArg(args[0]);
  Registry& registry = env.machine().registry();
  auto opened = registry.OpenKey(key.root, key.path, false);
  if (!opened) return NotFound(env);
  // The printed name comes from the opened key, not from the text the user typed.
  std::string full = opened->FullPath();
  if (name || default_value) {
    // /ve reads the value with the empty name.
    auto value = opened->GetValue(name.value_or(""));
    if (!value) return NotFound(env);
    if (!env.json) env.out << '\n' << full << '\n';
    PrintValue(env, full, *value);
    return 0;
  }
  // The listing starts from the opened key's own path at depth 0.
  PrintKey(env, registry, key.root, opened->path(), recurse, 0);
  return 0;
}

std::string HexToBytes(const std::string& digits) {
  // Odd length is refused; "0aFf" gives the bytes 0x0A and 0xFF, letter case ignored.
  if (digits.size() % 2 != 0) throw Error("Invalid binary data '" + digits + "'");
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    auto digit = [&](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      c = AsciiLower(c);
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      throw Error("Invalid binary data '" + digits + "'");
    };
    bytes += static_cast<char>(digit(digits[i]) * 16 + digit(digits[i + 1]));
  }
  return bytes;
}

uint32_t ParseDwordData(const std::string& data) {
  std::string_view text = data;
  int base = 10;
  // Only a 0x prefix followed by digits switches to base 16, so "0x1F" gives 31, while "0x" alone
  // stays base 10 and is refused at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (data.empty()) return 0;  // as reg.exe writes a DWORD given no data
  uint64_t number = 0;
  // At most ten digits, so the 64-bit sum cannot overflow: "4294967295" is accepted, and
  // "4294967296" passes the length but fails the range check.
  bool valid = !text.empty() && text.size() <= 10;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')
      digit = AsciiLower(c) - 'a' + 10;
    // An invalid digit only marks the text invalid; the loop still runs to the end and the error
    // is thrown after it.
    if (digit < 0 || digit >= base) valid = false;
    number = number * base + static_cast<uint64_t>(digit < 0 ? 0 : digit);
  }
  if (!valid || number > 0xffffffffu) throw Error("Invalid REG_DWORD data '" + data + "'");
  return static_cast<uint32_t>(number);
}

RegValue MakeValue(const std::string& name, uint32_t type, const std::string& data,
                   const std::string& separator) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return RegValue::MakeString(name, data, type);
    case REG_DWORD:
      return RegValue::MakeDword(name, ParseDwordData(data));
    case REG_MULTI_SZ: {
      std::vector<std::string> items;
      // Empty data gives a value with no items.
      if (!data.empty()) {
        for (size_t start = 0;;) {
          // Splits on every separator: with the default two-character separator "a\0b" gives "a"
          // and "b", and "a\0" gives "a" and an empty last item.
          size_t end = data.find(separator, start);
          items.push_back(data.substr(start, end == std::string::npos ? end : end - start));
          if (end == std::string::npos) break;
          start = end + separator.size();
        }
      }
      return RegValue::MakeMultiString(name, items);
    }
    default:
      // REG_BINARY, REG_NONE and any other type take the data as hex digits.
      return RegValue::MakeBinary(name, HexToBytes(data), type);
  }
}

int Add(CommandEnv& env, std::vector<std::string>& args) {
  bool default_value = TakeSwitch(args, "ve");
  std::optional<std::string> name = TakeSwitchValue(args, "v");
  std::optional<std::string> type_name = TakeSwitchValue(args, "t");
  // In add, /s carries the separator character; in query it is a plain switch.
  std::optional<std::string> separator = TakeSwitchValue(args, "s");
  std::optional<std::string> data = TakeSwitchValue(args, "d");
  bool force = TakeSwitch(args, "f");
  ExpectNoMore(args, 1);
  if (name && default_value) throw UsageError("/v and /ve exclude each other");
  KeyArg key = ParseKeyArg(args[0]);
  uint32_t type = REG_SZ;
  if (type_name) {
    auto parsed = ParseRegType(*type_name);
    if (!parsed) throw UsageError("unknown type '" + *type_name + "'");
    type = *parsed;
  }
  if (separator && separator->size() != 1) throw UsageError("/s takes one character");
  // Check the data before anything is created.
  bool writes_value = name || default_value || data || type_name;
  // Without /d the data is empty, so an unnamed type gives an empty REG_SZ and REG_DWORD is
  // written as 0.
  RegValue value = MakeValue(name.value_or(""), type, data.value_or(""),
                             separator ? *separator : std::string("\\0"));

  Registry& registry = env.machine().registry();
  auto opened = registry.OpenKey(key.root, key.path, true);
  // Any of /v, /ve, /d or /t means a value is written; a bare add only creates the key.
  if (writes_value) {
    // The question is asked only when the value already exists; /f skips it.
    if (!force && opened->GetValue(value.name) &&
        !Confirm(env, "Value " + (value.name.empty() ? std::string("(Default)") : value.name) +
                          " exists, overwrite (Yes/No)?")) {
      env.out << kCancelled << '\n';
      return 1;
    }
    if (!opened->SetValue(value)) return NotFound(env);  // deleted meanwhile
  }
  env.out << kDone << '\n';
  return 0;
}

int Delete(CommandEnv& env, std::vector<std::string>& args) {
  bool default_value = TakeSwitch(args, "ve");
  bool all_values = TakeSwitch(args, "va");
  std::optional<std::string> name = TakeSwitchValue(args, "v");
  bool force = TakeSwitch(args, "f");
  ExpectNoMore(args, 1);
  // At most one of /v, /ve and /va; none of them means the whole key.
  if ((name ? 1 : 0) + (default_value ? 1 : 0) + (all_values ? 1 : 0) > 1) {
    throw UsageError("/v, /ve and /va exclude each other");
  }
  KeyArg key = ParseKeyArg(args[0]);
  Registry& registry = env.machine().registry();
  auto opened = registry.OpenKey(key.root, key.path, false);
  if (!opened) return NotFound(env);

  if (name || default_value) {
    std::string value_name = name.value_or("");
    if (!opened->GetValue(value_name)) return NotFound(env);
    std::string shown = value_name.empty() ? "(Default)" : value_name;
    if (!force && !Confirm(env, "Delete the registry value " + shown + " (Yes/No)?")) {
      env.out << kCancelled << '\n';
      return 1;
    }
    opened->DeleteValue(value_name);
  } else if (all_values) {
    if (!force &&
        !Confirm(env, "Delete all values under the registry key " + key.text + " (Yes/No)?")) {
      env.out << kCancelled << '\n';
      return 1;
    }
    // Deletes each value of the list Values returned before the loop started.
    for (const RegValue& value : opened->Values()) opened->DeleteValue(value.name);
  } else {
    // Refuse before asking: a root or a key directly below one is never deleted.
    if (opened->path().find('\\') == std::string::npos) {
      throw Error("The registry key '" + opened->FullPath() +
                  "' is a root or lies directly below one and is never deleted");
    }
    if (!force && !Confirm(env, "Delete the registry key " + key.text + " (Yes/No)?")) {
      env.out << kCancelled << '\n';
      return 1;
    }
    // Deletes the key with its whole tree, by the opened key's path.
    registry.DeleteKey(key.root, opened->path());
  }
  env.out << kDone << '\n';
  return 0;
}

int Export(CommandEnv& env, std::vector<std::string>& args) {
  bool overwrite = TakeSwitch(args, "y");
  ExpectNoMore(args, 2);
  KeyArg key = ParseKeyArg(args[0]);
  std::string file = NativeFileArgument(env, args[1]);
  Registry& registry = env.machine().registry();
  // The key is checked before the file is built or any question asked, so a missing key leaves
  // FILE untouched.
  if (!registry.KeyExists(key.root, key.path)) return NotFound(env);
  std::string bytes = ExportRegFile(registry, key.root, key.path);
  // Any existing entry at FILE, whatever its kind, needs a Yes unless /y is given.
  if (!overwrite && NativeEntryKind(file) &&
      !Confirm(env, "File " + args[1] + " already exists. Overwrite (Yes/No)?")) {
    env.out << kCancelled << '\n';
    return 1;
  }
  // The error names FILE as the user wrote it, with errno's text.
  if (!WriteFileAtomic(file, bytes)) {
    throw Error("Cannot write '" + args[1] + "': " + std::strerror(errno));
  }
  env.out << kDone << '\n';
  return 0;
}

int Import(CommandEnv& env, std::vector<std::string>& args) {
  ExpectNoMore(args, 1);
  std::string file = NativeFileArgument(env, args[0]);
  std::vector<size_t> skipped = ImportRegFile(env.machine().registry(), file);
  if (!skipped.empty()) {
    env.err << "tvx: warning: " << skipped.size() << (skipped.size() == 1 ? " line" : " lines")
            << " of " << args[0] << " could not be imported (line";
    // At most ten skipped line numbers are listed, then " ..." when there are more; the exit
    // status stays 0.
    for (size_t i = 0; i < skipped.size() && i < 10; ++i) env.err << ' ' << skipped[i];
    env.err << (skipped.size() > 10 ? " ...)" : ")") << '\n';
  }
  env.out << kDone << '\n';
  return 0;
}

}  // namespace

int RunReg(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing subcommand");
  // Lower-cased so "QUERY" or "Query" select the same subcommand; the switches are matched without
  // case by their own helpers.
  std::string action = LowerCase(args.front());
  args.erase(args.begin());
  if (action == "query") return Query(env, args);
  if (action == "add") return Add(env, args);
  if (action == "delete") return Delete(env, args);
  if (action == "export") return Export(env, args);
  if (action == "import") return Import(env, args);
  throw UsageError("unknown subcommand '" + action + "'");
}

}  // namespace tvx
