// The run history: a record of every scan and drive handling (who ran it, which drives, with
// which definitions and engine, what it examined, every finding and what was done about it, the
// registry changes, what it left unexamined and how it ended), kept in the SQLite file
// "history.db" beside the user's registry store (the machine's for root). Each event of a run
// is its own transaction, so a run cut short keeps everything up to its last event and shows as
// interrupted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sqlite.h"

namespace tvx {

class Machine;

// How a run ended. kRunning: no end yet and its process still runs; kInterrupted: no end, and
// its process is gone (killed, crashed, the machine went down).
enum class RunEnd { kRunning, kFinished, kStopped, kFailed, kInterrupted };
// "running", "finished", "stopped", "failed", "interrupted".
std::string_view RunEndCode(RunEnd end);

struct RunDrive {
  std::string letter;  // "E"; empty for a folder off every drive
  std::string root;    // its native folder
  std::string label;
  std::string fs_type;
  std::string uuid;
  std::string vendor;
  std::string model;
  uint64_t size = 0;
};

// One finding: what was found where, and what was done. Codes as `tvx scan --json` writes them.
struct RunFinding {
  std::string path;  // as on disk; empty for a virus of the definitions (memory scan)
  std::string threat;
  std::string rule;      // the rule that removed it (from the quarantine record), may be empty
  std::string location;  // memory, local-disk, removable, folder
  std::string action;    // reported, removed, ended, cleaned, unhidden, copied
  std::string outcome;   // done, scheduled, failed, reported-only, removed-not-kept
  std::string note;
  std::string quarantine_id;  // the quarantine item that keeps the file, empty when none
};

struct RunRegistryChange {
  std::string key;  // "HKEY_LOCAL_MACHINE\Software\...", a key's own change without a value
  std::string value;
  std::string before;  // "REG_SZ: text"; empty when absent
  std::string after;
  std::string undo_run;  // `tvx undo RUN` puts it back
};

struct RunCounts {
  uint64_t examined = 0;
  uint64_t from_cache = 0;
  uint64_t to_engine = 0;
  uint64_t unreadable_files = 0;
  uint64_t unreadable_folders = 0;
  uint64_t capped = 0;  // files read only up to a size limit
};

struct RunVersions {
  std::string program;
  std::string definitions;
  std::string engine;
  std::string signature_digest;
};

// What a run is when it starts.
struct RunStart {
  std::string kind;  // scan, folder-scan, memscan, clean-drive, arrival, station-arrival
  std::string user;
  int pid = 0;
  uint64_t process_start = 0;  // with the pid, names the recording process and no later one
  RunVersions versions;
};

struct RunRecord {
  int64_t id = 0;
  int64_t started = 0;  // seconds since the epoch
  int64_t ended = 0;    // 0 while there is no end
  RunEnd end = RunEnd::kRunning;
  std::string error;  // the failure's text
  std::string kind;
  std::string user;
  int pid = 0;
  RunVersions versions;
  RunCounts counts;
  std::vector<RunDrive> drives;
  std::vector<RunFinding> findings;
  std::vector<RunRegistryChange> registry;
  std::vector<std::string> incomplete;  // why its verdict is not whole
};

// What a listing shows of a run: its record without the rows, and how many findings it has and
// how many of them are still there (neither removed nor cleaned).
struct RunSummary {
  RunRecord run;  // drives filled, findings and registry left empty
  uint64_t findings = 0;
  uint64_t left = 0;
};

struct RunFilter {
  std::string drive;  // a volume UUID or a drive letter ("E", "E:"); empty: every run
  int64_t since = 0;  // runs started at or after (seconds since the epoch)
  size_t limit = 0;   // 0: no limit
};

struct HistoryLimits {
  int keep_days = 365;      // 0 keeps runs forever
  size_t max_runs = 10000;  // 0: no bound
};

// Whether a process still runs: the store asks it of a run without an end.
using ProcessAlive = bool (*)(int pid, uint64_t process_start);

class HistoryStore {
 public:
  static constexpr std::string_view kFileName = "history.db";

  // Opens (creating) the store at `native_path`. A file that is damaged, of another layout or no
  // database at all is set aside as "history.db.damaged-YYYYMMDD-HHMMSS" and a new one started.
  // Raises tvx::Error when no store can be had there (a link, another user's file or folder).
  HistoryStore(std::string native_path, ProcessAlive alive);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // The store's place beside the user's registry store (the machine's for root).
  static std::string DefaultPath(const Machine& machine);

  const std::string& path() const { return path_; }
  // The damaged file was set aside here by this open; empty when it was not.
  const std::string& set_aside() const { return set_aside_; }

  // Recording, one transaction each.
  int64_t BeginRun(const RunStart& start, int64_t now);
  void AddDrive(int64_t run, const RunDrive& drive);
  // A new finding row; its row id, for later changes of the same finding.
  int64_t AddFinding(int64_t run, const RunFinding& finding, const RunCounts& counts);
  // What was done about a finding recorded before (empty fields keep what it had).
  void UpdateFinding(int64_t finding, const RunFinding& finding_now, const RunCounts& counts);
  // Several findings at once (what the end of a run adds to them), in one transaction.
  void UpdateFindings(const std::vector<std::pair<int64_t, RunFinding>>& updates,
                      const RunCounts& counts);
  void AddRegistryChange(int64_t run, const RunRegistryChange& change);
  void EndRun(int64_t run, RunEnd end, const std::string& error, const RunCounts& counts,
              const std::vector<std::string>& incomplete, int64_t now);

  // Reading. Runs without an end whose process is gone are marked interrupted on the way.
  std::vector<RunSummary> ListRuns(const RunFilter& filter);
  std::optional<RunRecord> LoadRun(int64_t id);
  // The newest ended run of the drive seen before: the same volume UUID, label and size (a
  // drive without a UUID, a host-file folder, by its letter and folder instead).
  std::optional<RunSummary> LastRunOfDrive(const RunDrive& drive);

  // Removes the runs that started before `cutoff` (0: none) and, beyond `max_runs`, the oldest;
  // how many went.
  size_t Purge(int64_t cutoff, size_t max_runs);
  // Purge as the limits say, at `now`.
  size_t ApplyLimits(const HistoryLimits& limits, int64_t now);

 private:
  void Open();
  void MarkInterrupted();
  std::vector<RunDrive> DrivesOf(int64_t run);

  std::string path_;
  ProcessAlive alive_;
  SqliteDb db_;
  std::string set_aside_;
};

}  // namespace tvx
