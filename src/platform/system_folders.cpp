/*
 * Decides whether a path lies in the system, temporary or home folders by comparing device and
 * inode numbers, not path text. FolderSet opens each listed folder once, keeping its identity and
 * resolved path. HoldsFolder then climbs from an open folder through ".." until it meets a kept
 * identity or the root. Place opens the entry's folder and file once and asks every question
 * through those same handles.
 */
#include "platform/system_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/fd.h"

namespace tvx {
namespace {

// Deeper than any real folder tree; a loop of ".." that never reaches the root ends here.
constexpr int kMaxDepth = 4096;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::optional<FolderObject> IdentityOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FolderObject{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::vector<std::string> SystemFolderNames(const std::string& system_root) {
  // An empty root becomes "/" and "/mnt/x" becomes "/mnt/x/", so each name is appended with
  // exactly one slash.
  const std::string base = system_root.ends_with('/') ? system_root : system_root + "/";
  std::vector<std::string> folders;
  for (std::string_view name :
       {"usr", "etc", "boot", "bin", "sbin", "opt", "snap", "var/lib/flatpak", "var/lib/snapd"}) {
    folders.push_back(base + std::string(name));
  }
  // Adds every root entry whose name begins with lib, files included; non-folders drop out when
  // FolderSet opens them with O_DIRECTORY. If the root cannot be listed, only the fixed names
  // remain.
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  while (dir) {
    dirent* item = readdir(dir.get());
    if (!item) break;
    std::string_view name = item->d_name;
    if (name.starts_with("lib")) folders.push_back(base + std::string(name));
  }
  return folders;
}

FolderSet::FolderSet(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // O_PATH lets fstat reach a folder without read permission. Without O_NOFOLLOW a link such as
    // /bin resolves to its target. A missing name or a non-folder is skipped.
    UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;
    std::optional<FolderObject> id = IdentityOf(fd.get());
    if (!id || std::find(ids_.begin(), ids_.end(), *id) != ids_.end()) continue;
    ids_.push_back(*id);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real)) texts_.emplace_back(real);
  }
}

bool FolderSet::HoldsFolder(int dir_fd) const {
  if (ids_.empty()) return false;
  // Works on a duplicate so that replacing current with each parent never closes the caller's
  // descriptor; an invalid dir_fd makes the duplicate fail and the loop not run.
  UniqueFd current(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    std::optional<FolderObject> id = IdentityOf(current.get());
    if (!id) return false;
    if (std::find(ids_.begin(), ids_.end(), *id) != ids_.end()) return true;
    UniqueFd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    // The root folder is its own parent.
    if (IdentityOf(parent.get()) == id) return false;
    current = std::move(parent);
  }
  return false;
}

std::optional<bool> FolderSet::HoldsEntry(const std::string& native_path) const {
  size_t slash = native_path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string folder = slash == 0 ? "/" : native_path.substr(0, slash);
  UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return HoldsFolder(fd.get());
}

bool FolderSet::HoldsByText(std::string_view native_path) const {
  return std::any_of(texts_.begin(), texts_.end(), [&](const std::string& folder) {
    // The separator test makes "/usr" hold "/usr/bin/ls" but not "/usrx/a", nor "/usr" itself.
    return native_path.size() > folder.size() && native_path.starts_with(folder) &&
           native_path[folder.size()] == '/';
  });
}

EntryPlacer::EntryPlacer(const std::string& system_root, const std::string& package_database)
    : system_(SystemFolderNames(system_root)), packages_(package_database) {
  std::vector<std::string> temporary = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') {
    temporary.emplace_back(tmpdir);
  }
  temporary_ = FolderSet(temporary);
  // A home of "/" is refused because every ".." walk reaches it, so for root every owned file
  // would count as its own.
  if (const char* home = std::getenv("HOME");
      home && *home == '/' && std::string_view(home) != "/") {
    home_ = FolderSet({home});
  }
}

EntryPlace EntryPlacer::Place(const std::string& native_path, int pid) {
  EntryPlace place;
  size_t slash = native_path.rfind('/');
  UniqueFd folder;
  if (slash != std::string::npos) {
    const std::string folder_path = slash == 0 ? "/" : native_path.substr(0, slash);
    folder.Reset(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  UniqueFd file;
  if (folder) file = OpenRegularForReadAt(folder.get(), native_path.substr(slash + 1));
  if (file && pid > 0) {
    // The program the process runs now, not a file put at its path since.
    struct stat running {};
    struct stat at_path {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // stat follows the /proc link to the file being executed. If its device or inode differs from
    // what now sits at the path, both handles are dropped and only the text check below applies.
    if (stat(exe.c_str(), &running) == 0 && fstat(file.get(), &at_path) == 0 &&
        (running.st_dev != at_path.st_dev || running.st_ino != at_path.st_ino)) {
      folder.Reset();
      file.Reset();
    }
  }
  // found stays false here, and only the path's text can still mark the entry as a system file.
  if (!folder) {
    place.system = system_.HoldsByText(native_path);
    return place;
  }
  place.found = true;
  place.system = system_.HoldsFolder(folder.get());
  place.temporary = temporary_.HoldsFolder(folder.get());
  if (!file) return place;
  struct stat st {};
  // Needs both ownership by the effective user and the owner-write bit: a file of uid 1000 with
  // mode 0444 is not the own file of uid 1000.
  if (fstat(file.get(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & S_IWUSR) != 0) {
    // Root owns the whole machine: only its home is its own.
    place.users_own = geteuid() != 0 || home_.HoldsFolder(folder.get());
  }
  place.package = packages_.Owner(native_path, file.get());
  return place;
}

bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace tvx
