// The events of `tvx watch` as structured journal entries, one per event, with the fields a
// station's log pipeline selects on: DRIVE, VOLUME_UUID, PATH, THREAT, ACTION, OUTCOME.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "platform/journal.h"

namespace tvx {

class WatchJournal {
 public:
  // Throws tvx::Error when no journal listens at `socket_path`.
  WatchJournal(std::ostream& err, const std::string& socket_path = kJournalSocket,
               std::string by_uuid_folder = "/dev/disk/by-uuid");

  // One event as the watch prints it (drive letter, event name, detail). An entry the journal
  // does not take is reported on `err`; the watch goes on.
  void Record(char letter, const std::string& event, const std::string& detail);
  // A drive whose handling failed.
  void RecordError(char letter, const std::string& native_root, const std::string& text);

 private:
  void Send(const JournalEntry& entry);

  std::ostream& err_;
  JournalWriter writer_;
  std::string by_uuid_folder_;
  // Per drive letter, from its arrival on: the volume (unknown once the drive is removed, so it
  // is looked up when the drive arrives) and the action chosen for it.
  std::map<char, std::string> volume_uuid_;
  std::map<char, std::string> action_;
};

}  // namespace tvx
