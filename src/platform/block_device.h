// What a block device is, as the system's own libraries tell it: libudev for the disk it belongs
// to, its bus, whether its medium is removable, its vendor and model and the other block devices
// of that disk; libblkid for the filesystem on it (type, UUID, label).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tvx {

// The filesystem on a volume; empty fields when unknown.
struct VolumeId {
  std::string fs_type;  // "vfat", "ext4", ...
  std::string uuid;     // as /dev/disk/by-uuid names it ("0D3C-5A1E", "5e1c...-...")
  std::string label;
};

struct BlockDevice {
  std::string node;        // "/dev/sdb1"
  std::string disk_node;   // the whole disk: "/dev/sdb" (the device itself when it is a disk)
  bool usb = false;        // the disk hangs off the USB bus
  bool removable = false;  // the disk says its medium can be taken out
  bool optical = false;    // a CD/DVD drive
  bool sd_card = false;    // an SD card in a reader (readers on PCI call their cards fixed)
  std::string vendor;
  std::string model;
};

// The block device with this device number; nullopt when the system knows none (an anonymous
// device of tmpfs or btrfs, a device gone since). A device-mapper volume (LUKS, LVM) takes the
// bus and removability of the disk beneath it.
std::optional<BlockDevice> DescribeBlockDevice(dev_t device_number);
// The block device a device node ("/dev/sdb1", a /dev/disk/... link) stands for.
std::optional<BlockDevice> DescribeBlockDeviceNode(const std::string& node);

// The drive type (DRIVE_REMOVABLE, DRIVE_CDROM, DRIVE_FIXED) of a block device.
int DriveTypeOf(const BlockDevice& device);

// The block device nodes of one disk: the disk itself first, then its partitions in the order of
// their names; empty when `disk_node` is no disk the system knows.
std::vector<std::string> BlockDevicesOfDisk(const std::string& disk_node);

// The filesystem on a volume: probed by libblkid when the device can be read (root), else what
// udev recorded when it probed the device; empty fields when neither knows.
VolumeId ProbeVolume(const std::string& device_node);

// The volume of a mounted folder: the device its filesystem lives on (the mount's source when the
// folder's device number is an anonymous one), probed as above; when that gives no UUID, the one
// the kernel keeps for the mounted filesystem.
VolumeId VolumeOfFolder(const std::string& native_folder, const std::string& mount_source = "");

}  // namespace tvx
