// The memory scan: which known viruses are active now (their definition signs together with the
// file codes of the running programs and of the script and program files of the system drive),
// their definition-driven clean, and the removal of what the per-file check found on the way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/text_list.h"
#include "base/walk_counts.h"
#include "detect/suspect_file.h"

namespace tvx {

class CleanRun;
class JobControl;
class Machine;
class ProcessTable;

// Parallel lists of code entries: the virus credited and the file code (or, for files of the
// system drive, a file name when it holds '.').
struct CodeEntries {
  TextList names;
  TextList codes;
};

// A "VirusProcessCode" / "VirusFileCode" value: each list piece NAME\label=CODE gives NAME (the
// text before the first '\', empty without one) and CODE (the text after the first '=', the whole
// piece without one), both upper case.
CodeEntries ParseCodeEntries(std::string_view value);

// The four entries made from the machine itself, in this order, each only when its file is there:
//   "rising"   C:\rising.exe, else D:\rising.exe;
//   "random"   <Program Files>\Common Files\Microsoft Shared\MSInfo\N.dll, where N is the file
//              name of the first script target of D:'s Autorun.inf with its first '.' and the
//              three characters after it taken out;
//   "auto"     C:\auto.exe, else D:\auto.exe;
//   "未知病毒" the job's autorun virus code (always listed; it may be empty).
// A file with the code of an empty or unreadable file ("0000") identifies nothing and gives no
// entry: it would credit every empty file of the system drive to the virus.
CodeEntries GeneratedCodeEntries(Context& ctx, ScanState& state);

// The system drive, "C:" — the drive of the system folder.
std::string SystemDrive(const Machine& machine);

// True for a file the system-drive walk examines: a listed script or program extension (".exe",
// ".txt", ".inf", ".vbe", ".vbs", ".bat", ".com", ".fne", ".fnr", ".run", ".js"; any case), a
// name of at most 260 characters without \ : / * ? " < > | (`native_name` is the name on disk).
bool IsMemoryScanFile(std::string_view native_name);

struct SystemDriveWalkResult {
  std::vector<CodeMatch> matches;  // NAME, full Windows-view path; in walk order
  std::vector<FileThreat> found;   // what the file verdict found, removable ones only
  bool stopped = false;            // the job's stop ended the walk early
  bool incomplete = false;         // the depth limit left folders unwalked
  WalkCounts counts;               // how the verdicts were reached, what could not be read
};

// Walks the system drive depth-first in directory order. Links and special files are never
// followed or read, other mounted file systems (and /proc, /sys, /dev, /run of a drive that is
// the root) are never entered; the job's stop ends the walk before the next entry. Every
// examined file is read for its code and reported to the job as progress; below the engine's
// size limit and off the skip list it also gets the file verdict (findings are reported to the
// job). A file matches entry i when codes[i] holds '.' and equals its name (case ignored),
// otherwise when its code equals codes[i].
SystemDriveWalkResult WalkSystemDrive(Context& ctx, const CodeEntries& entries, JobControl& job);

// Rebuilds the job's code matches: the running programs against "VirusProcessCode" (each image
// also gets the file verdict), then the system drive against "VirusFileCode" and the generated
// entries. What the file verdict found (removable findings) is added to `found`.
void BuildCodeMatches(Context& ctx, ScanState& state, const ProcessTable& table, JobControl& job,
                      std::vector<FileThreat>& found);

// The viruses of "Name" of section "VirusName" that are present, in that order. Without any name
// nothing is walked and the code matches stay as they were.
TextList FindPresentViruses(Context& ctx, ScanState& state, const ProcessTable& table,
                            JobControl& job, std::vector<FileThreat>& found);

// The scan of the manual scan page: the present viruses are cleaned one by one (CleanVirus);
// then the script hosts wscript.exe and cmd.exe and the processes running the files the
// file verdict found during this scan are ended, and those files deleted: only what this scan
// found, never an entry of an earlier run (drive letters move between runs). The virus names
// found and handled, in order, followed by the found files that were deleted; `notes` (when
// given) receives note i for entry i where the scan has one (each virus's "Note"). Each virus
// cleaned and each file deleted is also reported to the job as a row. A step of a job: the
// caller ends the job. The removals go into `run` when given (a file not kept is reported as
// kRemovedNotKept), else into one of its own. What the run's action policy held back is
// reported as kReportedOnly rows with their reason.
TextList MemoryScan(Context& ctx, ProcessTable& table, ScanState& state, JobControl& job,
                    TextList* notes, CleanRun* run = nullptr);

}  // namespace tvx
