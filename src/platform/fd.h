// File descriptors with an owner, and the few native I/O steps every reader and writer shares:
// regular files only, links never followed, whole writes through a temporary name and a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a native path for reading when it is a regular file and not a link (errno set and an
// invalid descriptor otherwise; FIFOs and devices are never opened for reading).
UniqueFd OpenRegularForRead(const std::string& native_path);
// The same below an open folder.
UniqueFd OpenRegularForReadAt(int dir_fd, const std::string& name);
struct FileStamp;
// The same, telling the file's stamp as opened.
UniqueFd OpenRegularForReadAt(int dir_fd, const std::string& name, FileStamp& stamp);

// Reads up to `size` bytes, retrying short reads; the count read, or -1 on error.
int64_t ReadFully(int fd, void* buffer, size_t size);
// One read of up to `size` bytes from `offset` (retried only when interrupted), leaving the
// descriptor's position where it is; the count read, 0 at the end, or -1 on error.
int64_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset);
// Moves an open file's offset back to its start; false on failure.
bool RewindFd(int fd);

// What tells one state of an open regular file from another: its inode, size and times. Two
// equal stamps taken before and after a read mean nobody wrote to the file meanwhile.
struct FileStamp {
  bool regular = false;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_sec = 0;
  int64_t modified_nsec = 0;
  int64_t changed_sec = 0;
  int64_t changed_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOfOpenFile(int fd);

// Writes all bytes, retrying short writes; false on error.
bool WriteFully(int fd, const void* buffer, size_t size);
// The same at `offset`, leaving the descriptor's position where it is.
bool WriteFullyAt(int fd, const void* buffer, size_t size, uint64_t offset);

// The whole content of a regular file, at most `limit` bytes (nullopt when it cannot be read).
std::optional<std::string> ReadFileContent(const std::string& native_path, size_t limit = SIZE_MAX);

// The target text of a symbolic link ("" when the path is no link or cannot be read).
std::string ReadLink(const std::string& native_path);
// The last name of a native path (the text after the last '/').
std::string LastNativeName(const std::string& native_path);

// Writes `content` to a temporary file beside `native_path` and renames it into place, so the
// target is either the old file or the whole new one. The new file gets `mode` (before umask)
// unless the old one existed, whose mode is kept. False (errno set) on failure.
bool WriteFileAtomic(const std::string& native_path, std::string_view content,
                     unsigned mode = 0644);

// A temporary file beside `target` for the writer to fill; Commit renames it into place,
// destruction without Commit removes it.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target, unsigned mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& temp_path() const { return temp_path_; }
  // fsync, rename over the target; false (errno set) on failure.
  bool Commit();

 private:
  std::string target_;
  std::string temp_path_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace tvx
