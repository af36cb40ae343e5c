/*
 * Turns the kernel's mount table into lettered drives. ReadMountTable parses a mountinfo file with
 * libmount into MountEntry records. DetectDrives drops container file bind mounts and passes the
 * rest to AssignDriveLetters. That function gives C: to "/" and letters from D: on to one mount
 * per other block device, in mount-point order. MountDriveType classifies each chosen mount
 * through the block-device description, falling back to the source's name.
 */
#include "platform/drive_detect.h"

#include <libmount/libmount.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/block_device.h"

namespace tvx {
namespace {

// Read-only images of packaged applications (snaps), never a drive of the user.
bool IsImageFilesystem(std::string_view fs_type) {
  // Used at the letter assignment to pass over such mounts even though their source is a /dev
  // node.
  return fs_type == "squashfs" || fs_type == "erofs";
}

std::string RealPath(const std::string& path) {
  // realpath with a null buffer allocates the result, which free releases; a path that cannot be
  // resolved yields an empty string.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string Text(const char* value) { return value ? std::string(value) : std::string(); }

struct TableUnref {
  void operator()(libmnt_table* table) const { mnt_unref_table(table); }
  void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& mountinfo) {
  std::unique_ptr<libmnt_table, TableUnref> table(mnt_new_table());
  std::unique_ptr<libmnt_iter, TableUnref> iter(mnt_new_iter(MNT_ITER_FORWARD));
  // Allocation or parse failure gives an empty list, which callers cannot tell from an empty
  // table.
  if (!table || !iter) return {};
  // Without a parser error callback libmount leaves out the lines it cannot read.
  if (mnt_table_parse_file(table.get(), mountinfo.c_str()) != 0) return {};
  std::vector<MountEntry> mounts;
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
    dev_t device = mnt_fs_get_devno(fs);
    MountEntry entry;
    // The number is kept as "major:minor", for example "8:1". It is the key for matching the root
    // device and grouping mounts, and MountDriveType parses it back.
    entry.device_number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    entry.root = Text(mnt_fs_get_root(fs));
    entry.mount_point = Text(mnt_fs_get_target(fs));
    entry.fs_type = Text(mnt_fs_get_fstype(fs));
    entry.source = Text(mnt_fs_get_source(fs));
    if (entry.mount_point.empty()) continue;
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

bool IsMountPoint(const std::vector<MountEntry>& mounts, const std::string& folder) {
  // Resolving links and trailing slashes lets a folder given another way match the mount point as
  // the table lists it.
  std::string real = RealPath(folder);
  if (real.empty()) return false;
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const MountEntry& m) { return m.mount_point == real; });
}

int MountDriveType(const MountEntry& mount) {
  std::optional<BlockDevice> device;
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  if (std::sscanf(mount.device_number.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
    device = DescribeBlockDevice(makedev(major_number, minor_number));
  }
  if (!device && mount.source.rfind("/dev/", 0) == 0)
    device = DescribeBlockDeviceNode(mount.source);
  // When neither description works, only a /dev/sr* source counts as a CD-ROM; everything else is
  // fixed.
  if (!device) return mount.source.rfind("/dev/sr", 0) == 0 ? DRIVE_CDROM : DRIVE_FIXED;
  return DriveTypeOf(*device);
}

std::vector<DriveInfo> AssignDriveLetters(const std::vector<MountEntry>& mounts,
                                          const std::function<int(const MountEntry&)>& drive_type) {
  // A later mount on the same folder hides the earlier one.
  std::map<std::string, const MountEntry*> topmost;
  // Assignment overwrites, so for a folder mounted twice only the entry listed last remains.
  for (const MountEntry& m : mounts) topmost[m.mount_point] = &m;

  std::vector<DriveInfo> drives;
  DriveInfo c;
  c.letter = 'C';
  c.type = DRIVE_FIXED;
  c.native_root = "/";
  std::string root_device;
  // C: is added even when "/" is absent from the table; its device and root_device then stay
  // empty.
  if (auto it = topmost.find("/"); it != topmost.end()) {
    root_device = it->second->device_number;
    c.device = it->second->source;
  }
  drives.push_back(c);

  // In mount-point order (the map's order); one drive per device, preferring a mount of the
  // whole filesystem over a bind mount of a folder of it.
  std::map<std::string, const MountEntry*> by_device;
  std::vector<std::string> device_order;
  for (const auto& [point, m] : topmost) {
    // Every mount of the root filesystem is skipped, including bind mounts of its folders.
    if (point == "/" || m->device_number == root_device) continue;
    if (m->source.rfind("/dev/", 0) != 0 || IsImageFilesystem(m->fs_type)) continue;
    auto [it, added] = by_device.emplace(m->device_number, m);
    if (added) {
      device_order.push_back(m->device_number);
    } else if (it->second->root != "/" && m->root == "/") {
      it->second = m;
    }
  }
  std::vector<const MountEntry*> chosen;
  for (const std::string& device : device_order) chosen.push_back(by_device[device]);
  // Re-sorting is needed because a replacement can change a device's mount point away from the one
  // it was first seen by.
  std::sort(chosen.begin(), chosen.end(), [](const MountEntry* a, const MountEntry* b) {
    return a->mount_point < b->mount_point;
  });

  char next = 'D';
  for (const MountEntry* m : chosen) {
    // Only D: to Z: are given, 23 drives at most; further mounts are dropped.
    if (next > 'Z') break;
    DriveInfo drive;
    drive.letter = next++;
    drive.type = drive_type(*m);
    drive.native_root = m->mount_point;
    drive.needs_mount = true;
    drive.device = m->source;
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::vector<DriveInfo> DetectDrives(const std::vector<MountEntry>& mounts) {
  // Files bind-mounted into containers (/etc/hosts) are no drives.
  std::vector<MountEntry> folders;
  for (const MountEntry& m : mounts) {
    // Non-device sources such as tmpfs and the root mount pass untested; a /dev-sourced mount
    // stays only if its target is a folder now.
    bool candidate = m.source.rfind("/dev/", 0) == 0 && m.mount_point != "/";
    if (!candidate || IsFolder(m.mount_point)) folders.push_back(m);
  }
  return AssignDriveLetters(folders, MountDriveType);
}

}  // namespace tvx
