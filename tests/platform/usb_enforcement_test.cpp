/*
 * Builds a fake sysfs tree and a mountinfo file in a temporary folder and checks three things
 * against them. First, SystemOnUsb traces the root or /boot mount to a USB disk. Second, the
 * storage and write-protection settings add and remove files in the modprobe and udev rules
 * folders and roll back a half-done change. Third, FindEjectTarget maps a mount point to its disk
 * and every mount on that disk.
 */
#include "platform/usb_enforcement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.h"
#include "config/config_env.h"
#include "platform/eject.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

// These are link targets in the kernel's layout: the first disk sits below a usb2 path and the
// second below nvme, so partitions under the first count as USB and those under the second do not.
constexpr const char* kUsbDisk =
    "../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
constexpr const char* kNvmeDisk = "../../devices/pci0000:00/0000:00:1d.0/nvme/nvme0/block/nvme0n1";

// A fake sysfs: block devices under dev/block (by number) and class/block (by name), each a link
// to its device path as the kernel lays it out; the device folders exist where a test needs them.
struct FakeSys {
  TempDir temp;
  // root is declared after temp, so the temporary folder already exists when sys is made inside
  // it.
  std::string root = temp.MakeDir("sys");

  void Device(const std::string& number, const std::string& name, const std::string& target) {
    std::filesystem::create_directories(root + "/dev/block");
    std::filesystem::create_directories(root + "/class/block");
    // The relative ../../devices target resolves from dev/block or class/block to root/devices.
    // The link dangles where no device folder was made.
    symlink(target.c_str(), (root + "/dev/block/" + number).c_str());
    symlink(target.c_str(), (root + "/class/block/" + name).c_str());
  }
  // Writes the "partition" file of the device a link target names.
  void MarkPartition(const std::string& target) {
    // Strips the ../../devices/ prefix to place the file under sys/devices; for example,
    // kUsbDisk/sdb1 gives sys/devices/pci0000:00/…/block/sdb/sdb1/partition.
    temp.WriteFile(
        "sys/devices/" + target.substr(std::string("../../devices/").size()) + "/partition", "1\n");
  }
  // A mapped volume (dm-0) whose slaves are `below`.
  void Mapped(const std::string& number, const std::string& name,
              const std::vector<std::string>& below) {
    std::string folder = "virtual/block/" + name;
    // The slave folders carry only their names, such as sdb2, which tie the mapped volume to the
    // partition below it.
    std::filesystem::create_directories(root + "/devices/" + folder + "/slaves");
    for (const std::string& slave : below) {
      std::filesystem::create_directories(root + "/devices/" + folder + "/slaves/" + slave);
    }
    Device(number, name, "../../devices/" + folder);
  }
  // Makes modprobe.d and rules.d folders and writes the given text as the mountinfo file the
  // enforcement reads.
  UsbEnforcement Enforcement(const std::string& mountinfo) {
    UsbEnforcementPaths paths;
    paths.modprobe_dir = temp.MakeDir("modprobe.d");
    paths.udev_rules_dir = temp.MakeDir("rules.d");
    paths.sysfs_root = root;
    paths.mountinfo = temp.WriteFile("mountinfo", mountinfo);
    return UsbEnforcement(paths);
  }
};

TEST(SystemOnUsb, FindsTheRootOrBootFilesystemOnUsb) {
  struct Case {
    const char* name;
    const char* mountinfo;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // Each mountinfo line has the device number in its third field and the file system type and
  // source after the dash. A USB mount at /media/usb does not put the system on USB. The anonymous
  // 0:35 with source /dev/sdb2 still yields sdb2, and 254:0 is reported as dm-0, whose slave is
  // sdb2.
  const Case cases[] = {
      {"root partition on USB", "22 1 8:18 / / rw - ext4 /dev/sdb2 rw\n",
       std::pair<std::string, std::string>{"/", "sdb2"}},
      {"root on NVMe, /boot on USB",
       "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n30 22 8:17 / /boot rw - vfat /dev/sdb1 rw\n",
       std::pair<std::string, std::string>{"/boot", "sdb1"}},
      {"everything on NVMe",
       "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n30 22 259:1 / /boot/efi rw - vfat "
       "/dev/nvme0n1p1 rw\n40 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n",
       std::nullopt},
      {"encrypted root on a USB partition", "22 1 254:0 / / rw - ext4 /dev/mapper/root rw\n",
       std::pair<std::string, std::string>{"/", "dm-0"}},
      {"btrfs root with an anonymous device number", "22 1 0:35 /@ / rw - btrfs /dev/sdb2 rw\n",
       std::pair<std::string, std::string>{"/", "sdb2"}},
      {"container overlay", "22 1 0:21 / / rw - overlay overlay rw\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new FakeSys per case keeps links and files from carrying over between cases.
    FakeSys sys;
    sys.Device("8:17", "sdb1", std::string(kUsbDisk) + "/sdb1");
    sys.Device("8:18", "sdb2", std::string(kUsbDisk) + "/sdb2");
    sys.Device("259:1", "nvme0n1p1", std::string(kNvmeDisk) + "/nvme0n1p1");
    sys.Device("259:2", "nvme0n1p2", std::string(kNvmeDisk) + "/nvme0n1p2");
    sys.Mapped("254:0", "dm-0", {"sdb2"});
    std::optional<SystemUsbMount> found = sys.Enforcement(c.mountinfo).SystemOnUsb();
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(found->mount_point, c.expected->first);
      EXPECT_EQ(found->device, c.expected->second);
    }
  }
}

TEST(UsbEnforcement, FilesFollowTheSettingsAndFailuresLeaveNoHalfSetting) {
  FakeSys sys;
  UsbEnforcement enforcement = sys.Enforcement("");
  enforcement.SetStorageForbidden(true);
  enforcement.SetWriteProtected(true);
  EXPECT_TRUE(enforcement.StorageForbidden());
  EXPECT_TRUE(enforcement.WriteProtected());
  enforcement.SetStorageForbidden(false);
  EXPECT_FALSE(enforcement.StorageForbidden());
  EXPECT_TRUE(enforcement.WriteProtected());
  enforcement.SetWriteProtected(false);
  // With both settings off again, both folders are empty, so clearing a setting removes its files.
  EXPECT_TRUE(std::filesystem::is_empty(enforcement.paths().modprobe_dir));
  EXPECT_TRUE(std::filesystem::is_empty(enforcement.paths().udev_rules_dir));

  // The modprobe file is written first; the rules folder refuses, so it is taken back.
  {
    // The folder is read-only only for this block, so later calls can write there again.
    testing::ReadOnlyFolder read_only(enforcement.paths().udev_rules_dir);
    EXPECT_THROW(enforcement.SetStorageForbidden(true), Error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(enforcement.paths().modprobe_dir));
  // And the other way: removing fails half-way, the modprobe file comes back.
  enforcement.SetStorageForbidden(true);
  {
    testing::ReadOnlyFolder read_only(enforcement.paths().udev_rules_dir);
    EXPECT_THROW(enforcement.SetStorageForbidden(false), Error);
  }
  // The failed removal left the setting as it was.
  EXPECT_TRUE(enforcement.StorageForbidden());
}

TEST(EjectTarget, FindsTheDiskAndEveryMountOfIt) {
  FakeSys sys;
  sys.Device("8:17", "sdb1", std::string(kUsbDisk) + "/sdb1");
  sys.Device("8:18", "sdb2", std::string(kUsbDisk) + "/sdb2");
  sys.Device("8:32", "sdc", "../../devices/pci0000:00/usb3/3-1/block/sdc");
  sys.Device("259:2", "nvme0n1p2", std::string(kNvmeDisk) + "/nvme0n1p2");
  // sdb1, sdb2 and nvme0n1p2 get partition files; sdc gets none, so it stands as a whole disk.
  for (const std::string& partition :
       {std::string(kUsbDisk) + "/sdb1", std::string(kUsbDisk) + "/sdb2",
        std::string(kNvmeDisk) + "/nvme0n1p2"}) {
    sys.MarkPartition(partition);
  }
  std::string first = sys.temp.MakeDir("media/first");
  std::string second = sys.temp.MakeDir("media/second");
  std::string whole = sys.temp.MakeDir("media/whole");
  std::string ram = sys.temp.MakeDir("media/ram");
  std::vector<MountEntry> mounts = {
      {"259:2", "/", "/", "ext4", "/dev/nvme0n1p2"}, {"8:17", "/", first, "vfat", "/dev/sdb1"},
      {"0:41", "/", second, "btrfs", "/dev/sdb2"},  // an anonymous device number
      {"8:32", "/", whole, "vfat", "/dev/sdc"},      {"0:50", "/", ram, "tmpfs", "tmpfs"},
  };
  // For sdb1's mount, the result is disk sdb and both of its mounts. second matches through its
  // source /dev/sdb2 even though its device number is anonymous, while the NVMe root and sdc are
  // left out.
  std::optional<EjectTarget> target = FindEjectTarget(mounts, first, sys.root);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->device, "sdb1");
  EXPECT_EQ(target->disk, "sdb");
  EXPECT_EQ(target->mounts,
            (std::vector<std::pair<std::string, std::string>>{{first, "sdb1"}, {second, "sdb2"}}));

  target = FindEjectTarget(mounts, whole, sys.root);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->disk, "sdc");
  // Neither the tmpfs mount nor a folder that is no mount point names a disk to eject.
  EXPECT_FALSE(FindEjectTarget(mounts, ram, sys.root));
  EXPECT_FALSE(FindEjectTarget(mounts, sys.temp.MakeDir("plain"), sys.root));
}

}  // namespace
}  // namespace tvx
