/*
 * Carries out file operations on a Machine's paths against the native filesystem, each through a
 * FilePlace: an open descriptor of the entry's parent folder plus the entry's last name.
 * FilePlace::Open resolves a path through the Machine; for a drive rooted anywhere but "/", the
 * parent is reached beneath the drive root with openat2, or with a component-by-component walk
 * where openat2 is refused, so no lookup climbs out of the drive. The public functions then act
 * with the *at system calls on that descriptor and name, whole writes and copies go to a TempFile
 * renamed into place, and recursive removal does not cross into another mount.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/attributes.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// Deeper trees than this are left alone by RemoveTree: each level holds a descriptor.
constexpr int kMaxTreeDepth = 128;

// The raw system call: the descriptor, or -1 with errno set.
long OpenAt2(int dir_fd, const char* path, uint64_t flags, uint64_t resolve) {
  struct open_how how {};
  how.flags = flags;
  how.resolve = resolve;
  return syscall(SYS_openat2, dir_fd, path, &how, sizeof(how));
}

// Without openat2 (old kernels, strict seccomp profiles): one component at a time, no links at
// all, ".." never above the root.
UniqueFd OpenFolderStepwise(int root_fd, std::string_view relative, int flags) {
  // The stack holds one descriptor per folder entered, so '..' returns to the folder the walk came
  // from; with only the root left, '..' fails with EXDEV.
  std::vector<UniqueFd> stack;
  stack.emplace_back(openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!stack.back()) return UniqueFd();
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    std::string part(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    // Empty parts from doubled slashes and '.' leave the walk where it is: "a//./b" enters a, then
    // b.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.size() == 1) {
        errno = EXDEV;
        return UniqueFd();
      }
      stack.pop_back();
      continue;
    }
    UniqueFd next(
        openat(stack.back().get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return UniqueFd();
    stack.push_back(std::move(next));
  }
  // An O_PATH caller takes the walked descriptor as it is; other flags reopen the same folder
  // through "." with the access they ask for.
  if (flags == O_PATH) return std::move(stack.back());
  return UniqueFd(openat(stack.back().get(), ".", flags | O_DIRECTORY | O_CLOEXEC));
}

// Opens the folder `relative` below the root without leaving it; links inside the drive are
// followed only while they stay inside.
UniqueFd OpenFolderBeneath(int root_fd, const std::string& relative, int flags = O_PATH,
                           uint64_t extra_resolve = 0) {
  // An empty relative path names the root folder itself.
  const char* path = relative.empty() ? "." : relative.c_str();
  for (int attempt = 0; attempt < 16; ++attempt) {
    long fd = OpenAt2(root_fd, path, static_cast<uint64_t>(flags) | O_DIRECTORY | O_CLOEXEC,
                      RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | extra_resolve);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN is retried, 16 attempts in all; after that the open fails with errno still EAGAIN.
    if (errno == EAGAIN) continue;  // a rename raced the lookup
    // A path longer than the system takes in one call is walked one folder at a time.
    if (errno == ENOSYS || errno == EPERM || errno == ENAMETOOLONG) {
      return OpenFolderStepwise(root_fd, relative, flags);
    }
    return UniqueFd();
  }
  return UniqueFd();
}

// Drops trailing slashes, then splits at the last one: "a/b/" gives ("a", "b"), "b" gives ("",
// "b"), "/x" gives ("", "x") and "/" gives ("", "").
std::pair<std::string, std::string> SplitLast(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Names that mean the folder itself rather than an entry in it; the operations that write, rename
// or remove an entry refuse these.
bool NamesFolderItself(const std::string& name) {
  return name.empty() || name == "." || name == "..";
}

// A new file with a unique name in an open folder; removed again unless renamed into place.
class TempFile {
 public:
  explicit TempFile(int dir_fd) : dir_fd_(dir_fd) {
    // A name clash (EEXIST) draws a new name, up to 16 tries; any other open error stops at once,
    // and a failed constructor leaves name_ empty so the destructor removes nothing.
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
      unsigned char random[8] = {};
      // Without random bytes the name comes from the process id and the attempt number, so each
      // retry still tries a different name.
      if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
        uint64_t fallback = static_cast<uint64_t>(getpid()) * 1000003u + attempt;
        std::memcpy(random, &fallback, sizeof(random));
      }
      static const char kHex[] = "0123456789abcdef";
      name_ = ".tvx-";
      for (unsigned char byte : random) {
        name_ += kHex[byte >> 4];
        name_ += kHex[byte & 15];
      }
      fd_.Reset(
          openat(dir_fd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) name_.clear();
  }
  ~TempFile() {
    if (!name_.empty() && !placed_) unlinkat(dir_fd_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // fsync, close and rename over `target` in the same folder.
  bool PlaceAs(const std::string& target, bool replace_existing) {
    // The data reaches the disk before the rename publishes it; if anything here fails, placed_
    // stays false and the destructor removes the temporary name.
    if (fsync(fd_.get()) != 0 || close(fd_.Release()) != 0) return false;
    int result = renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(),
                           replace_existing ? 0 : RENAME_NOREPLACE);
    // When RENAME_NOREPLACE is refused with EINVAL, a look with fstatat precedes a plain renameat;
    // an existing target, a link included, gives EEXIST.
    if (result != 0 && !replace_existing && errno == EINVAL) {
      // File systems without RENAME_NOREPLACE (FUSE drivers): look, then rename.
      struct stat st {};
      if (fstatat(dir_fd_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
      }
      result = renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str());
    }
    if (result != 0) return false;
    placed_ = true;
    return true;
  }

 private:
  int dir_fd_;
  std::string name_;
  UniqueFd fd_;
  bool placed_ = false;
};

// The same loop as ReadFileContent on a descriptor already opened: with limit 100000, 65536 bytes
// are asked for first, then 34464.
std::optional<std::string> ReadAll(int fd, size_t limit) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  std::string content;
  auto expected = static_cast<size_t>(st.st_size);
  content.reserve(expected < limit ? expected : limit);
  char buffer[65536];
  while (content.size() < limit) {
    size_t want = std::min(sizeof(buffer), limit - content.size());
    int64_t n = ReadFully(fd, buffer, want);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

bool CopyData(int in, int out) {
  bool first = true;
  while (true) {
    // Lets the kernel copy up to 1 GiB a call, advancing both descriptors' offsets, until it
    // returns 0 at end of input.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) {
      first = false;
      continue;
    }
    if (errno == EINTR) continue;
    // Only a refusal on the very first call switches to the buffered copy, whose reads and writes
    // start at offsets still where they began; once bytes have moved, any error fails the whole
    // copy.
    if (!first || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) {
      return false;
    }
    break;  // no in-kernel copy here: copy through a buffer
  }
  char buffer[65536];
  while (true) {
    int64_t n = ReadFully(in, buffer, sizeof(buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteFully(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// Opens a subfolder for reading when it is a real folder on the same mount.
UniqueFd OpenSubfolderOnSameMount(int dir_fd, const std::string& name) {
  // The kernel refuses a link (RESOLVE_NO_SYMLINKS) and a mount crossing (RESOLVE_NO_XDEV) in one
  // step; only where openat2 is unavailable is the same checked by hand below.
  long fd = OpenAt2(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                    RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM) return UniqueFd();
  UniqueFd sub(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat outer {
  }, inner{};
  if (!sub || fstat(dir_fd, &outer) != 0 || fstat(sub.get(), &inner) != 0) return UniqueFd();
  // A different st_dev for the folder and the opened subfolder means another filesystem is mounted
  // there; it gets EXDEV and is left alone.
  if (outer.st_dev != inner.st_dev) {
    errno = EXDEV;
    return UniqueFd();
  }
  return sub;
}

bool ClearFolder(int dir_fd, int depth) {
  // Each level keeps its folder descriptor open while its subtree is cleared, so depth is bounded;
  // a deeper tree fails with ELOOP.
  if (depth > kMaxTreeDepth) {
    errno = ELOOP;
    return false;
  }
  auto names = ReadFolderNames(dir_fd);
  if (!names) return false;
  bool all_gone = true;
  for (const std::string& name : *names) {
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished after the listing counts as removed.
      if (errno != ENOENT) all_gone = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub = OpenSubfolderOnSameMount(dir_fd, name);
      // A subfolder that cannot be entered or emptied stays, and the other entries are still
      // tried; the result is then false.
      if (!sub || !ClearFolder(sub.get(), depth + 1)) {
        all_gone = false;
        continue;
      }
      // The subfolder's descriptor is closed before the folder itself is removed.
      sub.Reset();
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) all_gone = false;
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      all_gone = false;
    }
  }
  return all_gone;
}

}  // namespace

std::optional<FilePlace> FilePlace::Open(const Machine& machine, std::string_view path) {
  auto resolved = machine.Resolve(path);
  if (!resolved) {
    errno = ENOENT;
    return std::nullopt;
  }
  // A drive whose folder is "/" (C: of a detected machine) has no outside to guard, and its
  // absolute links (/var/run -> /run) must resolve as the system resolves them.
  if (!resolved->drive || resolved->drive->native_root == "/") return Native(resolved->native);
  // The drive root is opened as an O_PATH handle that only anchors the lookups beneath it.
  UniqueFd root(open(resolved->drive->native_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  return Beneath(root.get(), resolved->relative, resolved->native);
}

std::optional<FilePlace> FilePlace::Beneath(int root_fd, std::string_view relative,
                                            std::string native_path) {
  // A path naming a folder itself ("" or ending in "." or "..") opens that whole folder and uses
  // "." as the name; otherwise the parent folder is opened and the last name kept.
  auto [folder, name] = SplitLast(std::string(relative));
  UniqueFd dir = NamesFolderItself(name) ? OpenFolderBeneath(root_fd, std::string(relative))
                                         : OpenFolderBeneath(root_fd, folder);
  if (!dir) return std::nullopt;
  if (NamesFolderItself(name)) name = ".";
  return FilePlace(std::move(dir), std::move(name), std::move(native_path));
}

std::optional<FilePlace> FilePlace::Native(std::string_view native_path) {
  if (native_path.empty() || native_path.front() != '/') {
    errno = ENOENT;
    return std::nullopt;
  }
  auto [folder, name] = SplitLast(std::string(native_path));
  // A path directly under "/", such as "/x", splits to an empty folder, which means "/".
  if (folder.empty()) folder = "/";
  UniqueFd dir;
  if (NamesFolderItself(name)) {
    dir.Reset(open(std::string(native_path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    name = ".";
  } else {
    dir.Reset(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir) return std::nullopt;
  return FilePlace(std::move(dir), std::move(name), std::string(native_path));
}

std::optional<FileIdentity> IdentityInFolder(int folder_fd, uint64_t inode) {
  struct stat folder {};
  if (fstat(folder_fd, &folder) != 0) return std::nullopt;
  // Records the folder's device and inode next to the entry's inode, the identity Judged later
  // compares.
  return FileIdentity{folder.st_dev, inode, folder.st_ino};
}

std::optional<FilePlace> FilePlace::WithoutLinks(const Machine& machine,
                                                 std::string_view native_path) {
  std::optional<ResolvedPath> resolved = machine.Resolve(native_path);
  if (!resolved || !native_path.starts_with('/')) {
    errno = ENOENT;
    return std::nullopt;
  }
  // With no drive or a drive rooted at "/", the whole native path is walked from "/" with its
  // leading slash dropped.
  std::string root = "/";
  std::string relative = std::string(native_path.substr(1));
  if (resolved->drive && resolved->drive->native_root != "/") {
    root = resolved->drive->native_root;
    relative = resolved->relative;
  }
  auto [folder, name] = SplitLast(relative);
  if (NamesFolderItself(name)) {
    errno = EISDIR;
    return std::nullopt;
  }
  UniqueFd root_fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::nullopt;
  // RESOLVE_NO_SYMLINKS refuses a link in any folder of the path, not only one leading outside the
  // drive; the last name itself is looked at later without following it.
  UniqueFd dir = OpenFolderBeneath(root_fd.get(), folder, O_PATH, RESOLVE_NO_SYMLINKS);
  if (!dir) return std::nullopt;
  return FilePlace(std::move(dir), std::move(name), std::string(native_path));
}

std::optional<FilePlace> FilePlace::Judged(const Machine& machine, std::string_view native_path,
                                           const FileIdentity& judged) {
  std::optional<FilePlace> place = WithoutLinks(machine, native_path);
  if (!place) return std::nullopt;
  struct stat folder_st {};
  struct stat entry_st {};
  if (fstat(place->dir_fd(), &folder_st) != 0 || !place->Stat(&entry_st)) return std::nullopt;
  // Folder and entry must both still have the recorded device and inodes, else ESTALE: a folder or
  // file swapped since the identity was taken is not acted on.
  if (folder_st.st_dev != judged.device || folder_st.st_ino != judged.folder_inode ||
      entry_st.st_dev != judged.device || entry_st.st_ino != judged.inode) {
    errno = ESTALE;
    return std::nullopt;
  }
  return place;
}

std::optional<FolderId> FilePlace::Folder() const {
  struct stat st {};
  if (fstat(dir_.get(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

bool FilePlace::Stat(struct stat* st) const {
  return fstatat(dir_.get(), name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<EntryKind> FilePlace::Kind() const {
  struct stat st {};
  if (!Stat(&st)) return std::nullopt;
  return KindOfMode(st.st_mode);
}

std::optional<FileInfo> GetFileInfo(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  struct stat st {};
  if (!place || !place->Stat(&st)) return std::nullopt;
  FileInfo info;
  info.kind = KindOfMode(st.st_mode);
  info.size = info.kind == EntryKind::kDirectory ? 0 : static_cast<uint64_t>(st.st_size);
  info.attributes = AttributesOfEntry(place->dir_fd(), place->name(), st);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

bool FileExists(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  struct stat st {};
  // A link counts as an existing file and is checked without following it, so a link to a folder
  // or to nothing is a file here.
  return place && place->Stat(&st) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

bool DirectoryExists(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  struct stat st {};
  return place && place->Stat(&st) && S_ISDIR(st.st_mode);
}

int64_t FileSize(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  struct stat st {};
  if (!place || !place->Stat(&st)) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

UniqueFd OpenFileForRead(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return UniqueFd();
  return OpenRegularForReadAt(place->dir_fd(), place->name());
}

std::optional<std::string> ReadWholeFile(const Machine& machine, std::string_view path,
                                         size_t limit) {
  UniqueFd fd = OpenFileForRead(machine, path);
  if (!fd) return std::nullopt;
  return ReadAll(fd.get(), limit);
}

UniqueFd CreateFileForWrite(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return UniqueFd();
  struct stat st {};
  // Checked before the open only to give a clear errno: a link gives ELOOP, a folder EISDIR,
  // anything else not regular EINVAL; a missing entry passes and is created.
  if (place->Stat(&st) && !S_ISREG(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  // O_NONBLOCK: a FIFO slipped in after the look must not hold us; the check below refuses it.
  UniqueFd fd(openat(place->dir_fd(), place->name().c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) return fd;
  if (fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // Truncation waits until the descriptor is known to be a regular file, which is why O_TRUNC is
  // left out of the open; O_NONBLOCK is then cleared for ordinary writes.
  if (ftruncate(fd.get(), 0) != 0) return UniqueFd();
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool WriteWholeFile(const Machine& machine, std::string_view path, std::string_view content,
                    unsigned mode) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return false;
  if (place->names_folder_itself()) {
    errno = EISDIR;
    return false;
  }
  struct stat old {};
  // Only a regular file at the target counts as replaced and passes on its mode and marks;
  // otherwise the new file gets `mode` less the umask.
  bool replacing = place->Stat(&old) && S_ISREG(old.st_mode);
  TempFile temp(place->dir_fd());
  if (!temp.ok()) return false;
  if (!WriteFully(temp.fd(), content.data(), content.size())) return false;
  if (replacing) {
    if (fchmod(temp.fd(), old.st_mode & 07777) != 0) return false;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(temp.fd(), mode & ~mask & 07777) != 0) return false;
  }
  if (replacing) {
    // The new content keeps the old file's hidden and system marks.
    uint32_t attributes = AttributesOfEntry(place->dir_fd(), place->name(), old);
    if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE)) {
      SetAttributesAt(place->dir_fd(), temp.name(), attributes);  // best effort
    }
  }
  // The rename replaces whatever entry holds the name, so readers see either the old file or the
  // whole new one.
  return temp.PlaceAs(place->name(), true);
}

bool SetFileSize(int fd, uint64_t size) {
  // off_t is signed, so a size above INT64_MAX is refused with EFBIG before the cast.
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return false;
  }
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool MoveFile(const Machine& machine, std::string_view from, std::string_view to,
              bool replace_existing) {
  auto source = FilePlace::Open(machine, from);
  auto target = FilePlace::Open(machine, to);
  if (!source || !target) return false;
  // A folder-itself name can be neither renamed nor renamed over; both give EBUSY.
  if (source->names_folder_itself() || target->names_folder_itself()) {
    errno = EBUSY;
    return false;
  }
  int result = renameat2(source->dir_fd(), source->name().c_str(), target->dir_fd(),
                         target->name().c_str(), replace_existing ? 0 : RENAME_NOREPLACE);
  // The same fallback as TempFile::PlaceAs when RENAME_NOREPLACE is refused with EINVAL.
  if (result != 0 && !replace_existing && errno == EINVAL) {
    struct stat st {};
    if (target->Stat(&st)) {
      errno = EEXIST;
      return false;
    }
    result = renameat(source->dir_fd(), source->name().c_str(), target->dir_fd(),
                      target->name().c_str());
  }
  return result == 0;
}

bool CopyFile(const Machine& machine, std::string_view from, std::string_view to,
              bool fail_if_exists) {
  auto source = FilePlace::Open(machine, from);
  auto target = FilePlace::Open(machine, to);
  if (!source || !target) return false;
  UniqueFd in = OpenRegularForReadAt(source->dir_fd(), source->name());
  if (!in) return false;
  struct stat in_st {};
  if (fstat(in.get(), &in_st) != 0) return false;
  if (target->names_folder_itself()) {
    errno = EISDIR;
    return false;
  }
  struct stat out_st {};
  // An existing target fails only under fail_if_exists or when it is a folder; other kinds are
  // replaced by the rename.
  if (target->Stat(&out_st)) {
    if (fail_if_exists) {
      errno = EEXIST;
      return false;
    }
    if (S_ISDIR(out_st.st_mode)) {
      errno = EISDIR;
      return false;
    }
  }
  TempFile temp(target->dir_fd());
  if (!temp.ok()) return false;
  if (!CopyData(in.get(), temp.fd())) return false;
  // Only the nine permission bits are copied; setuid, setgid and sticky bits are not.
  if (fchmod(temp.fd(), in_st.st_mode & 0777) != 0) return false;
  uint32_t attributes = AttributesOfEntry(source->dir_fd(), source->name(), in_st);
  if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE)) {
    // The copy carries the original's marks where its drive can hold them.
    SetAttributesAt(target->dir_fd(), temp.name(), attributes);
  }
  // Without fail_if_exists the copy replaces the target; with it, the rename refuses an entry that
  // appeared after the look.
  return temp.PlaceAs(target->name(), !fail_if_exists);
}

bool CreateFolder(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return false;
  return mkdirat(place->dir_fd(), place->name().c_str(), 0777) == 0;
}

bool DriveSharesMachineFileSystem(const Machine& machine, std::string_view path) {
  std::optional<ResolvedPath> resolved = machine.Resolve(path);
  if (!resolved || !resolved->drive) return false;
  const std::string& root = resolved->drive->native_root;
  if (root == "/") return false;
  struct stat own {};
  struct stat above {};
  // A folder that cannot be looked at is taken as shared: nothing is changed on a guess.
  if (stat(root.c_str(), &own) != 0 || stat((root + "/..").c_str(), &above) != 0) return true;
  // The same device as the folder above means the drive folder is a plain folder on the machine's
  // filesystem, not a mount of its own.
  return own.st_dev == above.st_dev;
}

bool IsSharedLinkOnDrive(const Machine& machine, std::string_view path, const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink > 1 && DriveSharesMachineFileSystem(machine, path);
}

bool DeleteFile(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  return place && DeleteFileAt(machine, *place);
}

bool DeleteFileAt(const Machine& machine, const FilePlace& place) {
  struct stat st {};
  if (!place.Stat(&st)) return false;
  if (S_ISDIR(st.st_mode) || place.names_folder_itself()) {
    errno = EISDIR;
    return false;
  }
  // A read-only regular file is refused with EACCES, except one with several hard links on a drive
  // that shares the machine's filesystem, which is unlinked regardless.
  if (S_ISREG(st.st_mode) && !IsSharedLinkOnDrive(machine, place.native_path(), st) &&
      (AttributesOfEntry(place.dir_fd(), place.name(), st) & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return false;
  }
  return unlinkat(place.dir_fd(), place.name().c_str(), 0) == 0;
}

bool RemoveFolder(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return false;
  if (place->names_folder_itself()) {
    errno = EBUSY;
    return false;
  }
  return unlinkat(place->dir_fd(), place->name().c_str(), AT_REMOVEDIR) == 0;
}

bool RemoveTree(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return false;
  if (place->names_folder_itself()) {
    errno = EBUSY;
    return false;
  }
  // A link or a folder on another mount is not entered, so removal does not follow out of the
  // tree.
  UniqueFd folder = OpenSubfolderOnSameMount(place->dir_fd(), place->name());
  if (!folder) return false;
  if (!ClearFolder(folder.get(), 0)) return false;
  folder.Reset();
  return unlinkat(place->dir_fd(), place->name().c_str(), AT_REMOVEDIR) == 0;
}

UniqueFd OpenFolder(const FilePlace& place) {
  return UniqueFd(openat(place.dir_fd(), place.name().c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string GetCurrentFolder(const Machine& machine) {
  std::string folder = CurrentNativeFolder();
  // An empty native folder stays empty rather than being mapped.
  return folder.empty() ? folder : machine.ToWindows(folder);
}

bool SetCurrentFolder(const Machine& machine, std::string_view path) {
  auto place = FilePlace::Open(machine, path);
  if (!place) return false;
  // O_NOFOLLOW: a link at the last name fails the change rather than being followed.
  UniqueFd folder(openat(place->dir_fd(), place->name().c_str(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder && fchdir(folder.get()) == 0;
}

}  // namespace tvx
