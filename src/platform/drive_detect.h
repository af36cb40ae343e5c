// The mount table of this process and the drives detected from it: C: is the root filesystem,
// every other mounted block-device filesystem gets the next letter from D, with the type its disk
// reports.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace tvx {

// One line of /proc/self/mountinfo.
struct MountEntry {
  std::string device_number;  // "8:17"
  std::string root;           // the folder of the filesystem that is mounted ("/" for all of it)
  std::string mount_point;    // with the kernel's octal escapes undone
  std::string fs_type;
  std::string source;  // "/dev/sdb1", "tmpfs", ...
};

std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The mount table of this process in mount order; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();
// True when a filesystem is mounted exactly at `folder` (its links resolved first).
bool IsMountPoint(const std::vector<MountEntry>& mounts, const std::string& folder);

// DRIVE_REMOVABLE for a removable or USB disk, DRIVE_CDROM for an optical drive, else
// DRIVE_FIXED; from /sys/dev/block/<device_number>.
int BlockDeviceDriveType(std::string_view device_number);

// The drive table of a mount table: C: for "/", then D.. Z for the other block-device
// filesystems (the topmost mount of each mount point, one per device, pseudo and image
// filesystems skipped) in mount-point order. `drive_type` classifies a mount.
std::vector<DriveInfo> AssignDriveLetters(const std::vector<MountEntry>& mounts,
                                          const std::function<int(const MountEntry&)>& drive_type);

// The drives of the running system now.
std::vector<DriveInfo> DetectDrives(const std::vector<MountEntry>& mounts);

}  // namespace tvx
