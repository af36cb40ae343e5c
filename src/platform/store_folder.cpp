/*
 * Native Linux steps behind the program's private folders and the quarantine's handling of drive
 * files. Folders are opened by descriptor and checked for owner and mode, and the store files
 * inside are then reached only relative to that descriptor, with links never followed. Durable
 * writes go through a temporary name, fsync and rename. TakeEntryAt records an entry's identity
 * and opens it, refusing a file swapped between the look and the open, while CreateNewFileAt,
 * CreateNewLinkAt and SetRestoredModeAndOwner put an entry back without replacing anything.
 */
#include "platform/store_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/error.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {
namespace {

std::string ErrorText(int errnum) { return std::strerror(errnum); }

// Creates one folder level with mode 0700 (an existing one stays).
void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error("Cannot create the folder " + path + ": " + ErrorText(errno));
  }
}

// The bytes a file really holds: its size, but no more than its blocks.
uint64_t HeldBytes(const struct stat& st) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t blocks = static_cast<uint64_t>(st.st_blocks) * 512;
  // A sparse file of size 10000 with 8 blocks of 512 bytes holds 4096; a file with more blocks
  // than bytes holds its size.
  return size < blocks ? size : blocks;
}

}  // namespace

UniqueFd OpenPrivateFolder(const std::string& native_path) {
  if (native_path.empty() || native_path.front() != '/') {
    throw Error("The folder '" + native_path + "' is not an absolute path");
  }
  // The path is split at slashes and each prefix created in turn: "/a//b/" makes "/a" then "/a/b";
  // repeated slashes are skipped, and a trailing one ends the loop through end == 0.
  std::string built;
  std::string_view rest(native_path);
  while (!rest.empty()) {
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    size_t end = std::min(rest.find('/'), rest.size());
    if (end == 0) break;
    built += "/" + std::string(rest.substr(0, end));
    rest.remove_prefix(end);
    MakeFolder(built);
  }
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_DIRECTORY
  // when it is not a folder.
  UniqueFd fd(open(native_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw Error("Cannot open the folder " + native_path + ": " + ErrorText(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    throw Error("Cannot read the folder " + native_path + ": " + ErrorText(errno));
  }
  // Only the effective user's own folder is accepted; one of another user is never repaired.
  if (st.st_uid != geteuid()) {
    throw Error("The folder " + native_path + " belongs to another user");
  }
  // Ours but open to others (made by hand, or by an old umask): closed again.
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) {
    throw Error("The folder " + native_path + " is open to other users");
  }
  return fd;
}

UniqueFd OpenOwnedFolder(const std::string& native_path) {
  UniqueFd fd(open(native_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A failed open returns the invalid descriptor with open's errno left as it is.
  if (!fd) return fd;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return UniqueFd();
  // Ours but writable by others (made under a loose umask): closed to their writes again.
  if (st.st_uid != geteuid() ||
      ((st.st_mode & 022) != 0 && fchmod(fd.get(), st.st_mode & 07755) != 0)) {
    errno = EPERM;
    return UniqueFd();
  }
  return fd;
}

bool IsOwnStoreFile(int dir_fd, const std::string& name) {
  struct stat st {};
  // A missing name counts as acceptable, since a file may still be created there.
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  // A link count above one means the same file is also reachable under another name.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return false;
  if ((st.st_mode & 077) == 0) return true;
  UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // The mode is changed through the opened descriptor rather than by name.
  return fd && fchmod(fd.get(), 0600) == 0;
}

std::optional<std::string> ReadOrMakeSecret(int dir_fd, const std::string& name, size_t size) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The file must pass the same tests as IsOwnStoreFile, already closed to others, and hold
    // exactly `size` bytes; a short read also falls through to removal.
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
        (st.st_mode & 077) == 0 && static_cast<uint64_t>(st.st_size) == size) {
      std::optional<std::string> secret = ReadStoreFile(dir_fd, name, size);
      if (secret && secret->size() == size) return secret;
    }
    // Anything else in its place was not made here: it is no secret of ours.
    if (unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      return std::nullopt;
    }
  }
  std::string secret(size, '\0');
  // A short count from getrandom counts as failure, so a partly random secret is never written.
  if (getrandom(secret.data(), size, 0) != static_cast<ssize_t>(size)) return std::nullopt;
  if (!WriteStoreFileDurably(dir_fd, name, secret)) return std::nullopt;
  return secret;
}

std::optional<StoreEntry> StatStoreFile(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return StoreEntry{static_cast<uint64_t>(st.st_size), HeldBytes(st), st.st_mtim.tv_sec};
}

UniqueFd CreateStoreFile(int dir_fd, const std::string& name) {
  // O_EXCL with O_CREAT fails with EEXIST when any entry stands there, a dangling link included.
  return UniqueFd(
      openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

UniqueFd OpenStoreFile(int dir_fd, const std::string& name) {
  return OpenRegularForReadAt(dir_fd, name);
}

UniqueFd OpenStoreFileForAppend(int dir_fd, const std::string& name) {
  UniqueFd fd(openat(dir_fd, name.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat st {};
  if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

std::optional<std::string> ReadStoreFile(int dir_fd, const std::string& name, size_t limit) {
  UniqueFd fd = OpenStoreFile(dir_fd, name);
  if (!fd) return std::nullopt;
  struct stat st {};
  // The size is taken from the opened descriptor, so the limit is judged on the file actually
  // read.
  if (fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string content(static_cast<size_t>(st.st_size), '\0');
  int64_t got = ReadFully(fd.get(), content.data(), content.size());
  if (got < 0) return std::nullopt;
  // A file that shrank after fstat yields only the bytes ReadFully returned.
  content.resize(static_cast<size_t>(got));
  return content;
}

bool WriteStoreFileDurably(int dir_fd, const std::string& name, std::string_view content) {
  const std::string temp = name + ".tmp";
  unlinkat(dir_fd, temp.c_str(), 0);  // a leftover of a write that was cut short
  UniqueFd fd = CreateStoreFile(dir_fd, temp);
  if (!fd) return false;
  // The file is synced before the rename so the name never points at unwritten data; the folder is
  // synced after it so the rename itself lasts.
  if (!WriteFully(fd.get(), content.data(), content.size()) || fsync(fd.get()) != 0 ||
      renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    // errno is saved around the cleanup unlink so the caller sees the first failure.
    int saved = errno;
    unlinkat(dir_fd, temp.c_str(), 0);
    errno = saved;
    return false;
  }
  return fsync(dir_fd) == 0;
}

bool RenameStoreFile(int dir_fd, const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing `to`; renameat2 is
  // reached through syscall.
  return syscall(SYS_renameat2, dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RemoveStoreFile(int dir_fd, const std::string& name) {
  // A name that is already gone counts as removed.
  return unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool SyncFile(int fd) { return fsync(fd) == 0; }

bool SyncFileSystem(int fd) { return syncfs(fd) == 0; }

bool RunsAsRoot() { return geteuid() == 0; }

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::optional<TakenEntry> TakeEntry(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return std::nullopt;
  return TakeEntryAt(*place);
}

std::optional<TakenEntry> TakeEntryAt(const FilePlace& place_ref) {
  const FilePlace* place = &place_ref;
  struct stat st {};
  // A place that names its folder itself is no entry to take; st describes the entry without
  // following it, as the S_ISLNK test below relies on.
  if (place->names_folder_itself() || !place->Stat(&st)) return std::nullopt;
  TakenEntry entry;
  // 07777 keeps the permission, set-id and sticky bits and drops the file type.
  entry.mode = st.st_mode & 07777;
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  struct stat folder {};
  // The holding folder's device and inode are kept so the entry's location can be recognised
  // later.
  if (fstat(place->dir_fd(), &folder) != 0) return std::nullopt;
  entry.folder_device = folder.st_dev;
  entry.folder_inode = folder.st_ino;
  if (S_ISLNK(st.st_mode)) {
    // readlinkat writes no terminating NUL; the returned length sets the target's size.
    std::string target(4096, '\0');
    ssize_t length =
        readlinkat(place->dir_fd(), place->name().c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    target.resize(static_cast<size_t>(length));
    entry.is_link = true;
    entry.size = target.size();
    entry.link_target = std::move(target);
    return entry;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  entry.fd = OpenRegularForReadAt(place->dir_fd(), place->name());
  struct stat opened {};
  if (!entry.fd || fstat(entry.fd.get(), &opened) != 0) return std::nullopt;
  // Swapped between the look and the open: not the file that was judged.
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    errno = ESTALE;
    return std::nullopt;
  }
  entry.size = static_cast<uint64_t>(opened.st_size);
  entry.held = HeldBytes(opened);
  entry.attributes = AttributesOfEntry(place->dir_fd(), place->name(), st);
  // When the attribute word cannot be read, 0 is kept instead.
  if (entry.attributes == INVALID_FILE_ATTRIBUTES) entry.attributes = 0;
  return entry;
}

std::string VolumeId(const DriveInfo& drive) {
  if (!drive.device.empty()) {
    std::error_code error;
    const std::filesystem::path by_uuid = "/dev/disk/by-uuid";
    // Each link under /dev/disk/by-uuid is compared with the drive's device by equivalent; errors
    // are ignored and simply lead to the fallback below.
    for (const auto& link : std::filesystem::directory_iterator(by_uuid, error)) {
      std::error_code ignored;
      if (std::filesystem::equivalent(link.path(), drive.device, ignored)) {
        return "uuid:" + link.path().filename().string();
      }
    }
  }
  // For example, letter D with native root /srv/d gives "drive:D:/srv/d".
  return std::string("drive:") + drive.letter + ":" + drive.native_root;
}

UniqueFd CreateNewFile(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return UniqueFd();
  return CreateNewFileAt(*place);
}

UniqueFd CreateNewFileAt(const FilePlace& place) {
  // The folder itself already stands at that path, so this fails as an existing entry would.
  if (place.names_folder_itself()) {
    errno = EEXIST;
    return UniqueFd();
  }
  return CreateStoreFile(place.dir_fd(), place.name());
}

bool CreateNewLink(const Machine& machine, std::string_view path, const std::string& target) {
  auto place = FilePlace::Open(machine, path);
  return place && CreateNewLinkAt(*place, target);
}

bool CreateNewLinkAt(const FilePlace& place, const std::string& target) {
  if (place.names_folder_itself()) {
    errno = EEXIST;
    return false;
  }
  return symlinkat(target.c_str(), place.dir_fd(), place.name().c_str()) == 0;
}

std::optional<uint32_t> FolderOwner(const FilePlace& place) {
  struct stat st {};
  if (fstat(place.dir_fd(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

bool SetRestoredModeAndOwner(int fd, uint32_t mode, const std::optional<FileOwner>& owner) {
  // The owner first: chown clears set-id bits, and none are given back.
  if (owner && RunsAsRoot() && fchown(fd, owner->uid, owner->gid) != 0) return false;
  // Masking with 0777 drops set-user-ID, set-group-ID and sticky.
  return fchmod(fd, mode & 0777) == 0;
}

}  // namespace tvx
