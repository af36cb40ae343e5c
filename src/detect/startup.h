// Start-up entries: the programs the registry starts at every log-on, the program path each
// command line starts, and the entries whose program has one of a list of file codes.
//
// The places examined, in order: the values of HKLM and of HKCU
// "...\Windows\CurrentVersion\Run", then the "load" value of HKCU
// "Software\Microsoft\Windows NT\CurrentVersion\Windows", which holds a list of programs
// separated by blanks or commas; each program of that list is an entry of its own. Values whose
// data is not text (REG_SZ, REG_EXPAND_SZ) are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"

namespace tvx {

class Machine;

// One place programs start from: a key ("HKEY_LOCAL_MACHINE\SOFTWARE\...\Run") and, for a
// single value holding a list of programs, that value's name (empty: every value of the key).
struct StartupLocation {
  std::string_view key_path;
  std::string_view list_value;
};
const std::vector<StartupLocation>& StartupLocations();

// The programs of a "load" list value: pieces between blanks and commas, empty ones left out.
TextList SplitLoadList(std::string_view text);

// One start-up entry: where it is, what it runs and the file code of that program.
struct StartupEntry {
  std::string key_path;    // the location's key path
  std::string value_name;  // the registry value
  std::string command;     // the value's data, or one program of a list value
  std::string program;     // ExtractProgramPath of the command
  std::string code;        // FileCode of the program; empty for "None", "Skip" or ""
};

// Every start-up entry in location order and, within a key, in value order.
std::vector<StartupEntry> ListStartupEntries(Machine& machine);

// The entries whose program's code equals one of `codes` (letter case ignored); an entry is
// listed once for every code it matches. An empty code matches nothing.
std::vector<StartupEntry> FindStartupEntries(Machine& machine, const TextList& codes);
// The lower-case program paths of FindStartupEntries.
TextList FindStartupPrograms(Machine& machine, const TextList& codes);

// The first drive-rooted program path in a text, lower case: "None" when the text holds no
// ":\", "Skip" when it holds no ".exe" or ".dll"; a text that starts with "rundll32.exe" gives
// the library path that follows it. The path runs from the drive letter to the first ".exe" or
// ".dll" (or an earlier ".tmp " when only one of the two occurs), extension included; empty
// when that extension comes before the drive.
std::string FirstProgramPath(std::string_view text);

// The program a command line starts (quotes removed): the second path when the text after the
// first path holds another program path (a host running a script or library), the first path
// when it holds no drive-rooted path, and "None" when it holds a drive-rooted path to something
// else (a document). A line that starts with the bare word rundll32.exe gives the library
// path. The result may be "None", "Skip" or empty, none of which names a file.
std::string ExtractProgramPath(std::string_view command_line);

// True for a result of ExtractProgramPath that names a file.
bool IsProgramPath(std::string_view path);

}  // namespace tvx
