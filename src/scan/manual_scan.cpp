/*
 * Runs the manual scan as one job. Scan wraps the outer job's event receiver in a RowCollector and
 * gives the phases an inner JobControl on the same stop token, so every row they report also lands
 * in the result. Memory, fixed drives, removable drives and recovery then run in that order,
 * sharing one ScanState and one CleanRun. RunManualScan hands Scan to RunJob.
 */
#include "scan/manual_scan.h"

#include "base/context.h"
#include "clean/clean_run.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scan/drive_scan.h"
#include "scan/hidden_recovery.h"
#include "scan/memory_scan.h"

namespace tvx {
namespace {

// Passes every event on to the job's receiver and keeps the rows of what was removed or cleaned.
class RowCollector : public JobEvents {
 public:
  RowCollector(JobEvents& next, std::vector<FindingRow>& rows) : next_(next), rows_(rows) {}
  void OnPhase(JobPhase phase) override { next_.OnPhase(phase); }
  void OnProgress(const JobProgress& progress) override { next_.OnProgress(progress); }
  // Only kVirusCleaned and kFileRemoved rows are kept; the recovery's kUnhidden and kCopied rows
  // still reach the receiver, but only as events.
  void OnFinding(const FindingRow& row) override {
    if (row.action == FindingAction::kVirusCleaned || row.action == FindingAction::kFileRemoved) {
      rows_.push_back(row);
    }
    next_.OnFinding(row);
  }

 private:
  JobEvents& next_;
  std::vector<FindingRow>& rows_;
};

// Turns the paths a drive phase returned into kFileRemoved rows, each with the outcome
// RemovalOutcome gives for that path and run.
void ReportRemoved(Context& ctx, JobControl& job, const TextList& entries, FindingLocation location,
                   const CleanRun& run) {
  for (const std::string& entry : entries) {
    job.Report(FindingRow{entry,
                          {},
                          location,
                          FindingAction::kFileRemoved,
                          RemovalOutcome(ctx.machine(), entry, &run),
                          {}});
  }
}

ManualScanResult Scan(Context& ctx, ProcessTable& table, const ManualScanOptions& options,
                      JobControl& outer) {
  ManualScanResult result;
  RowCollector collector(outer.events(), result.rows);
  // Phases report to this inner job, so their rows pass through the collector before the outer
  // receiver sees them.
  JobControl job(outer.stop_token(), &collector);
  ScanState state;
  // One run for the whole scan: its removals are kept together and can be put back together.
  CleanRun run(ctx);

  if (options.memory) {
    job.EnterPhase(JobPhase::kMemory);
    MemoryScan(ctx, table, state, job, nullptr, &run);
  }
  // The drives' removals are the drive scan's (the memory scan names its own).
  run.SetCause("", "drive scan");
  if (options.fixed && !job.stop_requested()) {
    job.EnterPhase(JobPhase::kFixedDrives);
    ReportRemoved(ctx, job, ScanFixedDrives(ctx, state, table, job, nullptr, &run),
                  FindingLocation::kLocalDisk, run);
  }
  if (options.removable && !job.stop_requested()) {
    job.EnterPhase(JobPhase::kRemovableDrives);
    ReportRemoved(ctx, job, ScanRemovableDrives(ctx, state, table, job, nullptr, &run),
                  FindingLocation::kRemovableDrive, run);
    job.EnterPhase(JobPhase::kRecovery);
    // Runs only when the removable phase ran, and without the run, since recovery unhides and
    // copies but removes nothing.
    RecoverHiddenFilesOnRemovableDrives(ctx, job);
  }
  result.stopped = job.stop_requested();
  // Counts come from the state the phases shared, which BuildCodeMatches adds its system-drive
  // walk to.
  result.counts = state.counts;
  return result;
}

}  // namespace

ManualScanResult RunManualScan(Context& ctx, ProcessTable& table, const ManualScanOptions& options,
                               JobControl& job) {
  return RunJob(job, [&] { return Scan(ctx, table, options, job); });
}

}  // namespace tvx
