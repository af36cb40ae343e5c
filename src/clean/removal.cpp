/*
 * Carries out a clean run's removals: it deletes files and links, ends processes, edits registry
 * startup values and makes immunity folders. Every file path becomes a native path and goes to
 * RemoveEntries. That function keeps each entry in the quarantine, commits the batch, and only
 * then deletes the entry or schedules it for the next start. Ending a process compares upper-cased
 * entries with a snapshot of the process table, and asks the critical-process check and the action
 * policy before each termination. Callers may pass their own CleanRun; without one, RunForCall and
 * PolicyForCall build one on first need for the length of the call.
 */
#include "clean/removal.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "base/context.h"
#include "clean/clean_run.h"
#include "config/tips.h"
#include "data/reg_script.h"
#include "detect/process_inspection.h"
#include "detect/startup.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"
#include "platform/pending_delete.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tvx {
namespace {

// Compared with the upper-cased entry, so any spelling of the name matches; a match asks for the
// close-Explorer tip before the process is ended.
constexpr std::string_view kExplorer = "EXPLORER.EXE";
// The text handed to ShowTip with kTipCloseExplorer; it is kept as raw UTF-8 bytes.
constexpr std::string_view kCloseExplorerText =
    "  \xE7\x94\xB1\xE4\xBA\x8E\xE6\x9D\x80\xE6\xAF\x92\xE9\x9C\x80\xE8\xA6\x81\xEF\xBC\x8C"
    "\xE8\xA6\x81\xE6\xB1\x82\xE6\x9A\x82\xE6\x97\xB6\xE5\x85\xB3\xE9\x97\xAD"
    "Explorer"
    "\xEF\xBC\x8C\xE5\xB0\x86\xE4\xBC\x9A\xE9\x80\xA0\xE6\x88\x90\xE6\xA1\x8C\xE9\x9D\xA2"
    "\xE7\x9A\x84\xE7\x9F\xAD\r\n\xE6\x9A\x82\xE4\xB8\xA2\xE5\xA4\xB1\xE3\x80\x82\xE5\x8D\x95"
    "\xE5\x87\xBB\"\xE7\xA1\xAE\xE8\xAE\xA4\"\xE5\xBC\x80\xE5\xA7\x8B\xE6\x9D\x80\xE6\xAF\x92"
    "\xEF\xBC\x8C\xE5\x8D\x95\xE5\x87\xBB\"\xE5\x8F\x96\xE6\xB6\x88\"\xE5\x81\x9C\xE6\xAD\xA2"
    "\xE6\x9D\x80\xE6\xAF\x92\xEF\xBC\x81";

// Only string and expandable-string values are read as text; RemoveRunValues skips every other
// type.
bool IsTextValue(const RegValue& value) {
  return value.type == REG_SZ || value.type == REG_EXPAND_SZ;
}

// Either slash counts, so entries written in the Windows view and native paths are both treated as
// paths.
bool HasSeparator(std::string_view text) {
  return text.find_first_of("\\/") != std::string_view::npos;
}

// Avoids a doubled slash when the folder already ends in one: "/mnt/c/" and "a.exe" give
// "/mnt/c/a.exe", as does "/mnt/c".
std::string JoinNative(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// The run an action works in: the caller's, else one made for this call on first need.
class RunForCall {
 public:
  // A null `given` means the caller has no run; nothing is built until get() is first called.
  RunForCall(const Machine& machine, CleanRun* given) : machine_(machine), given_(given) {}
  // The caller's run always wins; otherwise one CleanRun is made once and reused, and it lives
  // exactly as long as this object.
  CleanRun& get() {
    if (given_) return *given_;
    if (!own_) own_.emplace(machine_);
    return *own_;
  }

 private:
  const Machine& machine_;
  CleanRun* given_;
  std::optional<CleanRun> own_;
};

// The action policy a process ending works under: the run's, else one with the settings' limits
// made for this call.
class PolicyForCall {
 public:
  PolicyForCall(const Context& ctx, CleanRun* given) : ctx_(ctx), given_(given) {}
  // Same lazy pattern as RunForCall: the caller's run supplies the policy, otherwise an
  // ActionPolicy with limits read from the settings is made on the first call.
  ActionPolicy& get() {
    if (given_) return given_->policy();
    if (!own_) own_ = std::make_unique<ActionPolicy>(ctx_.machine(), ReadActionLimits(ctx_));
    return *own_;
  }

 private:
  const Context& ctx_;
  CleanRun* given_;
  std::unique_ptr<ActionPolicy> own_;
};

// An entry to remove: a native path, and for a file a scan judged the object it was.
struct RemovalTarget {
  std::string native_path;
  // Set only for files from a scan; FilePlace::Judged then opens the entry only while it is still
  // that object.
  std::optional<FileIdentity> judged;
};

// Entries removed per batch: each holds its folder open until it is gone.
constexpr size_t kRemovalBatch = 256;

// Keeps the exact entries in the quarantine (one commit for a batch), then clears their
// attributes and deletes each, or records it for the next start (its copy is kept now, while it
// can still be read). Each entry's folder is opened once and every step goes through it; a
// judged file is reached with no link followed and only while it is still the object judged.
// The outcome of each entry, in order.
std::vector<DeleteOutcome> RemoveEntries(Machine& machine,
                                         const std::vector<RemovalTarget>& targets,
                                         RunForCall& run) {
  // Every entry starts as kNotRemoved, so one that cannot be opened, is no file, or fails both
  // deletes reports that.
  std::vector<DeleteOutcome> outcomes(targets.size(), DeleteOutcome::kNotRemoved);
  // Batches bound how many FilePlaces (each holding its folder open) exist at once: 600 targets
  // run as 256, 256 and 88.
  for (size_t first = 0; first < targets.size(); first += kRemovalBatch) {
    const size_t last = std::min(targets.size(), first + kRemovalBatch);
    std::vector<std::optional<FilePlace>> places;
    std::vector<std::optional<std::string>> items;
    for (size_t i = first; i < last; ++i) {
      const RemovalTarget& target = targets[i];
      std::optional<FilePlace> place =
          target.judged ? FilePlace::Judged(machine, target.native_path, *target.judged)
                        : FilePlace::Open(machine, target.native_path);
      // Folders, devices, pipes and sockets are no files.
      std::optional<EntryKind> kind = place ? place->Kind() : std::nullopt;
      // A place naming its folder itself, or any kind but regular file or link, is dropped before
      // it can be kept or deleted.
      if (place && (place->names_folder_itself() ||
                    (kind != EntryKind::kRegular && kind != EntryKind::kLink))) {
        place.reset();
      }
      // A held entry is marked kHeld and dropped before it is kept, so the quarantine never holds
      // a copy of something left in place.
      if (place && run.get().policy().ForFileRemoval(target.native_path) != HoldReason::kNone) {
        outcomes[i] = DeleteOutcome::kHeld;
        place.reset();
      }
      // `items` stays index-aligned with `places`: one slot per target, empty when nothing was
      // kept.
      items.push_back(place ? run.get().KeepBeforeRemoval(machine, target.native_path, &*place)
                            : std::nullopt);
      places.push_back(std::move(place));
    }
    // One commit covers the whole batch and comes before any delete, so the kept copies are
    // durable before the originals go.
    if (std::any_of(items.begin(), items.end(),
                    [](const auto& item) { return item.has_value(); })) {
      run.get().CommitKept();
    }
    for (size_t i = first; i < last; ++i) {
      const std::optional<FilePlace>& place = places[i - first];
      if (!place) continue;
      const std::string& native_path = targets[i].native_path;
      // A store that keeps no attributes has nothing to clear; the delete decides.
      SetPlaceAttributes(machine, *place, 0);
      // Deleting now comes first; scheduling for the next start is the fallback, and the copy kept
      // above already holds the content.
      if (DeleteFileAt(machine, *place)) {
        outcomes[i] = DeleteOutcome::kDeleted;
      } else if (DeleteFileAtRestart(machine, *place)) {
        outcomes[i] = DeleteOutcome::kDeleteAtRestart;
      } else {
        // The kept item is passed along only when the run confirms it kept this path; otherwise
        // the failure is reported with no item.
        run.get().RemovalFailed(run.get().WasKept(native_path) ? items[i - first] : std::nullopt,
                                native_path);
      }
    }
  }
  return outcomes;
}

// The native path of a Windows-view path whose components all exist exactly as written (no
// case-insensitive stand-in), or of a native path; nullopt otherwise.
std::optional<std::string> ExactNativePath(const Machine& machine, std::string_view path) {
  // A native path only needs to map; ToNative returning "" means it cannot.
  if (path.starts_with('/')) {
    std::string native = machine.ToNative(path);
    if (native.empty()) return std::nullopt;
    return native;
  }
  // A path that resolves but not onto a drive is refused.
  std::optional<ResolvedPath> resolved = machine.Resolve(path);
  if (!resolved || !resolved->drive) return std::nullopt;
  std::string_view rest = path;
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\??\\")) rest.remove_prefix(4);
  rest.remove_prefix(2);  // the drive letter and ':'
  std::string expected;
  // Rebuilds the relative path component by component; empty components from doubled separators
  // are skipped, and "." or ".." rejects the path.
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\\/");
    std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::nullopt;
    if (!expected.empty()) expected += '/';
    expected += NameToNative(name);
  }
  // A bare drive such as "C:" builds an empty path and is refused. Any difference from the
  // resolved relative path (for example a case-insensitive match found by Resolve) also rejects
  // it.
  if (expected.empty() || expected != resolved->relative) return std::nullopt;
  return resolved->native;
}

// The entries of `found` whose target RemoveEntries removed (or scheduled), in order.
TextList RemoveTargets(Machine& machine, const TextList& found,
                       const std::vector<RemovalTarget>& targets, CleanRun* clean_run) {
  // `found` and `targets` are parallel, so outcome i belongs to found[i].
  TextList removed;
  if (targets.empty()) return removed;
  RunForCall run(machine, clean_run);
  std::vector<DeleteOutcome> outcomes = RemoveEntries(machine, targets, run);
  for (size_t i = 0; i < found.size(); ++i) {
    if (IsRemoved(outcomes[i])) removed.push_back(found[i]);
  }
  return removed;
}

}  // namespace

DeleteOutcome DeletePattern(Machine& machine, std::string_view pattern, CleanRun* clean_run) {
  // A native pattern splits at its last '/' only: '\' is an ordinary character in a Linux name.
  size_t split = pattern.starts_with('/') ? pattern.rfind('/') : pattern.find_last_of("\\/");
  if (split == std::string_view::npos) return DeleteOutcome::kNotRemoved;
  // The folder part keeps its trailing separator; JoinNative then adds no second one.
  std::string folder_native = machine.ToNative(pattern.substr(0, split + 1));
  if (folder_native.empty()) return DeleteOutcome::kNotRemoved;
  std::vector<RemovalTarget> matches;
  // FindFiles lists the matches; folders and other kinds are left out before RemoveEntries sees
  // them.
  for (const FindData& found : FindFiles(machine, pattern)) {
    if (found.kind != EntryKind::kRegular && found.kind != EntryKind::kLink) continue;
    matches.push_back({JoinNative(folder_native, found.native_name), std::nullopt});
  }
  if (matches.empty()) return DeleteOutcome::kNotRemoved;
  RunForCall run(machine, clean_run);
  // Every match is removed, but only the last match's outcome is returned.
  return RemoveEntries(machine, matches, run).back();
}

bool DeleteFileForced(Machine& machine, std::string_view pattern, CleanRun* run) {
  return IsRemoved(DeletePattern(machine, pattern, run));
}

TextList DeleteFiles(Machine& machine, const TextList& patterns, CleanRun* clean_run) {
  // One run is shared by all patterns; it is created up front when the caller gave none, because
  // &run.get() is passed on.
  RunForCall run(machine, clean_run);
  TextList removed;
  for (const std::string& pattern : patterns) {
    if (DeleteFileForced(machine, pattern, &run.get())) removed.push_back(pattern);
  }
  return removed;
}

// A path that is not spelled exactly as it exists is never deleted.
DeleteOutcome DeleteFoundFile(Machine& machine, std::string_view path, CleanRun* clean_run) {
  std::optional<std::string> native = ExactNativePath(machine, path);
  if (!native) return DeleteOutcome::kNotRemoved;
  RunForCall run(machine, clean_run);
  return RemoveEntries(machine, {{*native, std::nullopt}}, run).front();
}

TextList DeleteFoundFiles(Machine& machine, const TextList& paths, CleanRun* clean_run) {
  TextList found;
  std::vector<RemovalTarget> targets;
  for (const std::string& path : paths) {
    if (std::optional<std::string> native = ExactNativePath(machine, path)) {
      found.push_back(path);
      targets.push_back({std::move(*native), std::nullopt});
    }
  }
  return RemoveTargets(machine, found, targets, clean_run);
}

TextList DeleteJudgedFiles(Machine& machine, const std::vector<JudgedFile>& files,
                           CleanRun* clean_run) {
  TextList found;
  std::vector<RemovalTarget> targets;
  for (const JudgedFile& file : files) {
    // A scanned file with an identity uses its native path directly and is removed only while it
    // is still the judged object; others must pass ExactNativePath.
    if (file.identity) {
      found.push_back(file.path);
      targets.push_back({file.native_path, file.identity});
    } else if (std::optional<std::string> native = ExactNativePath(machine, file.path)) {
      found.push_back(file.path);
      targets.push_back({std::move(*native), std::nullopt});
    }
  }
  return RemoveTargets(machine, found, targets, clean_run);
}

std::vector<EndedProcess> EndMatchingProcesses(Context& ctx, ProcessTable& table,
                                               const TextList& entries, CleanRun* clean_run,
                                               ProcessReach reach) {
  // The policy is made at most once for the whole call, however many processes match.
  PolicyForCall policy(ctx, clean_run);
  TextList upper;
  upper.reserve(entries.size());
  bool any_path = false;
  for (const std::string& entry : entries) {
    upper.push_back(UpperCase(entry));
    any_path = any_path || HasSeparator(entry);
  }
  std::vector<EndedProcess> ended;
  for (const ProcessEntry& process : table.Snapshot()) {
    const std::string name = UpperCase(process.image_name);
    // The image path is fetched only when some entry contains a separator, since only such entries
    // compare against paths.
    const std::string path = any_path ? UpperCase(table.ImagePath(process.pid)) : std::string();
    // The critical check runs at most once per process, however many entries match it.
    std::optional<bool> critical;  // asked on the first match only
    for (size_t i = 0; i < upper.size(); ++i) {
      const std::string& entry = upper[i];
      bool matches = false;
      // An entry containing '?' has its first '?' removed and then matches as a substring of the
      // image name: "SVC?HOST" matches any name containing "SVCHOST".
      if (size_t mark = entry.find('?'); mark != std::string::npos) {
        std::string rest = entry.substr(0, mark) + entry.substr(mark + 1);
        matches = !rest.empty() && name.find(rest) != std::string::npos;
      } else {
        // Without '?', an entry must equal the whole image name or the whole upper-cased image
        // path.
        matches = !entry.empty() && (entry == name || (!path.empty() && entry == path));
      }
      if (!matches) continue;
      if (!critical) critical = IsCriticalProcess(ctx.machine(), table, process);
      // A critical process is never ended, whatever other entry would match it.
      if (*critical) break;
      if (entry == kExplorer &&
          ShowTip(ctx, kTipCloseExplorer, std::string(kCloseExplorerText)) != TipResult::kGoAhead) {
        continue;
      }
      if (policy.get().ForProcessEnd(process, table.NativeImagePath(process.pid), reach) !=
          HoldReason::kNone) {
        // A held process is left alone for every remaining entry.
        break;
      }
      // A failed termination falls through to the next matching entry, which tries again; on
      // success the entry is reported in its original case.
      if (table.Terminate(process)) {
        ended.push_back({entries[i], process.pid, process.image_name});
        break;
      }
    }
  }
  return ended;
}

TextList EndProcesses(Context& ctx, ProcessTable& table, const TextList& entries, CleanRun* run,
                      ProcessReach reach) {
  TextList ended;
  for (EndedProcess& process : EndMatchingProcesses(ctx, table, entries, run, reach)) {
    ended.push_back(std::move(process.entry));
  }
  return ended;
}

TextList EndProcessesByCommandLine(Context& ctx, ProcessTable& table, const TextList& texts,
                                   CleanRun* clean_run) {
  PolicyForCall policy(ctx, clean_run);
  TextList upper;
  for (const std::string& text : texts) upper.push_back(UpperCase(text));
  TextList ended;
  for (const ProcessEntry& process : table.Snapshot()) {
    // Matching is a case-insensitive substring search; a process whose command line reads as empty
    // is never matched.
    const std::string command_line = UpperCase(GetProcessCommandLine(table, process.pid));
    if (command_line.empty()) continue;
    for (size_t i = 0; i < upper.size(); ++i) {
      if (upper[i].empty() || command_line.find(upper[i]) == std::string::npos) continue;
      // Unlike EndMatchingProcesses, the critical check is repeated for each matching text, and
      // every process is judged with ProcessReach::kFinding.
      if (IsCriticalProcess(ctx.machine(), table, process)) break;
      if (policy.get().ForProcessEnd(process, table.NativeImagePath(process.pid),
                                     ProcessReach::kFinding) != HoldReason::kNone) {
        break;
      }
      if (table.Terminate(process)) {
        ended.push_back(texts[i]);
        break;
      }
    }
  }
  return ended;
}

bool IsProcessRunning(const ProcessTable& table, std::string_view name) {
  if (name.empty()) return false;
  const bool is_path = HasSeparator(name);
  for (const ProcessEntry& process : table.Snapshot()) {
    // The image name always counts; the full image path counts only when `name` contains a
    // separator. Both compare without case.
    if (EqualsNoCase(process.image_name, name)) return true;
    if (is_path && EqualsNoCase(table.ImagePath(process.pid), name)) return true;
  }
  return false;
}

bool IsPathEntry(std::string_view entry) {
  const std::string lower = LowerCase(entry);
  for (std::string_view mark :
       {"%temp%", "%systemroot%", "%windir%", "%disk%", "%programfiles%", ":\\"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Splits the list on spaces, tabs and commas and drops every program containing any non-empty
// name, with case counted. For "a.exe, bad.exe, c.exe" and {"bad"} the result is "a.exe, c.exe";
// for "a.exe, bad.exe" it is "a.exe", since trailing separators are trimmed after a removal.
std::string RemoveFromLoadList(std::string_view list, const TextList& names) {
  constexpr std::string_view kSeparators = " \t,";
  std::string kept;
  bool removed = false;
  size_t pos = list.find_first_not_of(kSeparators);
  kept.append(list.substr(0, pos));  // leading separators stay as they were
  // Each program carries the separators that follow it, so a dropped program takes its own
  // separators with it.
  while (pos != std::string_view::npos && pos < list.size()) {
    size_t end = list.find_first_of(kSeparators, pos);
    std::string_view program = list.substr(pos, end == std::string_view::npos ? end : end - pos);
    size_t next = end == std::string_view::npos ? end : list.find_first_not_of(kSeparators, end);
    std::string_view separators =
        end == std::string_view::npos
            ? std::string_view()
            : list.substr(end, next == std::string_view::npos ? next : next - end);
    bool matches = false;
    for (const std::string& name : names) {
      if (!name.empty() && program.find(name) != std::string_view::npos) matches = true;
    }
    if (matches) {
      removed = true;
    } else {
      kept.append(program);
      kept.append(separators);
    }
    pos = next;
  }
  if (removed) {
    size_t last = kept.find_last_not_of(kSeparators);
    kept.erase(last == std::string::npos ? 0 : last + 1);
  }
  // When nothing matched, the list comes back unchanged, including separators that would otherwise
  // be trimmed.
  return removed ? kept : std::string(list);
}

void RemoveRunValues(Machine& machine, const TextList& names, std::string_view key_path,
                     CleanRun* clean_run) {
  std::string path(key_path);
  std::optional<RegRoot> root = SplitRootKey(path);
  if (!root) return;
  // Drops one leading '\' from what remains in `path` after SplitRootKey, so it compares with
  // startup-location paths.
  std::string rest = path.starts_with('\\') ? path.substr(1) : path;
  Registry& registry = machine.registry();
  // A store this user cannot write keeps its values: nothing to report.
  if (!registry.KeyExists(*root, rest) || !registry.CanWrite(*root)) return;
  RunForCall run(machine, clean_run);

  // When the key is a startup location with a load-list value, only that list is edited and the
  // function returns, whether or not anything changed. A missing or non-text list value returns
  // without touching the key's other values.
  for (const StartupLocation& location : StartupLocations()) {
    if (location.list_value.empty()) continue;
    auto split = SplitRegPath(location.key_path, false);
    if (!split || split->first != *root || !EqualsNoCase(split->second, rest)) continue;
    std::optional<RegValue> list = registry.GetValue(*root, rest, location.list_value);
    if (!list || !IsTextValue(*list)) return;
    std::string text = list->AsText();
    std::string kept = RemoveFromLoadList(text, names);
    if (kept != text) {
      RegValue changed = RegValue::MakeString(list->name, kept, list->type);
      // The undo journal, when the run has one, records the value before it changes, and the
      // change is noted only when the write succeeds.
      if (UndoJournal* journal = run.get().journal()) {
        journal->BeforeValueChange(registry, *root, rest, list->name, changed);
      }
      if (registry.SetValue(*root, rest, changed)) {
        run.get().NoteRegistryChange(std::string(key_path) + "\\" + list->name);
      }
    }
    return;
  }

  // For any other key, every text value whose data contains a name is deleted; the break stops the
  // search for that value once it is handled.
  for (const RegValue& value : registry.Values(*root, rest)) {
    if (!IsTextValue(value)) continue;  // a number or bytes start nothing
    const std::string data = value.AsText();
    for (const std::string& name : names) {
      if (!name.empty() && data.find(name) != std::string::npos) {
        if (UndoJournal* journal = run.get().journal()) {
          // The new value is passed as nullopt because the value is deleted, not rewritten.
          journal->BeforeValueChange(registry, *root, rest, value.name, std::nullopt);
        }
        if (registry.DeleteValue(*root, rest, value.name)) {
          run.get().NoteRegistryChange(std::string(key_path) + "\\" + value.name);
        }
        break;
      }
    }
  }
}

TextList CreateImmunityFolders(Machine& machine, const TextList& folders) {
  TextList made;
  for (const std::string& folder : folders) {
    // The result is not checked here: the existence check that follows decides whether to go on.
    CreateFolder(machine, folder);  // an existing folder stays as it is
    if (!DirectoryExists(machine, folder)) continue;
    // Only folders that exist and took both the read-only and hidden attributes are reported.
    if (SetFileAttributes(machine, folder, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) {
      made.push_back(folder);
    }
  }
  return made;
}

}  // namespace tvx
