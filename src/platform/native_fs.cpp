/*
 * Thin wrappers over POSIX and Linux calls for native paths. Most report failure as false, nullopt
 * or an empty text and leave errno for the caller; the folder checks throw tvx::Error instead.
 * Entry kinds come from lstat through KindOfMode, so a link is reported as itself, and the file
 * and folder tests build on NativeEntryKind. Listing goes through ReadFolderNames on a descriptor,
 * which ListNativeFolder and the case-blind lookup use. EnsurePrivateFolder builds on
 * EnsureRealFolder, and both report through ThrowNotSafe and ModeText.
 */
#include "platform/native_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fd.h"

namespace tvx {

EntryKind KindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

std::optional<EntryKind> NativeEntryKind(const std::string& native_path) {
  struct stat st {};
  if (lstat(native_path.c_str(), &st) != 0) return std::nullopt;
  return KindOfMode(st.st_mode);
}

std::optional<std::vector<std::string>> ReadFolderNames(int dir_fd) {
  // Reading through a fresh descriptor of the same folder leaves the caller's dir_fd open after
  // closedir, and starts the listing at the beginning whatever that descriptor has already read.
  int copy = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, so errno is cleared before each call and
  // only errno tells the two apart.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  int error = errno;
  closedir(dir);
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return names;
}

std::optional<std::vector<std::string>> ListNativeFolder(const std::string& native_folder) {
  // The folder is opened as the system finds it, as reads of the files in it are.
  UniqueFd folder(open(native_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  return ReadFolderNames(folder.get());
}

std::optional<std::string> FindNativeEntryNoCase(const std::string& folder, std::string_view name) {
  std::string exact = folder + std::string(name);
  // lstat-based, so an exact name that is a link, even a dangling one, is taken as it stands.
  if (NativeEntryKind(exact)) return exact;
  // A folder that cannot be listed has no other spelling to offer.
  if (auto names = ListNativeFolder(folder)) {
    for (const std::string& entry : *names) {
      if (EqualsNoCase(entry, name)) return folder + entry;
    }
  }
  return std::nullopt;
}

bool CreateNativeFolders(const std::string& native_folder, unsigned mode) {
  std::string folder = native_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (NativeEntryKind(folder) == EntryKind::kDirectory) return true;
  // Each prefix is made in turn: "/a/b" tries "/a", then "/a/b" (end is npos, so substr takes the
  // whole text), and starting the search at 1 skips the leading '/'. A prefix that already exists
  // (EEXIST, even as a file) is passed over, and the check below decides.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string prefix = folder.substr(0, end);
    if (mkdir(prefix.c_str(), mode) == 0) {
      chmod(prefix.c_str(), mode);  // whatever the umask
    } else if (errno != EEXIST) {
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (NativeEntryKind(folder) == EntryKind::kDirectory) return true;
  errno = ENOTDIR;
  return false;
}

FolderOwnership EnsureRealFolder(const std::string& folder, std::string_view what) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error("cannot create " + std::string(what) + " " + folder + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat rather than stat, so a link standing at folder is reported as a link instead of being
  // followed.
  if (lstat(folder.c_str(), &st) != 0) {
    throw Error("cannot use " + std::string(what) + " " + folder + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) ThrowNotSafe(what, folder, "it is a link");
  if (!S_ISDIR(st.st_mode)) ThrowNotSafe(what, folder, "it is not a folder");
  // The mode keeps the setuid, setgid and sticky bits as well as the permission bits.
  return {st.st_uid, st.st_mode & 07777};
}

void EnsurePrivateFolder(const std::string& folder, std::string_view what) {
  FolderOwnership ownership = EnsureRealFolder(folder, what);
  if (ownership.owner != geteuid()) ThrowNotSafe(what, folder, "it belongs to another user");
  // Any group or other bit counts: 0750 leaves 0050 and is reported as "mode 0750".
  if (ownership.mode & 077) {
    ThrowNotSafe(what, folder, "other users may use it (mode " + ModeText(ownership.mode) + ")");
  }
}

void ThrowNotSafe(std::string_view what, const std::string& folder, const std::string& why) {
  throw Error(std::string(what) + " " + folder + " is not safe: " + why);
}

std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", mode & 07777);
  return text;
}

bool SetNativeMode(const std::string& native_path, unsigned mode) {
  // Opened without following, so a link put in its place gets nothing changed behind it.
  UniqueFd entry(open(native_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return false;
  struct stat st {};
  if (fstat(entry.get(), &st) != 0) return false;
  // With O_NOFOLLOW, an O_PATH open of a link opens the link itself instead of failing, so the
  // link has to be refused here.
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  // chmod through the /proc/self/fd name reaches the inode held open, not whatever stands at
  // native_path by now.
  return chmod(("/proc/self/fd/" + std::to_string(entry.get())).c_str(), mode) == 0;
}

bool RemoveNativeFile(const std::string& native_path) { return unlink(native_path.c_str()) == 0; }

std::optional<uint64_t> OpenFileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

void AdviseSequentialRead(int fd) { posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

std::string AbsoluteNativePath(const std::string& path) {
  std::filesystem::path native(path);
  if (native.is_relative()) {
    std::string current = CurrentNativeFolder();
    if (current.empty()) return "";
    native = std::filesystem::path(current) / native;
  }
  // Lexical only: "/x/link/.." becomes "/x" without looking at where link points.
  return native.lexically_normal().string();
}

bool RenameNativeEntry(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool ExchangeNativeEntries(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

std::string CurrentNativeFolder() {
  std::string buffer(4096, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    // The buffer doubles from 4096 while getcwd reports ERANGE; once a 2 MiB try fails, it gives
    // up with "".
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
  // Trims the unused NULs behind the path.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string ExecutablePath() { return ReadLink("/proc/self/exe"); }

bool IsRunnableNativeFile(const std::string& native_path) {
  // access checks against the real user and group ids, not the effective ones.
  return IsNativeFile(native_path) && ::access(native_path.c_str(), X_OK) == 0;
}

bool IsNativeFile(const std::string& native_path) {
  return NativeEntryKind(native_path) == EntryKind::kRegular;
}

bool IsNativeFolder(const std::string& native_path) {
  return NativeEntryKind(native_path) == EntryKind::kDirectory;
}

}  // namespace tvx
