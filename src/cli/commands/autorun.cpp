// `tvx autorun`: what a drive's Autorun.inf would start, and the run's autorun virus code.
#include "detect/autorun.h"

#include <cctype>
#include <string>
#include <vector>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kAutorunUsage[] =
    "tvx autorun ROOT... [--json]\n"
    "tvx autorun --virus-code [--json]\n"
    "Prints the files the Autorun.inf of each drive root would start, one full path per line,\n"
    "ending with ROOT\\Autorun.inf itself (listed whether it exists or not). ROOT is a drive\n"
    "(E, E: or E:\\) or the native folder of one. Targets that could name anything but one file\n"
    "below the root (\"..\", another drive, wildcards) are left out. With --json each line is an\n"
    "object with the field path.\n"
    "--virus-code prints the file code of the first program or script the Autorun.inf of a\n"
    "fixed drive starts (field code) and exits 1; it exits 0 and prints nothing when there is\n"
    "none.";

// With --virus-code, no roots are accepted; the run exits 1 when a code is found and 0 when none
// is. Otherwise every root is converted before any row is printed, then each root's targets are
// printed in order.
int RunAutorun(CommandEnv& env, std::vector<std::string>& args) {
  if (TakeFlag(args, "--virus-code")) {
    if (!args.empty()) throw UsageError("--virus-code takes no root");
    std::string code = ReadAutorunVirusCode(env.context());
    // An empty code means no program or script was found, so nothing is printed.
    if (code.empty()) return 0;
    env.Row({{"code", code}});
    return 1;
  }
  if (args.empty()) throw UsageError("needs a drive root");
  const Machine& machine = env.machine();
  std::vector<std::string> roots;
  // All arguments are converted first, so a root that cannot be converted stops the run before any
  // output.
  for (const std::string& arg : args) roots.push_back(DriveRootArgument(env, arg));
  for (const std::string& root : roots) {
    for (const std::string& target : GetAutorunTargets(machine, root)) {
      env.Row({{"path", target}});
    }
  }
  return 0;
}

}  // namespace tvx
