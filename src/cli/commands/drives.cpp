// `tvx drives`: the drive table of this machine.
#include <string>

#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kDrivesUsage[] =
    "tvx drives [--json]\n"
    "Lists the drives of this machine, one per line: the letter, the drive type (2 removable,\n"
    "3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk), 'ready' or 'not-ready', and the native folder.\n"
    "The drives come from the host file named by TORNAVEX_HOST, else from the mount table.";

int RunDrives(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  const Machine& machine = env.machine();
  for (const DriveInfo& drive : machine.Drives()) {
    env.Row({{"letter", std::string(1, drive.letter)},
             {"type", std::to_string(drive.type)},
             {"state", machine.IsDriveReady(drive.letter) ? "ready" : "not-ready"},
             {"folder", drive.native_root}});
  }
  return 0;
}

}  // namespace tvx
