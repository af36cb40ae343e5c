#include "platform/eject.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/fd.h"
#include "platform/spawn.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRetryPause = std::chrono::milliseconds(500);
constexpr auto kToolLimit = std::chrono::seconds(30);

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

std::string ParentName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return LastNativeName(path.substr(0, slash));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The block device of a mount and the disk it is part of, from its sysfs link
// ("../../devices/.../block/sdb/sdb1"); empty names when the mount has no block device.
struct DeviceNames {
  std::string device;
  std::string disk;
};
DeviceNames NamesOf(const MountEntry& mount, const std::string& sysfs_root) {
  std::string link = ReadLink(sysfs_root + "/dev/block/" + mount.device_number);
  if (link.empty() && mount.source.rfind("/dev/", 0) == 0) {
    // btrfs and others show an anonymous device number; the source names the device.
    std::string device = RealPath(mount.source);
    link = ReadLink(sysfs_root + "/class/block/" +
                    LastNativeName(device.empty() ? mount.source : device));
  }
  if (link.empty()) return {};
  DeviceNames names{LastNativeName(link), LastNativeName(link)};
  if (Exists(sysfs_root + "/class/block/" + names.device + "/partition")) {
    names.disk = ParentName(link);
  }
  return names;
}

bool StillMounted(const std::string& mount_point) {
  for (const MountEntry& mount : ReadMountTable()) {
    if (mount.mount_point == mount_point) return true;
  }
  return false;
}

// Tries `unmount` until it succeeds, the folder is no longer mounted, or the time is up.
bool UnmountWithRetry(const std::string& mount_point, Clock::time_point deadline,
                      const std::function<bool()>& unmount) {
  for (;;) {
    if (unmount() || !StillMounted(mount_point)) return true;
    if (Clock::now() + kRetryPause > deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool SystemBusAnswers() {
  return ProgramExists("udisksctl") &&
         RunProgram({"udisksctl", "status"}, std::chrono::seconds(5)).exit_code == 0;
}

bool WriteSysfs(const std::string& path, std::string_view value) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd && WriteFully(fd.get(), value.data(), value.size());
}

// The USB device a disk hangs from ("2-1" in ".../usb2/2-1/2-1:1.0/host6/..."); empty when the
// disk is not on USB.
std::string UsbDeviceFolder(const std::string& device_path) {
  std::string folder = device_path;
  while (!folder.empty() && folder != "/") {
    std::string name = LastNativeName(folder);
    bool port = !name.empty() && name.find(':') == std::string::npos &&
                name.find('-') != std::string::npos &&
                name.find_first_not_of("0123456789-.") == std::string::npos;
    if (port) return folder;
    folder = folder.substr(0, folder.find_last_of('/'));
  }
  return {};
}

// Without udisks: as root, the SCSI disk is deleted (the kernel flushes and stops it) and its USB
// port switched off, as udisks does.
std::string PowerOffThroughSysfs(const std::string& disk, const std::string& sysfs_root) {
  std::string device_folder = RealPath(sysfs_root + "/block/" + disk + "/device");
  if (device_folder.empty() || !Exists(device_folder + "/delete")) {
    return "unmounted; " + disk + " cannot be powered off here, unplug it now";
  }
  std::string usb = UsbDeviceFolder(device_folder);
  sync();
  if (!WriteSysfs(device_folder + "/delete", "1")) {
    return std::string("unmounted; powering off ") + disk + " failed: " + std::strerror(errno);
  }
  if (!usb.empty()) WriteSysfs(usb + "/remove", "1");
  return "unmounted and powered off";
}

}  // namespace

std::optional<EjectTarget> FindEjectTarget(const std::vector<MountEntry>& mounts,
                                           const std::string& native_folder,
                                           const std::string& sysfs_root) {
  std::string folder = RealPath(native_folder);
  if (folder.empty()) return std::nullopt;
  const MountEntry* top = nullptr;  // the last mount at a folder is the one seen there
  for (const MountEntry& mount : mounts) {
    if (mount.mount_point == folder) top = &mount;
  }
  if (!top) return std::nullopt;
  DeviceNames names = NamesOf(*top, sysfs_root);
  if (names.device.empty()) return std::nullopt;
  EjectTarget target{names.device, names.disk, {}};
  for (const MountEntry& mount : mounts) {
    DeviceNames other = NamesOf(mount, sysfs_root);
    if (!other.disk.empty() && other.disk == target.disk) {
      target.mounts.emplace_back(mount.mount_point, other.device);
    }
  }
  return target;
}

EjectOutcome EjectDisk(const EjectTarget& target, std::chrono::milliseconds busy_limit,
                       const std::string& sysfs_root) {
  const Clock::time_point deadline = Clock::now() + busy_limit;
  const bool udisks = SystemBusAnswers();
  if (!udisks && geteuid() != 0) {
    return {false, "udisks does not answer on the system bus, and only root may release /dev/" +
                       target.disk + " without it"};
  }
  // Inner mounts first: a filesystem mounted inside another keeps the outer one busy.
  for (auto it = target.mounts.rbegin(); it != target.mounts.rend(); ++it) {
    const std::string& mount_point = it->first;
    const std::string node = "/dev/" + it->second;
    bool done = UnmountWithRetry(mount_point, deadline, [&] {
      if (udisks) {
        return RunProgram({"udisksctl", "unmount", "--no-user-interaction", "-b", node}, kToolLimit)
                   .exit_code == 0;
      }
      return umount2(mount_point.c_str(), UMOUNT_NOFOLLOW) == 0;
    });
    if (!done) return {false, mount_point + " is still in use and was not unmounted"};
  }
  if (udisks) {
    ProgramResult off =
        RunProgram({"udisksctl", "power-off", "--no-user-interaction", "-b", "/dev/" + target.disk},
                   kToolLimit);
    if (off.exit_code != 0) {
      return {true, "unmounted; udisks could not power off /dev/" + target.disk +
                        ", it can be unplugged now"};
    }
    return {true, "unmounted and powered off"};
  }
  return {true, PowerOffThroughSysfs(target.disk, sysfs_root)};
}

}  // namespace tvx
