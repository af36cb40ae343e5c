// The removal actions: deleting files (read-only, hidden and system files too; a file that
// cannot go now goes at the next start), ending processes by name, image path, name pattern or
// command line (never a critical one, and Explorer only with the user's consent), removing the
// start-up values that start a program, and the immunity folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"
#include "clean/action_policy.h"
#include "platform/files.h"

namespace tvx {

class CleanRun;
class Context;
class Machine;
class ProcessTable;

enum class DeleteOutcome {
  kNotRemoved,
  kDeleted,
  kDeleteAtRestart,  // recorded for deletion at the next start; counts as removed
  kHeld,             // the run's action policy held it back: reported, never removed
};

// True for an outcome that removed the file (or scheduled its removal).
constexpr bool IsRemoved(DeleteOutcome outcome) {
  return outcome == DeleteOutcome::kDeleted || outcome == DeleteOutcome::kDeleteAtRestart;
}

// Every file removed here is first kept in the quarantine of `run` (a run of its own for the call
// when none is given); one that cannot be kept is removed all the same and listed in the run's
// not_kept(). Every file is first put to the run's action policy: one it holds back is left
// where it is (kHeld) and listed in the policy's held().
//
// A definition's file entry: the file-name part of `pattern` is a Windows mask ('*', '?',
// letter case ignored) over its folder. Every matching file or link (never a folder, never a
// device or pipe) has its attributes cleared and is deleted, or recorded for deletion at the
// next start when it cannot be deleted now. The outcome of the last match; kNotRemoved when
// nothing matched or the folder does not exist.
DeleteOutcome DeletePattern(Machine& machine, std::string_view pattern, CleanRun* run = nullptr);
// True when DeletePattern removed (or scheduled) the last match.
bool DeleteFileForced(Machine& machine, std::string_view pattern, CleanRun* run = nullptr);
// The entries of `patterns` (unchanged) for which DeleteFileForced returned true, in order.
TextList DeleteFiles(Machine& machine, const TextList& patterns, CleanRun* run = nullptr);

// A path found on disk (a scan's finding, a code match): exactly that file is removed as
// DeletePattern removes a match, never another whose name differs only in letter case, and no
// character of it is a wildcard. A native path, and a Windows-view path whose every component
// exists exactly as written.
DeleteOutcome DeleteFoundFile(Machine& machine, std::string_view path, CleanRun* run = nullptr);
// The paths for which DeleteFoundFile removed the file, in order.
TextList DeleteFoundFiles(Machine& machine, const TextList& paths, CleanRun* run = nullptr);

// A file a scan found: the path it reports and, where the scan read it, its native path and the
// object it judged.
struct JudgedFile {
  std::string path;
  std::string native_path;
  std::optional<FileIdentity> identity;
};
// Removes (keeping a copy first) what a scan found, as DeleteFoundFile removes a file; a file
// with an identity only as exactly the object judged: it is reached without following any link
// on the way and only while its folder and the entry are still the objects judged, so a folder
// swapped for a link, or a file swapped for another, since the verdict is left alone. The paths
// removed, in order.
TextList DeleteJudgedFiles(Machine& machine, const std::vector<JudgedFile>& files,
                           CleanRun* run = nullptr);

// One process ended and the list entry that matched it.
struct EndedProcess {
  std::string entry;
  int pid = 0;
  std::string image_name;
};

// One snapshot; for each process in order the entries are tried in order (upper case):
//   - an entry with '?' loses its first '?' and matches when the rest occurs in the process's
//     file name (a rest that is empty matches nothing);
//   - any other entry matches the file name or the full image path (an empty entry matches
//     nothing).
// A critical process (detect/process_inspection.h) is never ended. For the entry
// "EXPLORER.EXE" the user is asked first through the "CloseExplorer" tip; "cancel" skips that
// entry for that process. A matched process is ended through its process handle; once ended,
// the remaining entries are not tried on it. Each process is first put to the action policy of
// `run` (a policy of its own for the call when none is given), with how it was reached; one it
// holds back stays running and is listed in the policy's held().
std::vector<EndedProcess> EndMatchingProcesses(Context& ctx, ProcessTable& table,
                                               const TextList& entries, CleanRun* run = nullptr,
                                               ProcessReach reach = ProcessReach::kFinding);
// The entries of EndMatchingProcesses, one per process ended.
TextList EndProcesses(Context& ctx, ProcessTable& table, const TextList& entries,
                      CleanRun* run = nullptr, ProcessReach reach = ProcessReach::kFinding);
// Ends every process (never a critical one) whose command line contains one of `texts`
// (letter case ignored; an empty text matches nothing). One entry per process ended.
TextList EndProcessesByCommandLine(Context& ctx, ProcessTable& table, const TextList& texts,
                                   CleanRun* run = nullptr);

// True when a running process's file name or full image path equals `name` (letter case
// ignored); an empty name is never running.
bool IsProcessRunning(const ProcessTable& table, std::string_view name);

// True for a definition sign that names a file: it holds "%temp%", "%systemroot%",
// "%windir%", "%disk%", "%programfiles%" or ":\" (letter case ignored).
bool IsPathEntry(std::string_view entry);

// Removes the start-up values of the key (a path beginning with its root name, as
// SplitRootKey reads it) whose text data contains one of `names` (case-sensitive; an empty
// name matches nothing). At the "load" list location only that list value is examined, and
// only the matching programs are taken out of it. A missing key, a store that cannot be
// written, and values whose data is not text are left alone. Each change is journaled first in
// the undo journal of `run` (of a run of its own when none is given).
void RemoveRunValues(Machine& machine, const TextList& names, std::string_view key_path,
                     CleanRun* run = nullptr);
// The "load" list without the programs (pieces between blanks, tabs and commas) that contain
// one of `names`; the programs kept keep their text and the separators after them.
std::string RemoveFromLoadList(std::string_view list, const TextList& names);

// Creates each folder (an existing one stays) and makes it read-only and hidden. A file or
// link of that name is left alone. Returns the folders now in place with those attributes.
TextList CreateImmunityFolders(Machine& machine, const TextList& folders);

}  // namespace tvx
