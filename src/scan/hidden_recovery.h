// Hidden-file recovery on removable drives: the entries a worm hid at a drive root, offered in
// the recovery window to unhide in place or copy out; and the executables that imitate the
// hidden folders beside them, deleted so that the folders can be unhidden.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

class CleanRun;
class Context;
class JobControl;
class Machine;

// The pause between the recovery actions and the closing message, so that the opened folder is
// on screen before the message.
inline constexpr std::chrono::milliseconds kRecoveryPause{2000};
// How the pause is spent; empty: the thread sleeps. Tests pass their own.
using RecoveryWait = std::function<void(std::chrono::milliseconds)>;

// Copied folders are not followed deeper than this below the folder given.
inline constexpr int kMaxCopyDepth = 256;

// The entries directly in a drive root ("E:\" or a native folder) whose attributes include
// hidden, as root + name. Folders where another file system is mounted are not the drive's.
TextList FindHiddenEntries(const Machine& machine, std::string_view root);

// The list without the entries whose name is one of the system names a drive root keeps hidden
// on purpose ("System Volume Information", "RECYCLER", "Autorun.inf", ...), letter case ignored.
TextList FilterSystemNames(TextList entries);

// Offers the hidden entries of `root` (after FilterSystemNames) in the recovery window and does
// what the user chose: unhide them in place, and/or copy them into a folder the user picks
// and open that folder; then pauses and shows that the data was recovered. What was unhidden
// and copied is reported to `job` as rows; the job's stop ends the copy (what was copied stays).
// The window and the questions go through the context's Ui. False when there was nothing to
// offer and no window was shown.
bool ShowHiddenFileRecovery(Context& ctx, std::string_view root, JobControl& job,
                            const RecoveryWait& wait = {});
// ShowHiddenFileRecovery on the root of every ready removable drive until the job's stop.
void RecoverHiddenFilesOnRemovableDrives(Context& ctx, JobControl& job,
                                         const RecoveryWait& wait = {});

// The executables X.exe (files or links) in a drive root next to which a hidden folder X exists:
// a worm's stand-ins for the folders it hid.
TextList FindDisguisedExecutables(const Machine& machine, std::string_view root);

// Deletes the executables given (exactly those files) and the fixed fake names "New Folder.exe",
// "...exe" and "Notepad.exe" of `root`, then unhides what each of them imitates. The report lines
// ("Deleted: " + path) of the executables deleted.
TextList RemoveFakeExecutables(Context& ctx, const TextList& executables, std::string_view root,
                               CleanRun* run = nullptr);

// The lower-cased path without its last four characters (".exe").
std::string StripExeExtension(std::string_view path);

// What copying one hidden entry out made.
struct RecoveredCopy {
  std::string copied_to;  // the new file or folder in the destination; empty when none was made
  bool complete = false;  // everything it held was copied
};

// Copies one entry (a file, or a folder with its tree) into the destination folder (native or
// Windows view) and unhides what was copied. Nothing already in the destination is overwritten
// or changed: a name in use there gives "name (2)", "name (3)", ... Links, devices and pipes are
// never copied nor read through.
// With a job, every file copied is reported as progress and its stop ends the copy
// (incomplete).
RecoveredCopy CopyHiddenEntry(Context& ctx, std::string_view entry, const std::string& destination,
                              JobControl* job = nullptr);
// CopyHiddenEntry for each entry in order; an entry that fails is skipped. With a job, each
// entry is reported as a kCopied row (kFailed when not all of it could be copied; the note is
// where the copy went) and the job's stop ends the copy.
void CopyHiddenEntries(Context& ctx, const TextList& entries, const std::string& destination,
                       JobControl* job = nullptr);

// Copies the folder `source` with its tree into `destination` as a new folder named as the
// source (or "name (2)", ... when the name is in use), never overwriting anything. True when
// everything was copied; `copied_to` receives the new folder's path when one was made.
bool CopyFolder(Context& ctx, std::string_view source, const std::string& destination,
                std::string* copied_to = nullptr, JobControl* job = nullptr);

}  // namespace tvx
