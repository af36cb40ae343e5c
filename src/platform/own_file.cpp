/*
 * Decides whether a file beside the registry stores may be opened as the program's own, checking
 * its folder first and the file second. It also sets a file aside under a new name without
 * replacing anything already there.
 */
#include "platform/own_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvx {

OwnFileCheck CheckOwnFile(const std::string& native_path) {
  const size_t slash = native_path.rfind('/');
  if (native_path.empty() || native_path.front() != '/' || slash == std::string::npos) {
    return {OwnFileState::kUnsafe, native_path + " is not an absolute path"};
  }
  // "/x" has its slash at 0, so its folder is "/".
  const std::string folder = slash == 0 ? "/" : native_path.substr(0, slash);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    return {OwnFileState::kUnsafe, folder + ": " + std::strerror(errno)};
  }
  if (!S_ISDIR(st.st_mode)) return {OwnFileState::kUnsafe, folder + " is no folder"};
  // A root-owned folder is accepted as well as one of this user.
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return {OwnFileState::kUnsafe, folder + " belongs to another user"};
  }
  // The sticky bit does not help: another user could still place the file before us.
  if ((st.st_mode & 022) != 0) {
    return {OwnFileState::kUnsafe, folder + " may be written by other users"};
  }
  if (lstat(native_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {OwnFileState::kMissing, {}};
    return {OwnFileState::kUnsafe, native_path + ": " + std::strerror(errno)};
  }
  if (S_ISLNK(st.st_mode)) return {OwnFileState::kUnsafe, native_path + " is a link"};
  if (!S_ISREG(st.st_mode)) return {OwnFileState::kUnsafe, native_path + " is no regular file"};
  if (st.st_uid != geteuid()) {
    return {OwnFileState::kUnsafe, native_path + " belongs to another user"};
  }
  // A second hard link would leave the same file reachable through a name in another folder.
  if (st.st_nlink != 1) return {OwnFileState::kUnsafe, native_path + " has more than one name"};
  // Open bits are dropped rather than refused, so 0644 becomes 0600; only a failing chmod makes
  // the file unsafe.
  if ((st.st_mode & 077) != 0 && chmod(native_path.c_str(), 0600) != 0) {
    return {OwnFileState::kUnsafe, native_path + " is open to other users"};
  }
  return {OwnFileState::kOurs, {}};
}

bool SetAsideFile(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting `to`.
  return syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
         0;
}

}  // namespace tvx
