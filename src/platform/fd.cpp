/*
 * Implements the owned descriptor and the low-level read and write helpers the other platform
 * files build on: opens that accept only regular files, loops that retry interrupted or short
 * transfers, stamps of an open file, and whole-file replacement. Each read-open passes its raw
 * descriptor to CheckRegular, which owns it at once so a rejected one is closed, and AtomicFile
 * pairs a mkstemp file with a rename in Commit or an unlink in its destructor.
 */
#include "platform/fd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvx {

UniqueFd::~UniqueFd() { Reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The self-check keeps a self-move from closing the descriptor it is meant to keep.
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

namespace {

FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.regular = S_ISREG(st.st_mode);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_sec = st.st_mtim.tv_sec;
  stamp.modified_nsec = st.st_mtim.tv_nsec;
  stamp.changed_sec = st.st_ctim.tv_sec;
  stamp.changed_nsec = st.st_ctim.tv_nsec;
  return stamp;
}

// Opened with these. O_NONBLOCK keeps an open of a FIFO from waiting for a writer; on the regular
// file the type check lets through it changes nothing (reads of regular files never return
// early), so it stays.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Owns `fd` from the start, so a descriptor refused for its type is closed on return; a
// non-regular file reports EINVAL and fills no stamp.
UniqueFd CheckRegular(int fd, FileStamp* stamp = nullptr) {
  UniqueFd owned(fd);
  if (!owned) return owned;
  struct stat st {};
  if (fstat(owned.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  if (stamp) *stamp = StampOfStat(st);
  return owned;
}

}  // namespace

UniqueFd OpenRegularForRead(const std::string& native_path) {
  return CheckRegular(open(native_path.c_str(), kReadFlags));
}

UniqueFd OpenRegularForReadAt(int dir_fd, const std::string& name) {
  return CheckRegular(openat(dir_fd, name.c_str(), kReadFlags));
}

UniqueFd OpenRegularForReadAt(int dir_fd, const std::string& name, FileStamp& stamp) {
  return CheckRegular(openat(dir_fd, name.c_str(), kReadFlags), &stamp);
}

int64_t ReadFully(int fd, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool RewindFd(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

std::optional<FileStamp> StampOfOpenFile(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return StampOfStat(st);
}

bool WriteFully(int fd, const void* buffer, size_t size) {
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFullyAt(int fd, const void* buffer, size_t size, uint64_t offset) {
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    // Each retry writes the remainder at offset + done: a short write of 3 of 10 bytes at offset
    // 100 continues with 7 bytes at 103.
    ssize_t n = pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> ReadFileContent(const std::string& native_path, size_t limit) {
  UniqueFd fd = OpenRegularForRead(native_path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::nullopt;
  std::string content;
  size_t expected = static_cast<size_t>(st.st_size);
  // st_size only sizes the reservation; reading goes on to end of file or `limit`, so a file that
  // grew or shrank since fstat is still read as it is.
  content.reserve(expected < limit ? expected : limit);
  char buffer[65536];
  while (content.size() < limit) {
    size_t want = sizeof(buffer) < limit - content.size() ? sizeof(buffer) : limit - content.size();
    int64_t n = ReadFully(fd.get(), buffer, want);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

AtomicFile::AtomicFile(std::string target, unsigned mode) : target_(std::move(target)) {
  // mkstemp fills in the six X's and creates the file with mode 0600, beside the target so the
  // rename in Commit stays within the target's folder.
  temp_path_ = target_ + ".tvx-XXXXXX";
  int fd = mkstemp(temp_path_.data());
  if (fd < 0) {
    temp_path_.clear();
    return;
  }
  fd_.Reset(fd);
  struct stat st {};
  // Only an existing regular file passes its permission bits on; a missing target or a link gets
  // `mode` with the process umask applied.
  if (lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, mode & ~mask);
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

bool AtomicFile::Commit() {
  if (!fd_) return false;
  if (fsync(fd_.get()) != 0) return false;
  // Release hands the descriptor to close so fd_ never closes it again; committed_ stays false on
  // any failure, leaving the destructor to remove the temporary file.
  if (close(fd_.Release()) != 0) return false;
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

bool WriteFileAtomic(const std::string& native_path, std::string_view content, unsigned mode) {
  AtomicFile file(native_path, mode);
  if (!file.ok()) return false;
  if (!WriteFully(file.fd(), content.data(), content.size())) return false;
  return file.Commit();
}

std::string ReadLink(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  // A result filling the whole 4096-byte buffer may be cut short, so it is treated as unreadable,
  // like an empty target.
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
  target.resize(static_cast<size_t>(length));
  return target;
}

std::string LastNativeName(const std::string& native_path) {
  size_t slash = native_path.find_last_of('/');
  // A path ending in '/' gives "": "a/b/" yields "", "a/b" yields "b".
  return slash == std::string::npos ? native_path : native_path.substr(slash + 1);
}

}  // namespace tvx
