/*
 * Walks the stream records of a file's backup-format sequence one header at a time, and uses that
 * walk to delete named data streams. OpenStreamWalk sets up a StreamWalk and reads up to the first
 * wanted header, NextStream reads on, and CloseStreamWalk drops the source. All three share the
 * StreamWalk: a set source marks it open, and last_error tells why a call returned false.
 * DeleteAlternateStreams walks every kind and deletes each alternate-data stream by the name cut
 * from its header.
 */
#include "clean/streams.h"

#include <string>
#include <utility>

#include "platform/text.h"

namespace tvx {
namespace {

// Builds a little-endian number from `count` bytes, starting at the last byte so the first byte
// ends up lowest: bytes 01 02 with count 2 give 0x0201.
uint64_t GetLe(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void Close(StreamWalk& walk) { walk.source.reset(); }

// A zero mask wants every kind; otherwise bit `kind` decides, and a kind above 15 has no bit and
// is never wanted. Mask 0x0010 wants only kind 4.
bool Wanted(uint16_t wanted_kinds, uint32_t kind) {
  return wanted_kinds == 0 || (kind <= 15 && (wanted_kinds >> kind) & 1u);
}

// Reads headers until a wanted stream is found; each stream's data is skipped, never read.
bool ReadStreamHeader(StreamWalk& walk) {
  for (;;) {
    unsigned char header[kStreamHeaderSize];
    // Zero bytes at a header boundary is the normal end; a short header means damage.
    int64_t got = walk.source->Read(header, sizeof(header));
    if (got == 0) {
      walk.last_error = StreamWalkError::kNoMoreStreams;
      return false;
    }
    if (got != static_cast<int64_t>(sizeof(header))) {
      walk.last_error = StreamWalkError::kReadFault;
      return false;
    }
    // The header fields sit at offsets 0, 4, 8 and 16: kind, attributes, data size, and the byte
    // length of the UTF-16 name that follows.
    uint32_t kind = static_cast<uint32_t>(GetLe(header, 4));
    uint32_t attributes = static_cast<uint32_t>(GetLe(header + 4, 4));
    uint64_t size = GetLe(header + 8, 8);
    uint32_t name_size = static_cast<uint32_t>(GetLe(header + 16, 4));

    std::string name_bytes;
    // The name is read even for unwanted streams, because it lies between the header and the data
    // and must be passed to reach the next header.
    if (name_size != 0) {
      if (name_size > kMaxStreamNameBytes) {
        walk.last_error = StreamWalkError::kReadFault;
        return false;
      }
      name_bytes.resize(name_size);
      if (walk.source->Read(name_bytes.data(), name_size) != static_cast<int64_t>(name_size)) {
        walk.last_error = StreamWalkError::kReadFault;
        return false;
      }
    }
    // Only a wanted stream updates the walk's fields, so after skipped streams they still describe
    // the last wanted one.
    bool wanted = Wanted(walk.wanted_kinds, kind);
    if (wanted) {
      walk.attributes = attributes;
      walk.kind = kind;
      walk.size = size;
      walk.name = DecodeUtf16Le(name_bytes);
    }
    // The data is skipped for wanted streams too, so the source stands on the next header when
    // this returns.
    if (size != 0 && !walk.source->Skip(size)) {
      walk.last_error = StreamWalkError::kReadFault;
      return false;
    }
    if (wanted) {
      walk.last_error = StreamWalkError::kNone;
      return true;
    }
  }
}

}  // namespace

bool OpenStreamWalk(const Machine& machine, std::string_view path, uint16_t wanted_kinds,
                    StreamWalk& walk, const StreamCalls& calls) {
  auto source = OpenBackupStreams(machine, path, calls);
  if (!source) {
    // Dropping any source left from an earlier walk makes the failed walk report closed.
    Close(walk);
    walk.last_error = StreamWalkError::kFileNotFound;
    return false;
  }
  return OpenStreamWalk(std::move(source), wanted_kinds, walk);
}

bool OpenStreamWalk(std::unique_ptr<BackupStreamSource> source, uint16_t wanted_kinds,
                    StreamWalk& walk) {
  // Assigning first replaces any earlier source, so a null source also leaves the walk closed.
  walk.source = std::move(source);
  walk.wanted_kinds = wanted_kinds;
  if (!walk.source) {
    walk.last_error = StreamWalkError::kFileNotFound;
    return false;
  }
  if (ReadStreamHeader(walk)) return true;
  Close(walk);
  // A sequence with no wanted stream is reported as not found, the same as a missing file.
  if (walk.last_error == StreamWalkError::kNoMoreStreams) {
    walk.last_error = StreamWalkError::kFileNotFound;
  }
  return false;
}

bool NextStream(StreamWalk& walk) {
  if (!walk.is_open()) {
    walk.last_error = StreamWalkError::kInvalidHandle;
    return false;
  }
  return ReadStreamHeader(walk);
}

bool CloseStreamWalk(StreamWalk& walk) {
  if (!walk.is_open()) {
    walk.last_error = StreamWalkError::kInvalidHandle;
    return false;
  }
  Close(walk);
  walk.last_error = StreamWalkError::kNone;
  return true;
}

bool DeleteAlternateStreams(const Machine& machine, std::string_view path,
                            const StreamCalls& calls) {
  bool deleted = false;
  StreamWalk walk;
  if (!OpenStreamWalk(machine, path, 0, walk, calls)) return false;
  // A `continue` in this do-while still reaches NextStream, so a skipped stream does not end the
  // walk.
  do {
    if (walk.kind != BACKUP_ALTERNATE_DATA) continue;
    // ":name:$DATA" becomes ":name"; only the last ':' starts the type.
    // A name that does not start with ':' names no stream of this file.
    size_t cut = LastPos(":", walk.name);
    // For ":abc:$DATA" the last ':' is at index 4, so cut is 5 and the substring from 1 of length
    // 3 is "abc". "::$DATA" gives cut 2 and is skipped as nameless.
    if (walk.name.empty() || walk.name.front() != ':' || cut <= 2) continue;
    std::string_view name = std::string_view(walk.name).substr(1, cut - 2);
    // A stream that cannot be deleted (in use, no access) stays: the walk goes on.
    if (DeleteAlternateStream(machine, path, name, calls)) deleted = true;
  } while (NextStream(walk));
  CloseStreamWalk(walk);
  return deleted;
}

void DeleteStreamsOfPaths(const Machine& machine, const TextList& paths, const StreamCalls& calls) {
  for (const std::string& path : paths) DeleteAlternateStreams(machine, path, calls);
}

// Returns one past the index so that 0 can mean none: ":a:$DATA" gives 3.
size_t LastPos(std::string_view needle, std::string_view text) {
  if (needle.empty()) return 0;
  size_t at = text.rfind(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace tvx
