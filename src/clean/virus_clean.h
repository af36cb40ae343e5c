// One virus definition as a whole: whether the virus is present (its "Sign" entries and the
// last memory scan's code matches), its registry operations, and its definition-driven clean.
#pragma once

#include <string_view>
#include <vector>

#include "base/text_list.h"
#include "clean/repair.h"
#include "clean/unload.h"
#include "data/reg_script.h"

namespace tvx {

class CleanRun;
class Context;
class ProcessTable;
class RegistryChangeLog;
struct ScanState;

// True when the virus has at least one sign and every sign is present: path signs (expanded
// with the path macros; "%disk%" on every ready local drive) exist as files, process signs are
// running (IsProcessRunning). The job's code matches (`state`) add their signs.
bool IsVirusPresent(Context& ctx, const ScanState& state, const ProcessTable& table,
                    std::string_view virus);

// Runs the virus's registry-script lines "Reg1" .. "RegN", N = its "RegOperate" (missing: 0).
// A count that is not a decimal number, or a line that fails (a missing line too), raises
// tvx::Error; the lines before it stay applied and are in `applied`.
// Each change is told to `log` first.
void ApplyRegOperations(Context& ctx, std::string_view virus,
                        std::vector<RegScriptLine>* applied = nullptr,
                        RegistryChangeLog* log = nullptr);

// What one clean did, step by step.
struct CleanReport {
  std::vector<UnloadAttempt> unload_attempts;  // libraries tried in processes
  TextList ended_processes;                    // one list entry per process ended
  TextList deleted_files;                      // removed or recorded for the next start
  std::vector<RegScriptLine> registry_lines;   // registry-script lines run
  TextList immunity_folders;                   // made read-only and hidden
  TextList stream_paths;                       // paths that lost alternate data streams
  std::vector<RepairStep> repair_steps;        // what the "SystemRepair" items did
  std::string run_id;                          // the clean run: its quarantine items, its journal
  TextList not_kept;                           // deleted without a copy in the quarantine
};

// The definition-driven clean of one virus, in this order: end its processes ("ProcessToKill"
// names, paths and '?' patterns; "CODE=" items by the file code of running programs; the
// processes running its files; the script hosts wscript.exe and cmd.exe) after trying to
// unload its injected libraries; delete its "FileToDelete" entries and the files the last
// memory scan of the job (`state`) credited to it; run its registry operations; create its
// "Immunity" folders; delete the alternate data streams of its "DeleteNtfsStream" paths; run its
// "SystemRepair" items. Always true; a failing registry operation raises tvx::Error and ends the
// clean there, the steps before it done (and recorded in `report`). Everything it removes is kept
// in the quarantine and every registry change journaled under `run` (a run of its own when none
// is given, named with the virus).
bool CleanVirus(Context& ctx, const ScanState& state, ProcessTable& table, std::string_view virus,
                CleanReport* report = nullptr, CleanRun* run = nullptr);

}  // namespace tvx
