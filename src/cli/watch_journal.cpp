/*
 * Turns each event of the watch into one structured journal entry. The kEvents table maps an event
 * name to its priority and to the extra fields it carries. Per drive letter, the volume UUID and
 * the chosen action are kept between calls: Record sets them on "arrived" and "action" and clears
 * them after "removed", and RecordError reads the UUID. A send failure goes to the err stream
 * instead of stopping the watch.
 */
#include "cli/watch_journal.h"

#include <utility>

#include "base/error.h"
#include "detect/suspect_file.h"

namespace tvx {
namespace {

// syslog priorities
constexpr char kWarning[] = "4";
constexpr char kNotice[] = "5";
constexpr char kInfo[] = "6";
constexpr char kErr[] = "3";

// One row of the event table: the name Record matches and the extra fields the entry gets.
struct EventFields {
  const char* event;
  const char* priority;
  const char* detail_key;  // the field the event's detail fills, or nullptr
  const char* threat;      // nullptr: no finding
  const char* outcome;     // nullptr: none yet
  bool with_action;        // carries the action chosen for the drive
};

// Every event of the watch; an event missing here is journaled with its detail as PATH.
constexpr EventFields kEvents[] = {
    {"arrived", kInfo, "PATH", nullptr, nullptr, false},
    {"removed", kInfo, "PATH", nullptr, nullptr, false},
    {"not-ready", kInfo, nullptr, nullptr, "skipped", false},
    {"cd-rom", kInfo, nullptr, nullptr, "skipped", false},
    {"recovery", kInfo, nullptr, nullptr, "recovery-offered", false},
    {"disguised", kWarning, "PATH", kFolderVirusName, nullptr, false},
    {"found", kWarning, "PATH", "infected file", nullptr, false},
    {"suspicious-autorun", kWarning, "PATH", "suspicious Autorun.inf", nullptr, false},
    {"clean", kInfo, nullptr, nullptr, "clean", false},
    {"stopped", kNotice, nullptr, nullptr, "stopped", false},
    {"gone", kNotice, nullptr, nullptr, "gone", false},
    {"action", kNotice, "ACTION", nullptr, nullptr, false},
    {"deleted", kWarning, "PATH", nullptr, "deleted", true},
    {"opened", kInfo, "PATH", nullptr, "opened", true},
};

// First match by exact name; an unlisted event gets info priority, its detail under PATH and no
// other extras.
const EventFields& FieldsOf(const std::string& event) {
  static constexpr EventFields kOther = {"", kInfo, "PATH", nullptr, nullptr, false};
  for (const EventFields& fields : kEvents) {
    if (event == fields.event) return fields;
  }
  return kOther;
}

// 'E' gives "E:".
std::string DriveName(char letter) { return std::string(1, letter) + ":"; }

}  // namespace

WatchJournal::WatchJournal(std::ostream& err, const std::string& socket_path,
                           std::string by_uuid_folder)
    : err_(err), writer_(socket_path), by_uuid_folder_(std::move(by_uuid_folder)) {}

void WatchJournal::Record(char letter, const std::string& event, const std::string& detail) {
  if (event == "arrived") {
    // The UUID is looked up from the arrival's detail, and the previous action is dropped so a new
    // volume does not inherit it.
    volume_uuid_[letter] = VolumeUuidOf(detail, by_uuid_folder_);
    action_.erase(letter);
  }
  // Stored for the later "deleted" and "opened" entries, which carry it as ACTION.
  if (event == "action") action_[letter] = detail;

  const EventFields& fields = FieldsOf(event);
  std::string message = DriveName(letter) + " " + event;
  // For example, Record('E', "found", "/media/usb/a.exe") sends MESSAGE "E: found
  // /media/usb/a.exe", PRIORITY "4", PATH set to the detail, and THREAT "infected file".
  if (!detail.empty()) message += " " + detail;
  // operator[] inserts an empty UUID for a letter that never arrived, so VOLUME_UUID is then
  // empty; the same holds for action_ below.
  JournalEntry entry = {
      {"MESSAGE", message}, {"PRIORITY", fields.priority}, {"SYSLOG_IDENTIFIER", "tvx"},
      {"EVENT", event},     {"DRIVE", DriveName(letter)},  {"VOLUME_UUID", volume_uuid_[letter]},
  };
  if (fields.detail_key) entry.emplace_back(fields.detail_key, detail);
  if (fields.threat) entry.emplace_back("THREAT", fields.threat);
  if (fields.with_action) entry.emplace_back("ACTION", action_[letter]);
  if (fields.outcome) entry.emplace_back("OUTCOME", fields.outcome);
  Send(entry);

  // Cleared only after sending, so the "removed" entry still carries the volume's UUID.
  if (event == "removed") {
    volume_uuid_.erase(letter);
    action_.erase(letter);
  }
}

void WatchJournal::RecordError(char letter, const std::string& native_root,
                               const std::string& text) {
  // The native root goes into PATH, with error priority and OUTCOME "error".
  Send({
      {"MESSAGE", DriveName(letter) + " (" + native_root + "): " + text},
      {"PRIORITY", kErr},
      {"SYSLOG_IDENTIFIER", "tvx"},
      {"EVENT", "error"},
      {"DRIVE", DriveName(letter)},
      {"VOLUME_UUID", volume_uuid_[letter]},
      {"PATH", native_root},
      {"OUTCOME", "error"},
  });
}

void WatchJournal::Send(const JournalEntry& entry) {
  // Only tvx::Error is caught here; any other exception reaches the caller.
  try {
    writer_.Send(entry);
  } catch (const Error& error) {
    // The result line on stdout still carries the event; the watch over the drives goes on.
    err_ << "tvx: " << error.what() << '\n';
  }
}

}  // namespace tvx
