/*
 * Builds a BlockDevice description from udev for a device number or node, and reads what
 * filesystem a device or a mounted folder holds. DescribeBlockDevice resolves a partition to its
 * whole disk, then Describe collects bus, removability, vendor and model from that disk and its
 * udev parents. It follows device-mapper disks down through their sysfs slaves, so a LUKS or LVM
 * volume inherits the hardware facts of the disk beneath it. ProbeVolume and VolumeOfFolder try
 * libblkid first, then udev's recorded properties, and finally the kernel's UUID for the mounted
 * filesystem.
 */
#include "platform/block_device.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include "platform/fd.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// Device-mapper volumes stacked deeper than this are not followed.
constexpr int kMaxStackDepth = 4;

// Lets std::unique_ptr release each libudev handle with its own unref call. Overloading on the
// pointer type means one deleter serves all three aliases below.
struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;

// Closes a directory stream opened by opendir when its unique_ptr goes out of scope, including on
// early returns from the slaves loop.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Turns a possibly-null C string from udev into a std::string without edge spaces. Trailing spaces
// and newlines go because sysattr files end in a newline, and leading spaces go because SCSI
// vendor and model fields are space-padded. For example, "  SD  \n" becomes "SD", and null becomes
// "".
std::string Text(const char* value) {
  std::string text = value ? value : "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

// rfind starting at position 0 can only match at the very beginning, so this is a prefix test that
// never scans the rest of the string.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The whole disk of a block device: its parent disk for a partition, itself otherwise. The
// parent belongs to `device` and lives as long as it does.
udev_device* DiskOf(udev_device* device) {
  // A device with no devtype, or a partition without a block disk parent, is returned as it is.
  const char* type = udev_device_get_devtype(device);
  if (type && std::string(type) == "partition") {
    if (udev_device* disk =
            udev_device_get_parent_with_subsystem_devtype(device, "block", "disk")) {
      return disk;
    }
  }
  return device;
}

// The first device-mapper slave of a disk ("dm-0" over "sda2"); udev has no parent link for it.
UdevDevice BeneathMappedDisk(udev* context, udev_device* disk) {
  // Only device-mapper disks ("dm-" sysnames) have the slaves folder read here; other disks end
  // the descent.
  const char* sysname = udev_device_get_sysname(disk);
  if (!sysname || !StartsWith(sysname, "dm-")) return nullptr;
  // The slaves folder lists the sysnames of the block devices this mapping is built on, one entry
  // per device.
  std::string slaves = std::string(udev_device_get_syspath(disk)) + "/slaves";
  std::unique_ptr<DIR, DirCloser> dir(opendir(slaves.c_str()));
  if (!dir) return nullptr;
  while (dirent* entry = readdir(dir.get())) {
    // Skips "." and "..", which are not devices.
    if (entry->d_name[0] == '.') continue;
    // Returns the first entry udev can resolve. If none resolves, the result is nullptr and the
    // descent stops.
    UdevDevice below(udev_device_new_from_subsystem_sysname(context, "block", entry->d_name));
    if (below) return below;
  }
  return nullptr;
}

// Fills `out` from `device` and, recursively, from the devices beneath a mapped disk. The boolean
// flags are OR-ed, so a property set at any level counts. disk_node, vendor and model keep the
// first non-empty value, which is the one nearest the top of the stack. `depth` counts descents:
// calls run at depths 0 to kMaxStackDepth, so at most that many levels below the starting device
// are read.
void Describe(udev* context, udev_device* device, BlockDevice& out, int depth) {
  udev_device* disk = DiskOf(device);
  // disk_node is taken only once, so the top-level disk wins over any device found beneath a
  // mapping.
  if (const char* node = udev_device_get_devnode(disk); node && out.disk_node.empty()) {
    out.disk_node = node;
  }
  std::string sysname = Text(udev_device_get_sysname(disk));
  // Treats "sr" sysnames (SCSI CD-ROM) or a udev ID_CDROM of "1" as optical.
  out.optical |=
      StartsWith(sysname, "sr") || Text(udev_device_get_property_value(disk, "ID_CDROM")) == "1";
  out.removable |= Text(udev_device_get_sysattr_value(disk, "removable")) == "1";
  // Kept for the vendor and model fallback below, and its presence alone sets `usb`.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device");
  out.usb |= usb != nullptr;
  // Only an MMC parent whose card type reads "SD" sets sd_card. Other MMC devices, such as eMMC,
  // leave it false.
  if (udev_device* mmc = udev_device_get_parent_with_subsystem_devtype(disk, "mmc", nullptr)) {
    out.sd_card |= Text(udev_device_get_sysattr_value(mmc, "type")) == "SD";
  }

  // Vendor and model fall back in order: udev's ID_ properties, then the SCSI parent's sysattrs,
  // then the USB device's manufacturer and product strings.
  if (out.vendor.empty()) out.vendor = Text(udev_device_get_property_value(disk, "ID_VENDOR"));
  if (out.model.empty()) out.model = Text(udev_device_get_property_value(disk, "ID_MODEL"));
  if (udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(disk, "scsi", nullptr)) {
    if (out.vendor.empty()) out.vendor = Text(udev_device_get_sysattr_value(scsi, "vendor"));
    if (out.model.empty()) out.model = Text(udev_device_get_sysattr_value(scsi, "model"));
  }
  if (usb) {
    if (out.vendor.empty()) out.vendor = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
    if (out.model.empty()) out.model = Text(udev_device_get_sysattr_value(usb, "product"));
  }

  // Stops at kMaxStackDepth so a deep or looping slave chain cannot recurse without end.
  if (depth < kMaxStackDepth) {
    if (UdevDevice below = BeneathMappedDisk(context, disk)) {
      Describe(context, below.get(), out, depth + 1);
    }
  }
}

// The whole description is dropped when udev has no device or it has no device node, so callers
// never get a BlockDevice with an empty `node`.
std::optional<BlockDevice> FromUdev(udev* context, udev_device* device) {
  if (!device) return std::nullopt;
  BlockDevice out;
  out.node = Text(udev_device_get_devnode(device));
  if (out.node.empty()) return std::nullopt;
  Describe(context, device, out, 0);
  return out;
}

// Opens the node itself through libblkid, so it needs read access to the device. On any failure
// the VolumeId stays empty.
VolumeId ProbeWithBlkid(const std::string& node) {
  VolumeId id;
  blkid_probe probe = blkid_new_probe_from_filename(node.c_str());
  if (!probe) return id;
  // Only superblock probing is enabled, and it asks for type, UUID and label only.
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
  // Values are read only when the safe probe succeeds. When nothing is found or the result is
  // ambiguous, all fields stay empty.
  if (blkid_do_safeprobe(probe) == 0) {
    auto value = [&](const char* name) {
      const char* data = nullptr;
      return blkid_probe_lookup_value(probe, name, &data, nullptr) == 0 && data ? std::string(data)
                                                                                : std::string();
    };
    id.fs_type = value("TYPE");
    id.uuid = value("UUID");
    id.label = value("LABEL");
  }
  // The probe is freed on the success path and the no-result path alike; only the early return
  // above skips it, because no probe exists then.
  blkid_free_probe(probe);
  return id;
}

// The kernel's own record of a mounted filesystem's UUID (Linux 6.8 on; ext4, xfs, btrfs, ...),
// asked through the folder: it needs no right to read the device.
struct KernelFsUuid {
  // Number of valid bytes in `uuid`. The caller accepts only 16.
  uint8_t length;
  uint8_t uuid[16];
};
// The request code is built with _IOR, so the kernel fills a KernelFsUuid it writes back to the
// caller.
const unsigned long kGetFsUuid = _IOR(0x15, 0, KernelFsUuid);

// Returns the UUID as lowercase 8-4-4-4-12 hex, or "" when the folder cannot be opened, the ioctl
// fails, or the length is not 16.
std::string MountedFsUuid(const std::string& native_folder) {
  // O_NOFOLLOW with O_DIRECTORY makes the open fail on a symlink, so the ioctl goes to the folder
  // named and not to where a link points.
  UniqueFd folder(open(native_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  KernelFsUuid id{};
  if (!folder || ioctl(folder.get(), kGetFsUuid, &id) != 0 || id.length != 16) return "";
  // A filesystem made without a UUID reports sixteen zeros.
  if (std::all_of(std::begin(id.uuid), std::end(id.uuid), [](uint8_t b) { return b == 0; })) {
    return "";
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two hex digits, high nibble first. Dashes go before bytes 4, 6, 8 and 10, so
  // bytes 0 to 3 give the first eight characters, and so on.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[id.uuid[i] >> 4];
    text += kDigits[id.uuid[i] & 15];
  }
  return text;
}

}  // namespace

// A fresh udev context per call. The device handle and context are released on return, while
// FromUdev copies everything it needs into strings.
std::optional<BlockDevice> DescribeBlockDevice(dev_t device_number) {
  Udev context(udev_new());
  if (!context) return std::nullopt;
  UdevDevice device(udev_device_new_from_devnum(context.get(), 'b', device_number));
  return FromUdev(context.get(), device.get());
}

// stat follows links, so a /dev/disk/... symlink resolves to the device number of the node it
// points to. Anything that is not a block device yields nullopt.
std::optional<BlockDevice> DescribeBlockDeviceNode(const std::string& node) {
  struct stat st {};
  if (stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return DescribeBlockDevice(st.st_rdev);
}

// Optical is checked first, so a USB CD drive reports DRIVE_CDROM rather than DRIVE_REMOVABLE.
int DriveTypeOf(const BlockDevice& device) {
  if (device.optical) return DRIVE_CDROM;
  if (device.removable || device.usb || device.sd_card) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

// Lists the disk node and the nodes of its partitions.
std::vector<std::string> BlockDevicesOfDisk(const std::string& disk_node) {
  struct stat st {};
  if (stat(disk_node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  Udev context(udev_new());
  if (!context) return {};
  UdevDevice disk(udev_device_new_from_devnum(context.get(), 'b', st.st_rdev));
  // Rejects partitions. DiskOf returns the device itself only for a whole disk, or for a partition
  // with no disk parent.
  if (!disk || DiskOf(disk.get()) != disk.get()) return {};

  std::vector<std::string> nodes;
  UdevEnumerate walk(udev_enumerate_new(context.get()));
  if (!walk) return {};
  udev_enumerate_add_match_subsystem(walk.get(), "block");
  // A parent match also yields the parent device itself, which is why the disk's own node shows up
  // in `nodes`.
  udev_enumerate_add_match_parent(walk.get(), disk.get());
  udev_enumerate_scan_devices(walk.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(walk.get())) {
    UdevDevice device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    const char* node = udev_device_get_devnode(device.get());
    if (node) nodes.emplace_back(node);
  }
  // Compared against the node strings collected above, so the disk sorts to the front.
  std::string disk_name = Text(udev_device_get_devnode(disk.get()));
  std::sort(nodes.begin(), nodes.end(), [&](const std::string& a, const std::string& b) {
    if ((a == disk_name) != (b == disk_name)) return a == disk_name;
    // sdb2 before sdb10
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  return nodes;
}

// Combines libblkid with udev's recorded properties, as described for ProbeVolume.
VolumeId ProbeVolume(const std::string& device_node) {
  VolumeId id = ProbeWithBlkid(device_node);
  // A result with only a label counts as nothing found, and falls through to udev.
  if (!id.fs_type.empty() || !id.uuid.empty()) return id;
  // Without the right to read the device, what udev found when it probed it.
  struct stat st {};
  if (stat(device_node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return id;
  Udev context(udev_new());
  if (!context) return id;
  UdevDevice device(udev_device_new_from_devnum(context.get(), 'b', st.st_rdev));
  if (!device) return id;
  // These are the properties udev stored when it probed the device itself; each is "" when absent.
  id.fs_type = Text(udev_device_get_property_value(device.get(), "ID_FS_TYPE"));
  id.uuid = Text(udev_device_get_property_value(device.get(), "ID_FS_UUID"));
  id.label = Text(udev_device_get_property_value(device.get(), "ID_FS_LABEL"));
  return id;
}

// Finds the volume behind a mounted folder.
VolumeId VolumeOfFolder(const std::string& native_folder, const std::string& mount_source) {
  struct stat st {};
  std::optional<BlockDevice> device;
  // st_dev is the device the folder's filesystem lives on. A failed stat leaves `device` empty.
  if (stat(native_folder.c_str(), &st) == 0) device = DescribeBlockDevice(st.st_dev);
  // btrfs and others give their files an anonymous device number; the mount names the device.
  if (!device && mount_source.rfind("/dev/", 0) == 0)
    device = DescribeBlockDeviceNode(mount_source);
  // Uses the node udev reports, not mount_source, so a /dev/disk/... source is probed through its
  // real node.
  VolumeId id = device ? ProbeVolume(device->node) : VolumeId{};
  // A device this process may not read (a container's disk) still has its UUID in the kernel.
  if (id.uuid.empty()) id.uuid = MountedFsUuid(native_folder);
  // Any field may be empty. uuid is empty only when udev, libblkid and the kernel query all gave
  // none.
  return id;
}

}  // namespace tvx
