/*
 * Keeps a journal of registry changes for each run, one tab-separated text line per change, and
 * replays it backwards to undo that run. The RegistryChangeLog hooks read the current state and
 * call Write before each change. Write opens the run's file on first use, appends one line and
 * syncs it, and counts a failure instead of stopping the change. A line holds a kind letter, the
 * root name and the escaped key; a value line adds the escaped name and the before and after
 * states as type plus hex bytes. UndoRun parses the complete lines and walks them last to first,
 * acting only where the registry still holds the journaled after state.
 */
#include "clean/undo_journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "base/error.h"
#include "base/percent_escape.h"
#include "clean/quarantine.h"
#include "platform/native_fs.h"
#include "platform/store_folder.h"

namespace tvx {
namespace {

constexpr std::string_view kJournalSuffix = ".journal";
constexpr size_t kMaxJournalBytes = 64 * 1024 * 1024;
// Deeper trees than Windows allows are not walked further.
constexpr int kMaxDepth = 512;

// Escaping tab, newline, carriage return and NUL keeps a key or value name from splitting a field
// or a line. The explicit length 4 is what puts the NUL into the set.
std::string Escape(std::string_view text) {
  return PercentEscape(text, std::string_view("\t\n\r\0", 4));
}
std::optional<std::string> Unescape(std::string_view text) { return PercentUnescape(text); }

// Writes two lowercase hex digits per byte, high nibble first: bytes 0x1f 0xa0 become "1fa0".
std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// An odd length or any non-hex digit rejects the whole text, and with it the entry.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigitValue(text[i]);
    int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// "-" for no value, else "TYPE:HEXDATA".
std::string FormatState(const std::optional<RegValue>& value) {
  if (!value) return "-";
  // Type 4 with bytes 01 00 00 00 gives "4:01000000".
  return std::to_string(value->type) + ":" + Hex(value->data);
}

bool ParseState(std::string_view text, const std::string& name, std::optional<RegValue>& out) {
  if (text == "-") {
    out.reset();
    return true;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  uint32_t type = 0;
  // Every character up to the colon must be a digit: "4x:00" fails because from_chars stops before
  // the colon.
  auto [end, error] = std::from_chars(text.data(), text.data() + colon, type);
  if (error != std::errc() || end != text.data() + colon) return false;
  std::optional<std::string> data = FromHex(text.substr(colon + 1));
  if (!data) return false;
  // The name comes from the line's name field, because the state text holds only type and bytes.
  out = RegValue{name, type, std::move(*data)};
  return true;
}

char KindLetter(JournalEntry::Kind kind) {
  switch (kind) {
    case JournalEntry::Kind::kValue:
      return 'V';
    case JournalEntry::Kind::kKeyDeleted:
      return 'D';
    case JournalEntry::Kind::kKeyCreated:
      return 'C';
  }
  return '?';
}

// Leading and trailing backslashes are dropped, so "\Software\A\" and "Software\A" journal the
// same key.
std::string TrimKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
}

// Builds the target text of an undo step: root name, then key, then value name, with an empty
// value name shown as (Default).
std::string Shown(RegRoot root, const std::string& key, const std::string* name = nullptr) {
  std::string text = std::string(RegRootName(root));
  if (!key.empty()) text += "\\" + key;
  if (name) text += "\\" + (name->empty() ? std::string("(Default)") : *name);
  return text;
}

// Values compare by type and bytes; a value's stored name may differ in letter case.
bool SameState(const std::optional<RegValue>& a, const std::optional<RegValue>& b) {
  if (!a || !b) return !a && !b;
  return a->type == b->type && a->data == b->data;
}

std::string JournalName(const std::string& run) { return run + std::string(kJournalSuffix); }

}  // namespace

std::string FormatJournalEntry(const JournalEntry& entry) {
  std::string line(1, KindLetter(entry.kind));
  line += '\t';
  line += RegRootName(entry.root);
  line += '\t';
  line += Escape(entry.key);
  // Only value entries carry a name and two states, giving six fields; key entries have three.
  if (entry.kind == JournalEntry::Kind::kValue) {
    line += '\t' + Escape(entry.name) + '\t' + FormatState(entry.before) + '\t' +
            FormatState(entry.after);
  }
  line += '\n';
  return line;
}

std::optional<JournalEntry> ParseJournalEntry(std::string_view line) {
  std::vector<std::string_view> fields;
  // Empty fields are kept, and so is the piece after the last tab, so a line with n tabs gives n+1
  // fields.
  while (true) {
    size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (fields.size() < 3 || fields[0].size() != 1) return std::nullopt;
  JournalEntry entry;
  switch (fields[0][0]) {
    case 'V':
      entry.kind = JournalEntry::Kind::kValue;
      break;
    case 'D':
      entry.kind = JournalEntry::Kind::kKeyDeleted;
      break;
    case 'C':
      entry.kind = JournalEntry::Kind::kKeyCreated;
      break;
    default:
      return std::nullopt;
  }
  std::optional<RegRoot> root = ParseRegRoot(fields[1]);
  std::optional<std::string> key = Unescape(fields[2]);
  if (!root || !key) return std::nullopt;
  entry.root = *root;
  entry.key = std::move(*key);
  // A key entry with extra fields is rejected rather than read in part.
  if (entry.kind != JournalEntry::Kind::kValue)
    return fields.size() == 3 ? std::optional(entry) : std::nullopt;
  if (fields.size() != 6) return std::nullopt;
  std::optional<std::string> name = Unescape(fields[3]);
  if (!name || !ParseState(fields[4], *name, entry.before) ||
      !ParseState(fields[5], *name, entry.after)) {
    return std::nullopt;
  }
  entry.name = std::move(*name);
  return entry;
}

UndoJournal::UndoJournal(std::string folder, std::string run)
    : folder_(std::move(folder)), run_(std::move(run)) {}
UndoJournal::~UndoJournal() = default;

std::string UndoJournal::DefaultFolder(const Machine& machine) {
  std::string quarantine = QuarantineStore::DefaultFolder(machine);
  // Keeps the quarantine path up to and including its last '/', so "/x/quarantine" gives
  // "/x/undo-journal". With no '/', rfind gives npos, npos + 1 is 0, and the result is
  // "undo-journal" alone.
  return quarantine.substr(0, quarantine.rfind('/') + 1) + "undo-journal";
}

void UndoJournal::Write(const JournalEntry& entry) {
  try {
    // The file is opened only on the first entry, so a run that changes nothing leaves no journal.
    if (!file_) {
      UniqueFd dir = OpenPrivateFolder(folder_);
      file_ = OpenStoreFileForAppend(dir.get(), JournalName(run_));
      if (!file_) {
        ++failures_;
        return;
      }
      // Syncing the folder makes the new file's directory entry durable before any line relies on
      // it.
      SyncFile(dir.get());
    }
  } catch (const Error&) {
    ++failures_;  // the change goes ahead unjournaled; the run counts what it could not keep
    return;
  }
  // One write per line: a crash leaves at most a torn last line, which the reader drops.
  const std::string line = FormatJournalEntry(entry);
  if (!WriteFully(file_.get(), line.data(), line.size()) || !SyncFile(file_.get())) ++failures_;
}

void UndoJournal::BeforeValueChange(Registry& registry, RegRoot root, std::string_view key_path,
                                    std::string_view name, const std::optional<RegValue>& after) {
  JournalEntry entry;
  entry.root = root;
  entry.key = TrimKey(key_path);
  entry.name = name;
  // The before state is read now, ahead of the change, so it is what undo puts back.
  entry.before = registry.GetValue(root, entry.key, name);
  entry.after = after;
  Write(entry);
}

void UndoJournal::DeletedTree(Registry& registry, RegRoot root, const std::string& key, int depth) {
  // The D line is written before the key's values and subkeys. Undo reads backwards, so the values
  // come back first and may already have recreated the key by the time the D entry is reached.
  Write({JournalEntry::Kind::kKeyDeleted, root, key, "", std::nullopt, std::nullopt});
  for (const RegValue& value : registry.Values(root, key)) {
    Write({JournalEntry::Kind::kValue, root, key, value.name, value, std::nullopt});
  }
  // Below kMaxDepth levels, subkeys are not journaled, though this key and its values still are.
  if (depth >= kMaxDepth) return;
  for (const std::string& sub : registry.SubKeys(root, key)) {
    DeletedTree(registry, root, key + "\\" + sub, depth + 1);
  }
}

void UndoJournal::BeforeKeyDelete(Registry& registry, RegRoot root, std::string_view key_path) {
  const std::string key = TrimKey(key_path);
  if (!registry.KeyExists(root, key)) return;
  DeletedTree(registry, root, key, 0);
}

void UndoJournal::BeforeKeyCreate(Registry& registry, RegRoot root, std::string_view key_path) {
  // Each missing level is a key the clean creates; undo takes them away deepest first.
  const std::string key = TrimKey(key_path);
  // For "A\B\C" the loop checks "A", "A\B" and "A\B\C", parent first. Because end is clamped to
  // the size, start passes the size after the last level and the loop ends. An empty key checks
  // only "" and writes nothing.
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = std::min(key.find('\\', start), key.size());
    std::string level = key.substr(0, end);
    if (!level.empty() && !registry.KeyExists(root, level)) {
      Write({JournalEntry::Kind::kKeyCreated, root, level, "", std::nullopt, std::nullopt});
    }
    start = end + 1;
  }
}

std::vector<JournalRun> ListJournalRuns(const std::string& folder) {
  std::vector<JournalRun> runs;
  UniqueFd dir = OpenPrivateFolder(folder);
  for (const std::string& name : ReadFolderNames(dir.get()).value_or(std::vector<std::string>())) {
    if (!name.ends_with(kJournalSuffix)) continue;
    std::string run = name.substr(0, name.size() - kJournalSuffix.size());
    // A name that is no valid store id is left out, the same check UndoRun applies to the run it
    // is given.
    if (!IsSafeStoreId(run)) continue;
    auto text = ReadStoreFile(dir.get(), name, kMaxJournalBytes);
    size_t changes = 0;
    if (text) {
      // Counting newlines counts complete lines, whether they parse or not; an unreadable file
      // counts zero.
      for (char c : *text) changes += c == '\n';
    }
    runs.push_back({run, changes});
  }
  // Runs are ordered by id text.
  std::sort(runs.begin(), runs.end(),
            [](const JournalRun& a, const JournalRun& b) { return a.run < b.run; });
  return runs;
}

std::vector<UndoStep> UndoRun(Registry& registry, const std::string& folder,
                              const std::string& run) {
  if (!IsSafeStoreId(run)) throw Error("'" + run + "' is no clean run");
  UniqueFd dir = OpenPrivateFolder(folder);
  std::optional<std::string> text = ReadStoreFile(dir.get(), JournalName(run), kMaxJournalBytes);
  if (!text) throw Error("The clean run " + run + " has no undo journal");
  std::vector<JournalEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // torn by a crash: that change was never made
    // A line that does not parse is skipped, and the rest of the journal is still undone.
    if (auto entry = ParseJournalEntry(rest.substr(0, end))) entries.push_back(std::move(*entry));
    rest.remove_prefix(end + 1);
  }

  std::vector<UndoStep> steps;
  // Walking from the last entry undoes later changes before the earlier ones they were made on top
  // of.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const JournalEntry& entry = *it;
    try {
      if (entry.kind == JournalEntry::Kind::kKeyDeleted) {
        const std::string shown = Shown(entry.root, entry.key);
        // Its values, undone before it, may have brought it back already.
        if (registry.KeyExists(entry.root, entry.key)) continue;
        // OpenKey with create set brings the key back empty; its values come from their own
        // entries.
        if (registry.OpenKey(entry.root, entry.key, true)) {
          steps.push_back({"restored", shown, ""});
        }
        continue;
      }
      if (entry.kind == JournalEntry::Kind::kKeyCreated) {
        const std::string shown = Shown(entry.root, entry.key);
        // A created key that is already gone needs nothing. One that now holds values or subkeys
        // is left alone, because deleting it would take data added later.
        if (!registry.KeyExists(entry.root, entry.key)) {
          steps.push_back({"unchanged", shown, ""});
        } else if (!registry.Values(entry.root, entry.key).empty() ||
                   !registry.SubKeys(entry.root, entry.key).empty()) {
          steps.push_back({"refused", shown, "it holds values or keys now"});
        } else if (registry.DeleteKey(entry.root, entry.key)) {
          steps.push_back({"deleted", shown, ""});
        }
        continue;
      }
      const std::string shown = Shown(entry.root, entry.key, &entry.name);
      std::optional<RegValue> now = registry.GetValue(entry.root, entry.key, entry.name);
      // Three tests decide. A value already back to its before state is unchanged; one not at its
      // after state was changed since and is refused. Otherwise the before state is written, or
      // the value is deleted when there was none before.
      if (SameState(now, entry.before)) {
        steps.push_back({"unchanged", shown, ""});
      } else if (!SameState(now, entry.after)) {
        steps.push_back({"refused", shown, "it has changed since the clean"});
      } else if (!entry.before) {
        registry.DeleteValue(entry.root, entry.key, entry.name);
        steps.push_back({"deleted", shown, ""});
      } else {
        RegValue value = *entry.before;
        // The journaled name is used, because the value read back may carry a name in different
        // letter case.
        value.name = entry.name;
        if (!registry.OpenKey(entry.root, entry.key, true) ||
            !registry.SetValue(entry.root, entry.key, value)) {
          steps.push_back({"failed", shown, "the key cannot be written"});
        } else {
          steps.push_back({"restored", shown, ""});
        }
      }
    } catch (const Error& error) {
      // A store this user cannot write: this change stays, the others are still tried.
      steps.push_back({"failed", Shown(entry.root, entry.key), error.what()});
    }
  }
  return steps;
}

}  // namespace tvx
