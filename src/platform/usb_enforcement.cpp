#include "platform/usb_enforcement.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/drive_detect.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/spawn.h"

namespace tvx {
namespace {

constexpr size_t kPolicyFileLimit = 64 * 1024;
constexpr int kMaxVolumeDepth = 4;

constexpr std::string_view kModprobeText =
    "# Written by Tornavex: USB storage is forbidden on this machine.\n"
    "# The USB storage drivers are neither loaded for a new device nor by hand.\n"
    "blacklist usb-storage\n"
    "blacklist uas\n"
    "install usb-storage /bin/false\n"
    "install uas /bin/false\n";

// Where the drivers are loaded already, the interface of a new drive is refused before it binds.
constexpr std::string_view kStorageRuleText =
    "# Written by Tornavex: USB storage is forbidden on this machine.\n"
    "# Every USB mass-storage interface is de-authorised as it is added.\n"
    "ACTION==\"add\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_interface\", "
    "ATTR{bInterfaceClass}==\"08\", ATTR{authorized}=\"0\"\n";

// The folders udevd reads its rules from; rules written elsewhere (a test's folder) need no reload.
constexpr const char* kUdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
constexpr const char* kUdevControlSocket = "/run/udev/control";

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string BlockdevProgram() {
  for (const char* path : {"/sbin/blockdev", "/usr/sbin/blockdev"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "/sbin/blockdev";
}

std::string WriteProtectRuleText() {
  return "# Written by Tornavex: USB storage is read-only on this machine.\n"
         "# Every USB disk and partition is made read-only as it is added.\n"
         "ACTION==\"add\", SUBSYSTEM==\"block\", SUBSYSTEMS==\"usb\", RUN+=\"" +
         BlockdevProgram() + " --setro $devnode\"\n";
}

struct PolicyFile {
  std::string path;
  std::string content;
};

// What a file was before a change, to put it back when a later file of the same setting fails.
struct Previous {
  std::string path;
  bool existed = false;
  std::optional<std::string> content;
};

bool PutInPlace(const PolicyFile& file, bool present) {
  if (present) return WriteFileAtomic(file.path, file.content, 0644);
  return unlink(file.path.c_str()) == 0 || errno == ENOENT;
}

void Restore(const std::vector<Previous>& changed) {
  // Best effort: the folder refused a later file, not necessarily these.
  for (const Previous& previous : changed) {
    if (previous.content) {
      WriteFileAtomic(previous.path, *previous.content, 0644);
    } else if (!previous.existed) {
      unlink(previous.path.c_str());
    }
  }
}

// Writes (present) or removes every file; on a failure the files changed before go back to what
// they were and the failure is raised.
void ApplyFiles(const std::vector<PolicyFile>& files, bool present) {
  std::vector<Previous> changed;
  for (const PolicyFile& file : files) {
    Previous previous{file.path, Exists(file.path), ReadFileContent(file.path, kPolicyFileLimit)};
    if (!PutInPlace(file, present)) {
      int error = errno;
      Restore(changed);
      throw Error(std::string(present ? "cannot write " : "cannot remove ") + file.path + ": " +
                  std::strerror(error));
    }
    changed.push_back(std::move(previous));
  }
}

// A device path below a USB bus passes a root hub, "usb1", "usb2", ...
bool PassesUsbBus(const std::string& device_path) {
  size_t pos = 0;
  while (pos < device_path.size()) {
    size_t end = device_path.find('/', pos);
    if (end == std::string::npos) end = device_path.size();
    std::string_view name(device_path.data() + pos, end - pos);
    if (name.size() > 3 && name.substr(0, 3) == "usb" &&
        name.find_first_not_of("0123456789", 3) == std::string_view::npos) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

UsbEnforcement UsbEnforcement::ForMachine(const Machine& machine) {
  UsbEnforcementPaths paths;
  paths.modprobe_dir = machine.config().modprobe_dir;
  paths.udev_rules_dir = machine.config().udev_rules_dir;
  return UsbEnforcement(std::move(paths));
}

std::string UsbEnforcement::ModprobeFile() const {
  return paths_.modprobe_dir + "/" + std::string(kUsbStorageModprobeFile);
}
std::string UsbEnforcement::StorageRuleFile() const {
  return paths_.udev_rules_dir + "/" + std::string(kUsbStorageRuleFile);
}
std::string UsbEnforcement::WriteProtectRuleFile() const {
  return paths_.udev_rules_dir + "/" + std::string(kUsbWriteProtectRuleFile);
}

bool UsbEnforcement::StorageForbidden() const {
  return Exists(ModprobeFile()) && Exists(StorageRuleFile());
}

bool UsbEnforcement::WriteProtected() const { return Exists(WriteProtectRuleFile()); }

void UsbEnforcement::SetStorageForbidden(bool forbidden) const {
  ApplyFiles({{ModprobeFile(), std::string(kModprobeText)},
              {StorageRuleFile(), std::string(kStorageRuleText)}},
             forbidden);
  ReloadRules();
}

void UsbEnforcement::SetWriteProtected(bool on) const {
  ApplyFiles({{WriteProtectRuleFile(), WriteProtectRuleText()}}, on);
  ReloadRules();
}

void UsbEnforcement::ReloadRules() const {
  bool read_by_udev = false;
  for (const char* folder : kUdevRuleFolders) read_by_udev |= paths_.udev_rules_dir == folder;
  if (!read_by_udev || !Exists(kUdevControlSocket)) return;
  // udevd reads changed rule files by itself as well; the reload only makes it happen now.
  RunProgram({"udevadm", "control", "--reload"}, std::chrono::seconds(10));
}

std::optional<SystemUsbMount> UsbEnforcement::SystemOnUsb() const {
  std::vector<MountEntry> mounts = ReadMountTable(paths_.mountinfo);

  // The sysfs entry of a block device, and whether it or a disk beneath it sits on USB.
  auto on_usb = [&](auto& self, const std::string& entry, int depth) -> bool {
    std::string target = ReadLink(entry);
    if (target.empty()) return false;
    if (PassesUsbBus(target)) return true;
    if (depth >= kMaxVolumeDepth) return false;
    std::unique_ptr<DIR, DirCloser> slaves(opendir((entry + "/slaves").c_str()));
    if (!slaves) return false;
    while (dirent* below = readdir(slaves.get())) {
      if (below->d_name[0] == '.') continue;
      if (self(self, paths_.sysfs_root + "/class/block/" + below->d_name, depth + 1)) return true;
    }
    return false;
  };

  for (const char* point : {"/", "/boot", "/boot/efi"}) {
    const MountEntry* top = nullptr;  // the last mount at a point is the one in use
    for (const MountEntry& mount : mounts) {
      if (mount.mount_point == point) top = &mount;
    }
    if (!top) continue;
    std::string entry = paths_.sysfs_root + "/dev/block/" + top->device_number;
    if (!Exists(entry) && top->source.rfind("/dev/", 0) == 0) {
      // btrfs and others show an anonymous device number; the source names the device.
      std::unique_ptr<char, decltype(&free)> real(realpath(top->source.c_str(), nullptr), &free);
      std::string name = LastNativeName(real ? std::string(real.get()) : top->source);
      entry = paths_.sysfs_root + "/class/block/" + name;
    }
    if (on_usb(on_usb, entry, 0)) return SystemUsbMount{point, LastNativeName(ReadLink(entry))};
  }
  return std::nullopt;
}

}  // namespace tvx
