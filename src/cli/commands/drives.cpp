// `tvx drives`: the drive table of this machine.
#include <string>

#include "cli/commands/commands.h"
#include "platform/block_device.h"
#include "platform/drive_detect.h"
#include "platform/machine.h"

namespace tvx {

extern const char kDrivesUsage[] =
    "tvx drives [--json]\n"
    "Lists the drives of this machine, one per line: the letter, the drive type (removable,\n"
    "fixed, remote, cdrom or ramdisk, as the host file names them), 'ready' or 'not-ready', the\n"
    "UUID of the volume mounted at the drive's folder ('-' when none is mounted there or it has\n"
    "none) and the native folder.\n"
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
  std::vector<MountEntry> mounts = ReadMountTable();
  for (const DriveInfo& drive : machine.Drives()) {
    bool ready = machine.IsDriveReady(drive.letter);
    // Only a volume mounted at the drive's own folder is the drive's: a host-file drive that is
    // a plain folder has none.
    std::string uuid;
    if (ready && IsMountPoint(mounts, drive.native_root)) {
      uuid = VolumeOfFolder(drive.native_root, drive.device).uuid;
    }
    if (uuid.empty() && !env.json) uuid = "-";
    env.Row({{"letter", std::string(1, drive.letter)},
             {"type", TypeName(drive.type)},
             {"state", ready ? "ready" : "not-ready"},
             {"uuid", uuid},
             {"folder", drive.native_root}});
  }
  return 0;
}

}  // namespace tvx
