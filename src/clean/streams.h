// Alternate data stream removal: a walk over the streams of a file as the backup format lists
// them, and the deletion of every named data stream of the paths a definition gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/text_list.h"
#include "platform/streams.h"

namespace tvx {

class Machine;

// Why a walk stopped, as the Windows error codes of the walk tell it.
enum class StreamWalkError {
  kNone,
  kNoMoreStreams,  // ERROR_NO_MORE_FILES: the last stream was passed
  kFileNotFound,   // ERROR_FILE_NOT_FOUND: the walk found no wanted stream at all
  kReadFault,      // ERROR_READ_FAULT: the sequence could not be read or is damaged
  kInvalidHandle,  // ERROR_INVALID_HANDLE: the walk is closed
};

// The state of one walk and the stream it stands on.
struct StreamWalk {
  std::unique_ptr<BackupStreamSource> source;  // none while closed
  uint16_t wanted_kinds = 0;                   // bit k: kind k wanted; 0: every kind
  uint32_t attributes = 0;
  uint32_t kind = 0;
  std::string name;  // ":name:$DATA" (UTF-8), "" for the main data
  uint64_t size = 0;
  StreamWalkError last_error = StreamWalkError::kNone;

  bool is_open() const { return source != nullptr; }
};

// Names longer than this (in UTF-16 bytes) mark a damaged sequence; NTFS names are far shorter.
inline constexpr uint32_t kMaxStreamNameBytes = 64 * 1024;

// Starts a walk over the streams of a file or folder and stands on the first wanted stream.
// False when the file cannot be opened or has no wanted stream; the walk is then closed.
bool OpenStreamWalk(const Machine& machine, std::string_view path, uint16_t wanted_kinds,
                    StreamWalk& walk, const StreamCalls& calls = SystemStreamCalls());
// The same over a backup sequence already open.
bool OpenStreamWalk(std::unique_ptr<BackupStreamSource> source, uint16_t wanted_kinds,
                    StreamWalk& walk);
// Moves to the next wanted stream; false at the end, on a read error, or on a closed walk.
bool NextStream(StreamWalk& walk);
// Closes the walk; false when it was not open.
bool CloseStreamWalk(StreamWalk& walk);

// Deletes every named data stream of the file or folder and keeps its main content. True when
// at least one stream was deleted.
bool DeleteAlternateStreams(const Machine& machine, std::string_view path,
                            const StreamCalls& calls = SystemStreamCalls());
// DeleteAlternateStreams on each path in order.
void DeleteStreamsOfPaths(const Machine& machine, const TextList& paths,
                          const StreamCalls& calls = SystemStreamCalls());

// The 1-based position of the last occurrence of `needle` in `text`, 0 when there is none.
size_t LastPos(std::string_view needle, std::string_view text);

}  // namespace tvx
