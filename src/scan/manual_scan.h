// The manual scan: memory, then the fixed drives, then the removable drives, each phase adding
// rows (what was found, where, what was done), and the offer to recover hidden files on the
// removable drives at the end.
#pragma once

#include <vector>

#include "base/job.h"
#include "base/walk_counts.h"

namespace tvx {

class Context;
class ProcessTable;

struct ManualScanOptions {
  bool memory = true;
  bool fixed = true;
  bool removable = true;
};

struct ManualScanResult {
  // What was removed or cleaned, in order (the recovery's rows come as events only): each virus
  // cleaned (kVirusCleaned, empty path, the definitions' note) and each file removed (kFileRemoved;
  // kScheduled when the file is still there and goes at the next start).
  std::vector<FindingRow> rows;
  bool stopped = false;  // the job's stop ended the scan before its last phase
  // Files examined by the walks, verdicts from the cache and from the engine, and the files and
  // folders that could not be read (a scan that left something unread is no clean verdict).
  WalkCounts counts;
};

// The manual scan as one job: runs the phases chosen, in order (JobPhase kMemory, kFixedDrives,
// kRemovableDrives, then kRecovery), on this thread. A phase does not start once the job's stop
// is requested. The job gets the files examined as progress, every finding as found, each row
// of the result as it is added, and its end (OnEnded) last. The recovery window is asked through
// the context's Ui.
ManualScanResult RunManualScan(Context& ctx, ProcessTable& table, const ManualScanOptions& options,
                               JobControl& job);

}  // namespace tvx
