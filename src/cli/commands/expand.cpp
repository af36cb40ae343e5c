// `tvx expand`: the paths that path entries of the definitions stand for on this machine.
#include <string>

#include "cli/commands/commands.h"
#include "data/path_macros.h"
#include "platform/machine.h"

namespace tvx {

extern const char kExpandUsage[] =
    "tvx expand [--json] ENTRY...\n"
    "Prints the Windows-view paths the entries stand for, one per line, in order. An entry may\n"
    "start with %temp%, %systemroot% (the system folder), %windir%, %programfiles% or %disk%\n"
    "(one path per ready fixed or removable drive but A:), in any letter case:\n"
    "'%disk%\\autorun.inf' gives C:\\autorun.inf, E:\\autorun.inf, ... An entry without a macro\n"
    "is kept when it holds ':\\' and dropped otherwise.";

int RunExpand(CommandEnv& env, std::vector<std::string>& args) {
  // Every argument is treated as an entry, so no arguments at all is a usage error.
  if (args.empty()) throw UsageError("needs at least one entry");
  // One entry can yield several paths (%disk%) or none (no macro and no ":\"). The number of rows
  // therefore need not match the number of entries.
  for (const std::string& path : ExpandPathMacros(env.machine(), args)) {
    env.Row({{"path", path}});
  }
  return 0;
}

}  // namespace tvx
