// The streams of a file as the Win32 backup format lists them (BackupRead): the main data, then
// the named data streams. On an NTFS volume mounted through ntfs-3g the named streams are the
// file's user.* extended attributes; elsewhere a file has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tvx {

class Machine;

// Backup stream kinds (WIN32_STREAM_ID dwStreamId).
inline constexpr uint32_t BACKUP_DATA = 1;
inline constexpr uint32_t BACKUP_ALTERNATE_DATA = 4;

// Each stream starts with a little-endian header of 20 bytes: kind (32-bit), attributes (32-bit),
// data size (64-bit) and name size in bytes (32-bit); the UTF-16LE name (":name:$DATA") and the
// data follow.
inline constexpr size_t kStreamHeaderSize = 20;

// A backup byte sequence read front to back, as BackupRead and BackupSeek see it.
class BackupStreamSource {
 public:
  virtual ~BackupStreamSource() = default;
  // Up to `size` bytes; the count read (less only at the end), 0 at the end, -1 on a read error.
  virtual int64_t Read(void* buffer, size_t size) = 0;
  // Moves forward over `count` bytes without reading them; false when fewer bytes are left or
  // they cannot be reached.
  virtual bool Skip(uint64_t count) = 0;
};

// Which volumes keep named streams; tests replace it to play an ntfs-3g volume.
class StreamCalls {
 public:
  virtual ~StreamCalls() = default;
  // True when the open file lies on an ntfs-3g volume, whose user.* attributes are streams.
  virtual bool KeepsStreamsInXattrs(int fd) const;
};

// The real answer: a FUSE volume that keeps system.ntfs_attrib_be.
const StreamCalls& SystemStreamCalls();

// The backup sequence of a regular file or a folder (Windows view or native path); a link is
// never followed. nullptr with errno when it cannot be opened.
std::unique_ptr<BackupStreamSource> OpenBackupStreams(
    const Machine& machine, std::string_view path, const StreamCalls& calls = SystemStreamCalls());

// Deletes the named data stream `name` (the text between the first and the last ':' of the
// stream name) of a file or folder. False with errno: ENOENT when there is no such stream,
// ENOTSUP when the volume keeps no named streams, EINVAL for an empty name.
bool DeleteAlternateStream(const Machine& machine, std::string_view path, std::string_view name,
                           const StreamCalls& calls = SystemStreamCalls());

}  // namespace tvx
