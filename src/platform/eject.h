// Releasing a drive so that it can be taken out: its filesystems unmounted and its disk powered
// off, through udisks when the system bus answers, else directly as root.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_detect.h"

namespace tvx {

// The disk behind a mounted folder.
struct EjectTarget {
  std::string device;  // the block device mounted at the folder ("sdb1")
  std::string disk;    // the whole disk it belongs to ("sdb"; the device itself when unpartitioned)
  // Every mounted filesystem of the disk, each with its block device, in mount order.
  std::vector<std::pair<std::string, std::string>> mounts;  // (mount point, device name)
};

// The disk mounted at `native_folder` (links resolved), from the mount table and sysfs; nullopt
// when no block device is mounted exactly there (a plain folder, tmpfs, a network share).
std::optional<EjectTarget> FindEjectTarget(const std::vector<MountEntry>& mounts,
                                           const std::string& native_folder,
                                           const std::string& sysfs_root = "/sys");

struct EjectOutcome {
  bool released = false;
  std::string message;  // what was done, or why it failed
};

// Unmounts every filesystem of the disk and powers it off. A busy unmount is retried until
// `busy_limit` has passed (the programs that hold the drive may be ending meanwhile).
EjectOutcome EjectDisk(const EjectTarget& target,
                       std::chrono::milliseconds busy_limit = std::chrono::seconds(10),
                       const std::string& sysfs_root = "/sys");

}  // namespace tvx
