// Long work (scans, arrival handling, recovery copies, uploads, immunisation) runs as a job: its
// own stop request, its own findings, and one stream of events to whoever started it.
//
// Threads. A job runs on the thread that calls its run function: `tvx` calls it on its own
// thread, the desktop program on a worker thread. The job's events (JobEvents) are delivered on
// the job's thread, in order; a receiver on another thread forwards them itself (the desktop
// program through queued signals). A job never pumps events. Questions to the user still go
// through Ui, but a Ui given to jobs on a worker answers on the thread that owns it: the desktop
// program's Ui hands each call to its window thread and blocks the worker until the answer
// comes; `tvx` asks on the terminal. Starting or stopping one job never touches another.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

namespace tvx {

// What a job is doing now; the faces choose the text.
enum class JobPhase {
  kPreparing,
  kMemory,           // running programs and the system drive
  kFixedDrives,      // the local disks' roots
  kRemovableDrives,  // the removable drives with their sub-folders
  kDrive,            // one drive or folder (arrival, clean-drive, walk)
  kCleaning,         // acting on what was found
  kRecovery,         // hidden-file recovery (listing, unhiding, copying)
  kUpload,           // packing and sending samples
  kImmunize,
};

// Where a finding was.
enum class FindingLocation { kMemory, kLocalDisk, kRemovableDrive, kFolder };

// Where the files examined in a phase lie.
constexpr FindingLocation LocationOf(JobPhase phase) {
  switch (phase) {
    case JobPhase::kMemory:
      return FindingLocation::kMemory;
    case JobPhase::kFixedDrives:
      return FindingLocation::kLocalDisk;
    case JobPhase::kRemovableDrives:
      return FindingLocation::kRemovableDrive;
    default:
      return FindingLocation::kFolder;
  }
}

// What was done about a finding.
enum class FindingAction {
  kNone,                  // only reported
  kFileRemoved,           // the file was deleted
  kProcessEnded,          // a running program was ended
  kVirusCleaned,          // the definitions' clean of a virus ran (memory scan)
  kUnhidden,              // a hidden entry was made visible again
  kCopied,                // a hidden entry was copied out
  kRegistryValueRemoved,  // a start-up value (or a program of the load list) was taken out
};

// How it went.
enum class FindingOutcome {
  kDone,
  kScheduled,       // the deletion waits for the next start (the file is still there)
  kFailed,          // could not be done; the item is still there
  kReportedOnly,    // never acted on (e.g. an encrypted archive the engine cannot look into)
  kRemovedNotKept,  // removed, but the quarantine could not keep a copy
};

// One row of a job's result, structured: the faces turn it into their language. A file comes
// as a row with kNone the moment a walk finds it; a job that then acts on it reports the same
// path again with what it did. A virus of the definitions (memory scan) has an empty path.
struct FindingRow {
  std::string path;    // exact path as found (Windows view where the drive has a letter)
  std::string threat;  // the engine's or the definitions' name; empty when none applies
  FindingLocation location = FindingLocation::kRemovableDrive;
  FindingAction action = FindingAction::kNone;
  FindingOutcome outcome = FindingOutcome::kDone;
  std::string note;  // free detail from the definitions (memory-scan notes); may be empty
  // For a kReportedOnly action the cleaning held back: why ("package-file", "system-folder",
  // "brake", ... see clean/action_policy.h) and, for a package's file, the package.
  std::string reason;
  std::string package;
};

// Progress: the phase, the path being examined, and the counts where known.
struct JobProgress {
  JobPhase phase = JobPhase::kPreparing;
  std::string path;
  uint64_t done = 0;
  std::optional<uint64_t> total;  // unknown while a walk is still listing
};

enum class JobEnd { kFinished, kStopped, kFailed };

// The one event interface every job reports through. Called on the job's thread.
class JobEvents {
 public:
  virtual ~JobEvents() = default;
  virtual void OnPhase(JobPhase phase) { (void)phase; }
  virtual void OnProgress(const JobProgress& progress) { (void)progress; }
  virtual void OnFinding(const FindingRow& row) { (void)row; }
  // Exactly once, last. `error` is the user-facing text when `end` is kFailed.
  virtual void OnEnded(JobEnd end, const std::string& error) {
    (void)end;
    (void)error;
  }
};

// What one job carries: its stop request and its event receiver (never null: a job without a
// receiver gets a silent one). Used on the job's thread only; another thread stops the job
// through the std::stop_source the token came from.
class JobControl {
 public:
  JobControl(std::stop_token stop, JobEvents* events)
      : stop_(std::move(stop)), events_(events ? events : &silent_) {}
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  bool stop_requested() const { return stop_.stop_requested(); }
  const std::stop_token& stop_token() const { return stop_; }
  JobEvents& events() const { return *events_; }

  // A new phase: sent, and the count of files done starts again.
  void EnterPhase(JobPhase phase) {
    phase_ = phase;
    done_ = 0;
    events_->OnPhase(phase);
  }
  JobPhase phase() const { return phase_; }
  // One more file of the phase is being examined.
  void Examining(const std::string& path, std::optional<uint64_t> total = std::nullopt) {
    events_->OnProgress(JobProgress{phase_, path, ++done_, total});
  }
  void Report(const FindingRow& row) { events_->OnFinding(row); }
  // A file found in the current phase, not acted on (yet); kReportedOnly for one that never
  // will be (an encrypted archive the engine cannot look into).
  void ReportFound(const std::string& path, const std::string& threat,
                   FindingOutcome outcome = FindingOutcome::kDone) {
    events_->OnFinding(
        FindingRow{path, threat, LocationOf(phase_), FindingAction::kNone, outcome, {}});
  }

 private:
  std::stop_token stop_;
  JobEvents silent_;
  JobEvents* events_;
  JobPhase phase_ = JobPhase::kPreparing;
  uint64_t done_ = 0;
};

// Runs `work` as one whole job on this thread and sends OnEnded exactly once after it: kStopped
// when the stop was requested by then, kFinished otherwise. When `work` throws, kFailed with the
// error's text (kStopped when the stop had been requested: the work ended because of it), and
// the exception goes on to the caller. Steps of a job (a drive of a scan)
// never call this: only the job's entry does, so a job ends once.
template <class Work>
auto RunJob(JobControl& control, Work&& work) -> decltype(std::forward<Work>(work)()) {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<Work>(work)())>) {
      std::forward<Work>(work)();
      control.events().OnEnded(control.stop_requested() ? JobEnd::kStopped : JobEnd::kFinished, {});
    } else {
      auto result = std::forward<Work>(work)();
      control.events().OnEnded(control.stop_requested() ? JobEnd::kStopped : JobEnd::kFinished, {});
      return result;
    }
  } catch (const std::exception& error) {
    control.events().OnEnded(control.stop_requested() ? JobEnd::kStopped : JobEnd::kFailed,
                             error.what());
    throw;
  }
}

}  // namespace tvx
