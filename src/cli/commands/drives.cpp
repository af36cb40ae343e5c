// `tvx drives`: the drive table of this machine.
#include <string>

#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kDrivesUsage[] =
    "tvx drives [--json]\n"
    "Lists the drives of this machine, one per line: the letter, the drive type (removable,\n"
    "fixed, remote, cdrom or ramdisk, as the host file names them), 'ready' or 'not-ready',\n"
    "and the native folder.\n"
    "The drives come from the host file named by TORNAVEX_HOST, else from the mount table.";

namespace {

// The drive type as the host file writes it.
std::string TypeName(int type) {
  switch (type) {
    case DRIVE_FIXED:
      return "fixed";
    case DRIVE_REMOVABLE:
      return "removable";
    case DRIVE_CDROM:
      return "cdrom";
    case DRIVE_REMOTE:
      return "remote";
    case DRIVE_RAMDISK:
      return "ramdisk";
    default:
      return "unknown";
  }
}

}  // namespace

int RunDrives(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  const Machine& machine = env.machine();
  for (const DriveInfo& drive : machine.Drives()) {
    env.Row({{"letter", std::string(1, drive.letter)},
             {"type", TypeName(drive.type)},
             {"state", machine.IsDriveReady(drive.letter) ? "ready" : "not-ready"},
             {"folder", drive.native_root}});
  }
  return 0;
}

}  // namespace tvx
