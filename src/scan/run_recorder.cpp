/*
 * Records one scan run in the run history while passing every job event on to the next listener
 * unchanged. The constructor opens the history store and begins the run; the On* handlers add
 * drives and findings as they arrive, keyed so a file reported twice is one finding; Finish
 * (called at most once, also from the destructor) ties removed files to this run's quarantine
 * records, copies the registry changes from the clean runs' undo journals, then ends the run and
 * trims the history. Any store error drops the store, leaving a warning, and later calls only
 * forward.
 */
#include "scan/run_recorder.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "clean/clean_run.h"
#include "clean/quarantine.h"
#include "clean/undo_journal.h"
#include "config/settings.h"
#include "data/clamav.h"
#include "data/definitions.h"
#include "data/sha256.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/reg_value.h"
#include "platform/run_identity.h"
#include "platform/store_folder.h"

namespace tvx {
namespace {

// A journal larger than this is not read for the record.
constexpr size_t kMaxJournalBytes = 64 * 1024 * 1024;

// A registry value as the record shows it: "REG_SZ: text", "REG_DWORD: 0x1"; binary data as
// hex, its first 64 bytes.
std::string ValueText(const std::optional<RegValue>& value) {
  // A missing value gives empty text, not even the type name.
  if (!value) return "";
  std::string text = RegTypeName(value->type) + ": ";
  switch (value->type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return text + value->AsText();
    case REG_MULTI_SZ: {
      std::string items;
      // Items are joined with "; ": {"a","b"} gives "REG_MULTI_SZ: a; b".
      for (const std::string& item : value->AsMulti()) items += (items.empty() ? "" : "; ") + item;
      return text + items;
    }
    case REG_DWORD:
      // A DWORD whose data cannot be read as one falls through to the hex dump below.
      if (std::optional<uint32_t> number = value->AsDword()) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%x", *number);
        return text + hex;
      }
      break;
    default:
      break;
  }
  // Other types and unreadable DWORDs show at most 64 data bytes as hex; 100 bytes give 64 bytes
  // of hex followed by "...".
  const size_t shown = std::min<size_t>(value->data.size(), 64);
  text += HexText(reinterpret_cast<const uint8_t*>(value->data.data()), shown);
  return value->data.size() > shown ? text + "..." : text;
}

// The location, action and outcome enums are stored as their text codes; the brace-initialized
// fields stay empty here.
RunFinding FindingOf(const FindingRow& row) {
  return {row.path,
          row.threat,
          {},
          std::string(FindingLocationCode(row.location)),
          std::string(FindingActionCode(row.action)),
          std::string(FindingOutcomeCode(row.outcome)),
          row.note,
          {}};
}

// The drive letter of a Windows-view path ("E:\x" -> 'E'), 0 for anything else.
char DriveLetterOf(const std::string& path) {
  // Needs letter, colon and backslash: "e:\x" gives 'E', while "E:", "1:\x" or a native path give
  // 0.
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return AsciiUpper(path[0]);
  }
  return 0;
}

}  // namespace

std::string_view FindingLocationCode(FindingLocation location) {
  switch (location) {
    case FindingLocation::kMemory:
      return "memory";
    case FindingLocation::kLocalDisk:
      return "local-disk";
    case FindingLocation::kRemovableDrive:
      return "removable";
    case FindingLocation::kFolder:
      return "folder";
  }
  // Reached only for a value outside the enum; the fallbacks of the two functions below serve the
  // same purpose.
  return "folder";
}

std::string_view FindingActionCode(FindingAction action) {
  switch (action) {
    case FindingAction::kNone:
      return "reported";
    case FindingAction::kFileRemoved:
      return "removed";
    case FindingAction::kProcessEnded:
      return "ended";
    case FindingAction::kVirusCleaned:
      return "cleaned";
    case FindingAction::kUnhidden:
      return "unhidden";
    case FindingAction::kCopied:
      return "copied";
    case FindingAction::kRegistryValueRemoved:
      return "registry-removed";
  }
  return "reported";
}

std::string_view FindingOutcomeCode(FindingOutcome outcome) {
  switch (outcome) {
    case FindingOutcome::kDone:
      return "done";
    case FindingOutcome::kScheduled:
      return "scheduled";
    case FindingOutcome::kFailed:
      return "failed";
    case FindingOutcome::kReportedOnly:
      return "reported-only";
    case FindingOutcome::kRemovedNotKept:
      return "removed-not-kept";
  }
  return "done";
}

HistoryLimits ReadHistoryLimits(const Context& ctx) {
  HistoryLimits limits;
  // A negative setting leaves the field at its HistoryLimits default; the 365 and 10000 apply only
  // when the setting is absent.
  const int days = ReadIniInt(ctx, kHistorySection, kHistoryKeepDays, kUserSettingsFile, 365);
  if (days >= 0) limits.keep_days = days;
  const int runs = ReadIniInt(ctx, kHistorySection, kHistoryMaxRuns, kUserSettingsFile, 10000);
  if (runs >= 0) limits.max_runs = static_cast<size_t>(runs);
  return limits;
}

std::unique_ptr<HistoryStore> OpenHistoryStore(const Context& ctx) {
  const std::string path = HistoryStore::DefaultPath(ctx.machine());
  // The constructor catches this Error and drops the store, so a missing store disables recording
  // but not the scan.
  if (path.empty()) throw Error("The run history has no place: no registry store is set");
  return std::make_unique<HistoryStore>(path, &ProcessStillRuns);
}

RunVersions CurrentVersions(const Context& ctx) {
  RunVersions versions;
  versions.program = TVX_PROGRAM_VERSION;
  // The definitions as this run reads them: prepared into the temporary folder, or none yet.
  try {
    // The database version is read only once KERNEL.DLL exists in the native temporary folder;
    // otherwise it stays empty.
    if (FileExists(ctx.machine(), ctx.machine().NativeTempFolder() + "KERNEL.DLL")) {
      versions.definitions = ReadDefinition(ctx, "Version", "Database", "");
    }
  } catch (const Error&) {
    // an unsafe temporary folder leaves the version unknown: the run is recorded all the same
  }
  // Without an engine, the engine version and signature digest stay empty.
  if (ctx.engine) {
    versions.engine = ctx.engine->EngineVersion();
    versions.signature_digest = ctx.engine->signature_digest();
  }
  return versions;
}

// started_ is taken just before BeginRun; AttachQuarantine uses it to tell this run's quarantine
// records from older ones.
RunRecorder::RunRecorder(Context& ctx, std::string kind, JobEvents* next) : ctx_(ctx), next_(next) {
  try {
    store_ = OpenHistoryStore(ctx);
    RunStart start;
    start.kind = std::move(kind);
    start.user = CurrentUserName();
    const ProcessMark self = ThisProcess();
    start.pid = self.pid;
    start.process_start = self.start_time;
    start.versions = CurrentVersions(ctx);
    started_ = NowSeconds();
    run_ = store_->BeginRun(start, started_);
  } catch (const Error& error) {
    Drop(error.what());
  }
}

RunRecorder::~RunRecorder() { Finish(); }

// After a drop, store_ is null, so every recording method returns early while events still reach
// next_.
void RunRecorder::Drop(const std::string& why) {
  warning_ = "the run history: " + why;
  store_.reset();
  run_ = 0;
}

void RunRecorder::AddDrive(char letter) {
  letter = AsciiUpper(letter);
  // The set's insert fails for a letter already seen, so each drive is described once per run; the
  // letter stays marked even if storing it fails.
  if (!store_ || !drives_.insert(letter).second) return;
  const DriveDescription identity = DescribeDrive(ctx_.machine(), letter);
  try {
    store_->AddDrive(
        run_, {std::string(1, letter), identity.native_root, identity.label, identity.fs_type,
               identity.uuid, identity.vendor, identity.model, identity.size});
  } catch (const Error& error) {
    Drop(error.what());
  }
}

// Once the walk's totals are given, OnProgress stops counting examined files itself.
void RunRecorder::SetCounts(const WalkCounts& counts) {
  counts_.examined = counts.files_examined;
  counts_.from_cache = counts.from_cache;
  counts_.to_engine = counts.to_engine;
  counts_.unreadable_files = counts.unreadable_files;
  counts_.unreadable_folders = counts.unreadable_folders;
  counts_given_ = true;
}

void RunRecorder::AddIncomplete(const std::string& reason) { incomplete_.push_back(reason); }

void RunRecorder::AttachCleanRun(const std::string& clean_run) { clean_runs_.insert(clean_run); }

void RunRecorder::MarkFailed(const std::string& error) {
  end_ = RunEnd::kFailed;
  error_ = error;
}

void RunRecorder::OnPhase(JobPhase phase) {
  if (next_) next_->OnPhase(phase);
}

void RunRecorder::OnProgress(const JobProgress& progress) {
  // Fallback count: one examined file per progress event.
  if (!counts_given_) ++counts_.examined;
  if (next_) next_->OnProgress(progress);
}

void RunRecorder::OnFinding(const FindingRow& row) {
  // Hidden entries unhidden or copied out by the recovery are the owner's files, not findings.
  const bool recovery =
      row.action == FindingAction::kUnhidden || row.action == FindingAction::kCopied;
  if (store_ && !recovery) {
    // The drive is registered before the finding that lies on it.
    if (const char letter = DriveLetterOf(row.path)) AddDrive(letter);
  }
  if (store_ && !recovery) {
    // Paths are upper-cased, so one file reported in two cases is one finding; a row without a
    // path is keyed by its threat, e.g. "virus:X".
    const std::string key = row.path.empty() ? "virus:" + row.threat : UpperCase(row.path);
    try {
      auto known = findings_.find(key);
      if (known == findings_.end()) {
        RunFinding finding = FindingOf(row);
        // A removal no engine or definition named: what a suspicious Autorun.inf started, or
        // the Autorun.inf itself (the code `tvx scan --json` gives it too).
        if (finding.threat.empty() && row.action == FindingAction::kFileRemoved) {
          finding.threat = "autorun";
        }
        findings_.emplace(key, store_->AddFinding(run_, finding, counts_));
      } else if (row.action != FindingAction::kNone) {
        store_->UpdateFinding(known->second, FindingOf(row), counts_);
      }
      if (row.action == FindingAction::kFileRemoved) {
        // The key is now in findings_ either way; each removal pairs the finding id with the path
        // as reported.
        removed_.emplace_back(findings_[key], row.path);
      }
    } catch (const Error& error) {
      Drop(error.what());
    }
  }
  // Forwarded even for recovery rows and after a drop.
  if (next_) next_->OnFinding(row);
}

void RunRecorder::OnEnded(JobEnd end, const std::string& error) {
  switch (end) {
    case JobEnd::kFinished:
      end_ = RunEnd::kFinished;
      break;
    case JobEnd::kStopped:
      end_ = RunEnd::kStopped;
      break;
    case JobEnd::kFailed:
      end_ = RunEnd::kFailed;
      break;
  }
  // The error text is replaced even when empty, so it overrides what MarkFailed set.
  error_ = error;
  if (next_) next_->OnEnded(end, error);
}

void RunRecorder::AttachQuarantine() {
  // With no removal, the quarantine is never opened.
  if (removed_.empty()) return;
  QuarantineStore quarantine(QuarantineStore::DefaultFolder(ctx_.machine()), QuarantineLimits{});
  // The pointers point into listing, which lives until the end of this method.
  std::map<std::string, const QuarantineRecord*> by_path;
  const QuarantineListing listing = quarantine.List();
  for (const QuarantineRecord& record : listing.items) {
    // Kept by this run: since its start (the store's clock is whole seconds).
    if (record.time + 1 < started_) continue;
    // Both path forms are indexed; for a path seen twice, the later record in the listing wins.
    by_path[UpperCase(record.windows_path)] = &record;
    by_path[UpperCase(record.native_path)] = &record;
  }
  std::vector<std::pair<int64_t, RunFinding>> updates;
  for (const auto& [finding, path] : removed_) {
    auto found = by_path.find(UpperCase(path));
    if (found == by_path.end()) continue;
    const QuarantineRecord& record = *found->second;
    RunFinding kept;
    kept.threat = record.threat;
    kept.rule = record.rule;
    kept.quarantine_id = record.id;
    updates.emplace_back(finding, std::move(kept));
    // The record's clean run is added here so RecordRegistryChanges, called after this, also reads
    // its journal.
    if (!record.run.empty()) clean_runs_.insert(record.run);
  }
  store_->UpdateFindings(updates, counts_);
}

void RunRecorder::RecordRegistryChanges() {
  if (clean_runs_.empty()) return;
  const std::string folder = UndoJournal::DefaultFolder(ctx_.machine());
  for (const std::string& clean_run : clean_runs_) {
    // An id that fails IsSafeStoreId is never used to build a journal file name.
    if (!IsSafeStoreId(clean_run)) continue;
    std::optional<std::string> journal =
        ReadStoreFile(OpenPrivateFolder(folder).get(), clean_run + ".journal", kMaxJournalBytes);
    if (!journal) continue;  // the run changed nothing in the registry
    std::istringstream lines(*journal);
    for (std::string line; std::getline(lines, line);) {
      // getline sets eof only on a last line with no newline; that line is skipped.
      if (lines.eof()) break;  // a last line without its end was cut short: never made
      std::optional<JournalEntry> parsed = ParseJournalEntry(line);
      if (!parsed) continue;
      const JournalEntry& entry = *parsed;
      RunRegistryChange change;
      change.key = std::string(RegRootName(entry.root)) + "\\" + entry.key;
      change.undo_run = clean_run;
      switch (entry.kind) {
        case JournalEntry::Kind::kValue:
          change.value = entry.name;
          change.before = ValueText(entry.before);
          change.after = ValueText(entry.after);
          break;
        case JournalEntry::Kind::kKeyDeleted:
          // A deleted key has "key" as its before text and an empty after text; a created key is
          // the reverse.
          change.before = "key";
          break;
        case JournalEntry::Kind::kKeyCreated:
          change.after = "key";
          break;
      }
      store_->AddRegistryChange(run_, change);
    }
  }
}

void RunRecorder::Finish() {
  // The guard makes the destructor's call a no-op after an explicit Finish.
  if (finished_) return;
  finished_ = true;
  if (!store_) return;
  try {
    // What the quarantine and the journal add is detail: the end is written whatever they say.
    try {
      AttachQuarantine();
      RecordRegistryChanges();
    } catch (const Error& error) {
      warning_ = "the run history: " + std::string(error.what());
    }
    store_->EndRun(run_, end_, error_, counts_, incomplete_, NowSeconds());
    // Limits are applied after EndRun, so this run counts towards them.
    store_->ApplyLimits(ReadHistoryLimits(ctx_), NowSeconds());
  } catch (const Error& error) {
    Drop(error.what());
  }
}

}  // namespace tvx
