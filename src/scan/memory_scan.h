// The memory scan: which known viruses are active now (their definition signs together with the
// file codes of the running programs and of the script and program files of the system drive),
// their definition-driven clean, and the removal of what the per-file check found on the way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/scan_sink.h"
#include "base/text_list.h"

namespace tvx {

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
//   "未知病毒" the run's autorun virus code (always listed; it may be empty).
// A file with the code of an empty or unreadable file ("0000") identifies nothing and gives no
// entry: it would credit every empty file of the system drive to the virus.
CodeEntries GeneratedCodeEntries(Context& ctx);

// The system drive, "C:" — the drive of the system folder.
std::string SystemDrive(const Machine& machine);

// True for a file the system-drive walk examines: a listed script or program extension (".exe",
// ".txt", ".inf", ".vbe", ".vbs", ".bat", ".com", ".fne", ".fnr", ".run", ".js"; any case), a
// name of at most 260 characters without \ : / * ? " < > | (`native_name` is the name on disk).
bool IsMemoryScanFile(std::string_view native_name);

struct SystemDriveWalkResult {
  std::vector<CodeMatch> matches;  // NAME, full Windows-view path; in walk order
  bool stopped = false;            // ctx.stop_scan_flag ended the walk early
  size_t files_examined = 0;
};

// Walks the system drive depth-first in directory order. Links and special files are never
// followed or read, other mounted file systems (and /proc, /sys, /dev, /run of a drive that is
// the root) are never entered; the stop flag ends the walk before the next entry. Every examined
// file is read for its code; below the engine's size limit and off the skip list it also gets
// CheckSuspectFile (findings go to `sink`). A file matches entry i when codes[i] holds '.' and
// equals its name (case ignored), otherwise when its code equals codes[i].
SystemDriveWalkResult WalkSystemDrive(Context& ctx, const CodeEntries& entries, ScanSink* sink);

// Rebuilds ctx.code_match_list: the running programs against "VirusProcessCode" (each image
// also gets the per-file check), then the system drive against "VirusFileCode" and the generated
// entries.
void BuildCodeMatches(Context& ctx, const ProcessTable& table, ScanSink* sink);

// The viruses of "Name" of section "VirusName" that are present, in that order. Without any name
// nothing is walked and the code matches stay as they were.
TextList FindPresentViruses(Context& ctx, const ProcessTable& table, ScanSink* sink);

// Forwards to another sink (when given) and records every finding in the context's pending
// paths and finding names, and in its own list of what this run found.
class FindingRecorder : public ScanSink {
 public:
  FindingRecorder(Context& ctx, ScanSink* next) : ctx_(ctx), next_(next) {}
  void OnProgress(const std::string& path) override;
  void OnFinding(const std::string& name, const std::string& path) override;
  void OnWalkEnded() override;
  // The finding paths of this recorder, each once, in the order first found.
  const TextList& found() const { return found_; }

 private:
  Context& ctx_;
  ScanSink* next_;
  TextList found_;
};

// The scan of the manual scan page: the present viruses are cleaned one by one (CleanVirus);
// then the script hosts wscript.exe and cmd.exe and the processes running the files the
// per-file check found during this scan are ended, and those files deleted. The virus names
// found and handled, in order, followed by the found files that were deleted; `notes` (when
// given) receives note i for entry i where the scan has one (each virus's "Note"). The pending
// paths are cleared at the end: entries from an earlier run (drive letters move between runs)
// are never deleted here. The scan records its findings in the context's pending paths and
// finding names itself (FindingRecorder); `sink` only shows progress and findings.
TextList MemoryScan(Context& ctx, ProcessTable& table, TextList* notes, ScanSink* sink);

}  // namespace tvx
