// Registry-script lines, the registry changes the definitions and repair items describe
// ("regaddvalue,HKCU\SOFTWARE\X,NAME,REG_SZ,DATA"; several lines joined by '$'), and the root
// names of registry paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/registry_changes.h"
#include "platform/registry.h"

namespace tvx {

// The root named before the first '\' of `path` (HKLM, HKEY_LOCAL_MACHINE, HKCU,
// HKEY_CURRENT_USER, HKCR, HKEY_CLASSES_ROOT, HKEY_USERS; any letter case, no blanks). The
// root name is taken off `path`, which keeps the '\' that followed it ("\SOFTWARE\X"). A path
// without '\' stays unchanged and names no root; neither does an unknown name (such as HKU).
std::optional<RegRoot> SplitRootKey(std::string& path);

// The four operations on split fields. Each first opens `key_path` without creating it; when
// the key is missing, its store cannot be written or the root is unknown, the operation does
// nothing and returns false. True: the key was opened and the operation carried out. A `log`
// hears of each change before it is made.
//
// Creates `subkey` (several levels with '\') below the key; an existing subkey stays.
bool ScriptAddKey(Registry& registry, std::string_view key_path, std::string_view subkey,
                  RegistryChangeLog* log = nullptr);
// Writes the value as REG_SZ, REG_EXPAND_SZ or REG_DWORD (`type` in any case), replacing one
// of the same name; another type writes nothing (false). REG_DWORD data that is no 32-bit
// number raises tvx::Error.
bool ScriptAddValue(Registry& registry, std::string_view key_path, std::string_view name,
                    std::string_view type, std::string_view data, RegistryChangeLog* log = nullptr);
// Deletes the key with everything below it. A root or a key directly below one is never
// deleted: that raises tvx::Error.
bool ScriptDeleteKey(Registry& registry, std::string_view key_path,
                     RegistryChangeLog* log = nullptr);
// Deletes the value; a missing value is no error.
bool ScriptDeleteValue(Registry& registry, std::string_view key_path, std::string_view name,
                       RegistryChangeLog* log = nullptr);

// REG_DWORD data of a script: decimal (-2147483648 .. 2147483647), or hexadecimal after '$'
// (up to $FFFFFFFF); leading blanks are allowed. nullopt for anything else.
std::optional<uint32_t> ParseScriptDword(std::string_view data);

// Runs one line: "regaddkey,KEY,SUBKEY", "regaddvalue,KEY,NAME,TYPE,DATA",
// "regdeletekey,KEY" or "regdeletevalue,KEY,NAME". Every field is used in upper case; one
// trailing ',' is ignored; extra fields are ignored; another operation does nothing (false).
// A line with fewer fields than its operation needs (an empty line too), bad REG_DWORD data or
// a failed write raises tvx::Error naming the line and the fault.
bool RunRegOperation(Registry& registry, std::string_view line, RegistryChangeLog* log = nullptr);

struct RegScriptLine {
  std::string line;      // as split from the script (upper case)
  bool applied = false;  // what RunRegOperation returned
};

// Runs the lines of a script joined by '$' (one trailing '$' ignored) in order. A line that
// fails raises tvx::Error naming its number: the lines before it stay applied, the lines after
// it are not run.
std::vector<RegScriptLine> RunRegScript(Registry& registry, std::string_view script,
                                        RegistryChangeLog* log = nullptr);

}  // namespace tvx
