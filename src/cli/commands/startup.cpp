// `tvx startup`: the programs the registry starts at log-on, and those with given file codes.
#include "detect/startup.h"

#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kStartupUsage[] =
    "tvx startup [CODE...] [--json]\n"
    "Prints the start-up entries whose program has one of the file codes (as tvx filecode\n"
    "prints them; letter case ignored), one line each: PROGRAM<TAB>CODE<TAB>KEY<TAB>VALUE, where\n"
    "PROGRAM is the program path the entry's command line starts, in lower case. Exits 1 when an\n"
    "entry matches, 0 when none does. Without codes every entry is listed (exit 0); PROGRAM is\n"
    "then None for a command line without a drive-rooted program, and CODE empty.\n"
    "The entries are the values of HKLM and HKCU "
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run\n"
    "and each program of the load value of HKCU\n"
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows. With --json each line is an object\n"
    "with the fields program, code, key and value.";

// Each remaining argument is a file code. One starting with -- is refused rather than looked up as
// a code.
int RunStartup(CommandEnv& env, std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.starts_with("--")) throw UsageError("unknown option '" + arg + "'");
  }
  Machine& machine = env.machine();
  // No codes means every entry is listed. With codes, FindStartupEntries returns only the entries
  // whose program has one of them.
  bool list_all = args.empty();
  std::vector<StartupEntry> entries =
      list_all ? ListStartupEntries(machine) : FindStartupEntries(machine, args);
  for (const StartupEntry& entry : entries) {
    env.Row({{"program", entry.program},
             {"code", entry.code},
             {"key", entry.key_path},
             {"value", entry.value_name}});
  }
  // Exit 1 signals a match only when searching by code. A full listing exits 0 even when it prints
  // entries.
  return !list_all && !entries.empty() ? 1 : 0;
}

}  // namespace tvx
