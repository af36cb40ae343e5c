// How the USB storage policy takes effect on Linux: a modprobe file that keeps the USB storage
// drivers from loading, udev rules that de-authorise USB mass-storage interfaces and make USB
// disks read-only as they arrive, and the test that refuses either while the system itself
// starts from USB storage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvx {

class Machine;

// The files the policy writes, in the folders below.
inline constexpr std::string_view kUsbStorageModprobeFile = "tornavex-usb-storage.conf";
inline constexpr std::string_view kUsbStorageRuleFile = "61-tornavex-usb-storage.rules";
inline constexpr std::string_view kUsbWriteProtectRuleFile = "61-tornavex-usb-write-protect.rules";

struct UsbEnforcementPaths {
  std::string modprobe_dir = "/etc/modprobe.d";
  std::string udev_rules_dir = "/etc/udev/rules.d";
  std::string sysfs_root = "/sys";
  std::string mountinfo = "/proc/self/mountinfo";
};

// A filesystem the system needs to start, found on USB storage.
struct SystemUsbMount {
  std::string mount_point;  // "/", "/boot" or "/boot/efi"
  std::string device;       // the block device below it ("sdb2")
};

class UsbEnforcement {
 public:
  explicit UsbEnforcement(UsbEnforcementPaths paths) : paths_(std::move(paths)) {}
  // The folders of the machine's host file ([Policy]), the real sysfs and mount table.
  static UsbEnforcement ForMachine(const Machine& machine);

  const UsbEnforcementPaths& paths() const { return paths_; }

  // Whether the files of each setting are in place.
  bool StorageForbidden() const;
  bool WriteProtected() const;

  // Writes (on) or removes (off) the files of a setting and has udev reload its rules. Raises
  // tvx::Error naming the file and the system's reason when one cannot be written or removed;
  // the files of that setting are then as they were before.
  void SetStorageForbidden(bool forbidden) const;
  void SetWriteProtected(bool on) const;

  // The first of /, /boot and /boot/efi that lies on USB storage (through mapped and RAID
  // volumes to the disks beneath); nullopt when none does.
  std::optional<SystemUsbMount> SystemOnUsb() const;

 private:
  std::string ModprobeFile() const;
  std::string StorageRuleFile() const;
  std::string WriteProtectRuleFile() const;
  void ReloadRules() const;

  UsbEnforcementPaths paths_;
};

}  // namespace tvx
