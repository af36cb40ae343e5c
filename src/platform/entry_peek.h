// A quick look at one entry of an open folder, never through a link: what kind of entry it is,
// its execute bits, where a link points, and the first bytes of a regular file. The drive checks
// of launchers, auto-start files and links use it on the handles of the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fd.h"

namespace tvx {

enum class PeekKind { kRegular, kDirectory, kLink, kFifo, kSocket, kDevice, kOther };

struct EntryPeek {
  PeekKind kind = PeekKind::kOther;
  bool executable = false;  // a regular file with any execute bit
  uint64_t size = 0;
};

// The entry `name` of the open folder `dir_fd` itself (a link is kLink); nullopt when there is
// none or it cannot be looked at.
std::optional<EntryPeek> PeekEntryAt(int dir_fd, const std::string& name);

// The sub-folder `name` of the open folder, never through a link; invalid when it is none.
UniqueFd OpenSubfolderAt(int dir_fd, const std::string& name);

// The target text of the link `name` of the open folder, at most 4096 bytes; nullopt when it is
// no link or cannot be read.
std::optional<std::string> ReadLinkAt(int dir_fd, const std::string& name);

// The regular file `name` of the open folder (never a link, a FIFO or a device) with its first
// bytes, at most `limit` of them; nullopt when it is no regular file or cannot be read.
struct FilePrefix {
  EntryPeek entry;
  std::string bytes;
};
std::optional<FilePrefix> ReadFilePrefixAt(int dir_fd, const std::string& name, size_t limit);

}  // namespace tvx
