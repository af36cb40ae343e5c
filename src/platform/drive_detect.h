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

// One mount of a mount table.
struct MountEntry {
  std::string device_number;  // "8:17"
  std::string root;           // the folder of the filesystem that is mounted ("/" for all of it)
  std::string mount_point;    // with the kernel's octal escapes undone
  std::string fs_type;
  std::string source;  // "/dev/sdb1", "tmpfs", ...
  bool operator==(const MountEntry&) const = default;
};

inline constexpr char kMountInfo[] = "/proc/self/mountinfo";

// A mount table in mountinfo form, in mount order, read by libmount (lines it cannot read are
// left out); the mount table of this process by default. Empty when it cannot be read.
std::vector<MountEntry> ReadMountTable(const std::string& mountinfo = kMountInfo);
// True when a filesystem is mounted exactly at `folder` (its links resolved first).
bool IsMountPoint(const std::vector<MountEntry>& mounts, const std::string& folder);

// DRIVE_REMOVABLE for a removable or USB disk or an SD card, DRIVE_CDROM for an optical drive,
// else DRIVE_FIXED; as udev describes the mount's device (its source when the device number is
// an anonymous one).
int MountDriveType(const MountEntry& mount);

// The drive table of a mount table: C: for "/", then D.. Z for the other block-device
// filesystems (the topmost mount of each mount point, one per device, pseudo and image
// filesystems skipped) in mount-point order. `drive_type` classifies a mount.
std::vector<DriveInfo> AssignDriveLetters(const std::vector<MountEntry>& mounts,
                                          const std::function<int(const MountEntry&)>& drive_type);

// The drives of the running system now.
std::vector<DriveInfo> DetectDrives(const std::vector<MountEntry>& mounts);

}  // namespace tvx
