// The folders of the system itself (/usr, /etc, ...) known by their identity (device and inode)
// rather than by their names, and whether a file lies in one of them: so that a link, a second
// name (/bin -> /usr/bin) or a bind mount of one of them is recognised as what it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/package_files.h"

namespace tvx {

struct FolderObject {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderObject&) const = default;
};

// The folders the cleaning treats as read-only, relative to the system root: usr, etc, boot,
// bin, sbin, every lib*, opt, snap, var/lib/flatpak, var/lib/snapd.
std::vector<std::string> SystemFolderNames(const std::string& system_root);

class FolderSet {
 public:
  FolderSet() = default;
  // Opens each of `folders` (absolute; links followed, so a link stands for its folder) and
  // keeps its identity; one that is not there is left out.
  explicit FolderSet(const std::vector<std::string>& folders);

  // True when the open folder `dir_fd` is one of the set or lies below one: decided by walking
  // up through "..", which crosses bind mounts and links as the kernel placed them.
  bool HoldsFolder(int dir_fd) const;
  // Whether the entry at `native_path` lies in one of the folders (the folder part opened as
  // the kernel would; the last name is never followed). nullopt when the folder part cannot be
  // opened (the entry cannot be placed).
  std::optional<bool> HoldsEntry(const std::string& native_path) const;
  // The same decision for a path that can no longer be opened (a running program that was
  // deleted): by its text, as a last resort that can only add protection.
  bool HoldsByText(std::string_view native_path) const;

  bool empty() const { return ids_.empty(); }

 private:
  std::vector<FolderObject> ids_;
  std::vector<std::string> texts_;
};

// Where a file or a running program lies, as the cleaning's rules ask it.
struct EntryPlace {
  bool found = false;      // its folder could be opened (else it cannot be placed)
  bool system = false;     // below one of the system folders
  bool temporary = false;  // below a temporary folder (/tmp, /var/tmp, /dev/shm, $TMPDIR)
  bool users_own = false;  // a file the running user owns and may write (root: below its home)
  std::optional<PackageFile> package;  // the package that lists it
};

// Places entries on this machine: made once per run (the package record is read on first need).
class EntryPlacer {
 public:
  EntryPlacer(const std::string& system_root, const std::string& package_database);

  // The entry at `native_path`. With `pid`, the path is that running process's program: when the
  // file there is no longer the one the process runs, only the path's text places it.
  EntryPlace Place(const std::string& native_path, int pid = 0);
  std::optional<PackageFile> PackageOf(const std::string& native_path) {
    return packages_.OwnerOfPath(native_path);
  }

 private:
  FolderSet system_;
  FolderSet temporary_;
  FolderSet home_;
  PackageFiles packages_;
};

// True when this program runs as root.
bool RunningAsRoot();

}  // namespace tvx
