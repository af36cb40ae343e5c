// Structured entries for the system journal, written over journald's native socket, so that a
// cleaning station's findings reach the same log pipelines as the rest of the machine's logs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace tvx {

inline constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// One entry: its fields in order. Keys are journal field names (A-Z, 0-9 and '_', not starting
// with '_', at most 64 characters); values are any bytes.
using JournalEntry = std::vector<std::pair<std::string, std::string>>;

// True for a key journald accepts from a client.
bool IsJournalKey(const std::string& key);

// The entry as one datagram of the native protocol: `KEY=value\n` per field, or, for a value with
// a line break, `KEY\n`, the value's length as 64-bit little-endian, the value and `\n`. Fields
// with an invalid key and fields with an empty value are left out.
std::string EncodeJournalEntry(const JournalEntry& entry);

// A connection to the journal's socket (a datagram socket; the path is a parameter so tests can
// listen on their own).
class JournalWriter {
 public:
  // Throws tvx::Error when there is no journal listening at `socket_path`.
  explicit JournalWriter(const std::string& socket_path = kJournalSocket);
  // Throws tvx::Error when the journal does not take the entry.
  void Send(const JournalEntry& entry);

 private:
  std::string socket_path_;
  UniqueFd fd_;
};

inline constexpr char kByUuidFolder[] = "/dev/disk/by-uuid";

// The UUID of the filesystem mounted at `native_root` (as /dev/disk/by-uuid names it: the entry
// whose device node is the device of that folder; without that folder's links, as libblkid reads
// the volume), or "" when it has none there.
std::string VolumeUuidOf(const std::string& native_root,
                         const std::string& by_uuid_folder = kByUuidFolder);

}  // namespace tvx
