/*
 * Classifies one entry of an open folder from a stat that does not follow a final link, and reads
 * link targets and the start of regular files, all relative to a folder descriptor. PeekOfStat
 * turns a stat record into the kind, size and execute flag that both PeekEntryAt and
 * ReadFilePrefixAt report, so a prefix carries the stat of the very descriptor it was read from.
 */
#include "platform/entry_peek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fd.h"

namespace tvx {
namespace {

constexpr size_t kMaxLinkText = 4096;

// Kinds not matched below stay kOther; size is st_size for every kind, a folder's included, and
// only a regular file can be marked executable.
EntryPeek PeekOfStat(const struct stat& st) {
  EntryPeek peek;
  peek.size = static_cast<uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) {
    peek.kind = PeekKind::kRegular;
    peek.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  } else if (S_ISDIR(st.st_mode)) {
    peek.kind = PeekKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    peek.kind = PeekKind::kLink;
  } else if (S_ISFIFO(st.st_mode)) {
    peek.kind = PeekKind::kFifo;
  } else if (S_ISSOCK(st.st_mode)) {
    peek.kind = PeekKind::kSocket;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    peek.kind = PeekKind::kDevice;
  }
  return peek;
}

}  // namespace

std::optional<EntryPeek> PeekEntryAt(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return PeekOfStat(st);
}

UniqueFd OpenSubfolderAt(int dir_fd, const std::string& name) {
  return UniqueFd(
      openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

std::optional<std::string> ReadLinkAt(int dir_fd, const std::string& name) {
  std::string target(kMaxLinkText, '\0');
  ssize_t length = readlinkat(dir_fd, name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  return target;
}

std::optional<FilePrefix> ReadFilePrefixAt(int dir_fd, const std::string& name, size_t limit) {
  // O_NONBLOCK: a FIFO swapped in since the listing never blocks the open; the regular-file
  // test below turns it away.
  UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FilePrefix prefix;
  prefix.entry = PeekOfStat(st);
  // No more than the size seen at open is asked for: a 100-byte file with limit 512 asks for 100
  // bytes; this is one positioned read, so a short read leaves fewer bytes.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(limit, prefix.entry.size));
  prefix.bytes.resize(wanted);
  const int64_t got = wanted == 0 ? 0 : ReadAt(fd.get(), prefix.bytes.data(), wanted, 0);
  if (got < 0) return std::nullopt;
  prefix.bytes.resize(static_cast<size_t>(got));
  return prefix;
}

}  // namespace tvx
