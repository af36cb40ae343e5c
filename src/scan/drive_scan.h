// The drive scan: finds and removes autorun malware on the local hard disks and the removable
// drives. Detection and cleaning are one pass; every operation returns what it removed.
//
// What a drive's own Autorun.inf names is chosen by whoever wrote the drive, so it acts only on
// that drive: its targets are files below the drive's root, a process is ended for a target's
// name only when it runs a program from that drive, the target itself or a copy of it (same
// file code), and a start-up value only when the program it starts has exactly that file name.
// Files elsewhere are touched only where the definitions or the run's code matches name them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"
#include "detect/suspect_file.h"

namespace tvx {

class CleanRun;
class Context;
class JobControl;
class Machine;
class ProcessTable;
struct ScanState;

// The benign-marker test on root + "Autorun.inf" (defined with the autorun reading in
// detect/autorun.cpp, where the autorun virus code needs it too).
bool IsSuspiciousAutorun(const Machine& machine, std::string_view root);

// For each virus of the definitions ("VirusName"/"Name", in order) and each target's file name
// (trimmed; the first "Autorun.inf" and empty names left out): when the virus's FileToDelete text
// contains the name (letter case ignored), its FileToDelete entries are expanded and deleted.
// The entries removed, once per deletion pass.
TextList CleanByAutorunTargets(Context& ctx, const TextList& targets, CleanRun* run = nullptr);

// The generic autorun clean of a target list (GetAutorunTargets of one drive). With the job's
// autorun virus code (`state`), the start-up programs, running programs and memory-scan matches of
// that code join the list. Ends every process named wscript.exe, cmd.exe or like a program found by
// the code, and for each target's file name the processes of that name that run a program from
// the target's drive, the target itself or a copy of it (same file code). Deletes every list entry
// (an exact file or its letter-case match, never a wildcard) and removes the start-up values that
// start a target by its file name, or mention wscript.exe, cmd.exe or a name found by the code.
// `targets` is extended in place; returns the entries removed from disk.
TextList CleanAutorunLeftovers(Context& ctx, ScanState& state, ProcessTable& table,
                               TextList& targets, CleanRun* run = nullptr);

// The executables of the root (not below it) whose file name occurs in a virus's FileToDelete
// text (letter case ignored, a plain substring test), deleted; the paths removed.
TextList CleanRootExecutables(Context& ctx, std::string_view root, CleanRun* run = nullptr);

// One drive of the manual scan: the folder walk (with its sub-folders on a removable drive, the
// root folder alone otherwise); on a removable drive the shortcut worms of its root
// (ShortcutWormThreats) join the walk's findings. When something was found to remove or the
// Autorun.inf is suspicious: CleanByAutorunTargets and CleanAutorunLeftovers of the drive's
// targets, then the walk's removable findings deleted. Last, on a removable drive, the threats
// to the Linux desktop in the whole drive (LinuxDesktopThreats) that are to be removed are
// deleted, whatever else was found. Returns what was removed, in that order;
// empty for a clean drive. Every finding of the walk, also those never removed (an encrypted
// archive), is appended to `threats` when given. The walk reports to `job`; a stopped walk still
// has what it found removed. Raises tvx::Error when the root cannot be read. A step of a job:
// the caller ends the job.
TextList ScanDrive(Context& ctx, ScanState& state, ProcessTable& table, std::string_view root,
                   JobControl& job, std::vector<FileThreat>* threats = nullptr,
                   CleanRun* run = nullptr);

// The clean of an arriving drive (no walk, no process ended, no start-up value touched): when
// its Autorun.inf is suspicious, CleanByAutorunTargets, the targets deleted, and
// CleanRootExecutables; then the shortcut worms of a removable drive's root with the files they
// start, and the threats to the Linux desktop in its root. The entries removed.
TextList CleanArrivedDrive(Context& ctx, std::string_view root, CleanRun* run = nullptr);

// The threats a removable drive carries to the Linux desktop (detect/linux_threats.h) on its
// root, with its sub-folders when `recursive`, each reported to `job` as found. Empty for any
// other drive.
std::vector<FileThreat> LinuxDesktopThreats(const Machine& machine, std::string_view root,
                                            bool recursive, JobControl* job = nullptr);

// ScanDrive over each ready fixed / removable drive in letter order, concatenated. Once the
// job's stop is requested no further drive is begun; a drive that cannot be read is passed over.
TextList ScanFixedDrives(Context& ctx, ScanState& state, ProcessTable& table, JobControl& job,
                         std::vector<FileThreat>* threats = nullptr, CleanRun* run = nullptr);
TextList ScanRemovableDrives(Context& ctx, ScanState& state, ProcessTable& table, JobControl& job,
                             std::vector<FileThreat>* threats = nullptr, CleanRun* run = nullptr);

// The removals above take the job's clean run when given; without one each removal makes its
// own.

// Each line preceded by the "Deleted: " message, as the arrival pop-up lists them.
TextList PrefixFindings(const Context& ctx, const TextList& findings);

}  // namespace tvx
