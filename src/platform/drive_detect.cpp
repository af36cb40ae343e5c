#include "platform/drive_detect.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/fd.h"

namespace tvx {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

constexpr size_t kMountTableLimit = 16 * 1024 * 1024;

// Read-only images of packaged applications (snaps), never a drive of the user.
bool IsImageFilesystem(std::string_view fs_type) {
  return fs_type == "squashfs" || fs_type == "erofs";
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

// The kernel writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal && value > 0 && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string ReadSysfsValue(const std::string& path) {
  std::string value = ReadFileContent(path, 256).value_or("");
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

int DiskDriveType(const std::string& sysfs_path, int depth) {
  std::string disk = sysfs_path;
  if (FileExists(sysfs_path + "/partition")) disk = disk.substr(0, disk.rfind('/'));
  std::string name = disk.substr(disk.rfind('/') + 1);
  if (name.rfind("sr", 0) == 0) return DRIVE_CDROM;
  if (ReadSysfsValue(disk + "/removable") == "1") return DRIVE_REMOVABLE;
  if (disk.find("/usb") != std::string::npos) return DRIVE_REMOVABLE;
  // Card readers on the PCI bus report their SD cards as not removable.
  if (name.rfind("mmcblk", 0) == 0 && ReadSysfsValue(disk + "/device/type") == "SD") {
    return DRIVE_REMOVABLE;
  }
  // An encrypted or mapped volume takes the type of the disk beneath it.
  if (depth < 4 && name.rfind("dm-", 0) == 0) {
    std::string slaves = disk + "/slaves";
    std::unique_ptr<DIR, DirCloser> dir(opendir(slaves.c_str()));
    if (dir) {
      while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        std::string below = RealPath(slaves + "/" + entry->d_name);
        if (!below.empty()) return DiskDriveType(below, depth + 1);
      }
    }
  }
  return DRIVE_FIXED;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string_view> fields = SplitFields(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 7 || separator == fields.end() || separator - fields.begin() < 6 ||
        fields.end() - separator < 3) {
      continue;
    }
    MountEntry entry;
    entry.device_number = std::string(fields[2]);
    entry.root = Unescape(fields[3]);
    entry.mount_point = Unescape(fields[4]);
    entry.fs_type = std::string(separator[1]);
    entry.source = Unescape(separator[2]);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::vector<MountEntry> ReadMountTable() {
  std::optional<std::string> text = ReadFileContent("/proc/self/mountinfo", kMountTableLimit);
  if (!text) return {};
  return ParseMountInfo(*text);
}

bool IsMountPoint(const std::vector<MountEntry>& mounts, const std::string& folder) {
  std::string real = RealPath(folder);
  if (real.empty()) return false;
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const MountEntry& m) { return m.mount_point == real; });
}

int BlockDeviceDriveType(std::string_view device_number) {
  std::string path = RealPath("/sys/dev/block/" + std::string(device_number));
  if (path.empty()) return DRIVE_FIXED;
  return DiskDriveType(path, 0);
}

std::vector<DriveInfo> AssignDriveLetters(const std::vector<MountEntry>& mounts,
                                          const std::function<int(const MountEntry&)>& drive_type) {
  // A later mount on the same folder hides the earlier one.
  std::map<std::string, const MountEntry*> topmost;
  for (const MountEntry& m : mounts) topmost[m.mount_point] = &m;

  std::vector<DriveInfo> drives;
  DriveInfo c;
  c.letter = 'C';
  c.type = DRIVE_FIXED;
  c.native_root = "/";
  std::string root_device;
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
  std::sort(chosen.begin(), chosen.end(), [](const MountEntry* a, const MountEntry* b) {
    return a->mount_point < b->mount_point;
  });

  char next = 'D';
  for (const MountEntry* m : chosen) {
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
    bool candidate = m.source.rfind("/dev/", 0) == 0 && m.mount_point != "/";
    if (!candidate || IsFolder(m.mount_point)) folders.push_back(m);
  }
  return AssignDriveLetters(folders, [](const MountEntry& m) {
    std::string_view source = m.source;
    if (source.rfind("/dev/sr", 0) == 0) return DRIVE_CDROM;
    return BlockDeviceDriveType(m.device_number);
  });
}

}  // namespace tvx
