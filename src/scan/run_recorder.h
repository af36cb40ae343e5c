// The recorder of a run: listens to a job's events, passes each on to the receiver it stands
// before, and writes the run into the run history as it goes (every finding at once, in its
// own transaction). What the events do not carry (the walk counts, the reasons a verdict is not
// whole, the clean run whose registry changes belong to it) the job's owner adds. Recording
// never holds a job back: a history that cannot be written leaves the run unrecorded, and
// warning() says why.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/walk_counts.h"
#include "data/history_store.h"

namespace tvx {

class Context;

// The kinds of run, as the history names them.
inline constexpr char kRunManualScan[] = "scan";
inline constexpr char kRunFolderScan[] = "folder-scan";
inline constexpr char kRunMemoryScan[] = "memscan";
inline constexpr char kRunCleanDrive[] = "clean-drive";
inline constexpr char kRunArrival[] = "arrival";
inline constexpr char kRunStation[] = "station";

// The history's limits in UserSettings.ini.
inline constexpr std::string_view kHistorySection = "History";
inline constexpr std::string_view kHistoryKeepDays = "KeepDays";  // default 365; 0: forever
inline constexpr std::string_view kHistoryMaxRuns = "MaxRuns";    // default 10000; 0: no bound

HistoryLimits ReadHistoryLimits(const Context& ctx);

// The run history of this machine's user (the machine's for root).
std::unique_ptr<HistoryStore> OpenHistoryStore(const Context& ctx);

// The versions a run works with: the program's, the definitions' and the engine's with the
// digest of its signatures, as far as they are loaded.
RunVersions CurrentVersions(const Context& ctx);

// The codes of a finding row, as the history and `tvx scan --json` write them.
std::string_view FindingLocationCode(FindingLocation location);
std::string_view FindingActionCode(FindingAction action);
std::string_view FindingOutcomeCode(FindingOutcome outcome);

class RunRecorder : public JobEvents {
 public:
  // Begins a run of `kind` in the context's history. `next` gets every event after it.
  RunRecorder(Context& ctx, std::string kind, JobEvents* next = nullptr);
  // Finishes the run when Finish was not called.
  ~RunRecorder() override;
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  void set_next(JobEvents* next) { next_ = next; }
  // The run's id in the history; 0 when nothing is recorded.
  int64_t run_id() const { return run_; }
  // Why the run is not (or no longer) recorded; empty while all is well.
  const std::string& warning() const { return warning_; }
  // The history the run went into (for a damaged file set aside on opening).
  const HistoryStore* store() const { return store_.get(); }

  // A drive the run covers (once per letter; the drives of findings are added by themselves).
  void AddDrive(char letter);
  // What the walks counted (replaces the count of files the events showed).
  void SetCounts(const WalkCounts& counts);
  void AddIncomplete(const std::string& reason);
  // A clean run of this job: its registry changes are recorded with the run's end.
  void AttachCleanRun(const std::string& clean_run);
  // The job failed before it could end by itself (its setup threw): recorded as failed.
  void MarkFailed(const std::string& error);
  // Writes the end: the quarantine ids of the files removed, the registry changes, the counts,
  // the reasons, and how the job ended (finished when no end came). Once; later calls do nothing.
  void Finish();

  void OnPhase(JobPhase phase) override;
  void OnProgress(const JobProgress& progress) override;
  void OnFinding(const FindingRow& row) override;
  void OnEnded(JobEnd end, const std::string& error) override;

 private:
  // A failed write: nothing more is recorded for this run.
  void Drop(const std::string& why);
  void AttachQuarantine();
  void RecordRegistryChanges();

  Context& ctx_;
  JobEvents* next_;
  std::unique_ptr<HistoryStore> store_;
  std::string warning_;
  int64_t run_ = 0;
  int64_t started_ = 0;
  RunCounts counts_;
  bool counts_given_ = false;
  std::vector<std::string> incomplete_;
  std::set<char> drives_;
  std::set<std::string> clean_runs_;
  // The findings recorded, by their path in upper case ("virus:" + name for a virus of the
  // definitions): a later row about the same path says what was done about it.
  std::map<std::string, int64_t> findings_;
  std::vector<std::pair<int64_t, std::string>> removed_;  // finding and path of each removal
  RunEnd end_ = RunEnd::kFinished;
  std::string error_;
  bool finished_ = false;
};

}  // namespace tvx
