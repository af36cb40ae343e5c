// `tvx scan`: the manual scan — memory, the local disks and the removable drives — with the
// result list of the scan page as its output.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/path_name.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/scan_progress.h"
#include "cli/walk_counts_output.h"
#include "config/messages.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "scan/manual_scan.h"

namespace tvx {

extern const char kScanUsage[] =
    "tvx scan [--memory] [--fixed] [--removable] [--json]\n"
    "Runs the manual scan over what is named (all three when none is): the running programs and\n"
    "the start-up entries (--memory), every ready local disk (--fixed, its root folder) and every\n"
    "ready removable drive (--removable, with all sub-folders). What is found is removed at once:\n"
    "the programs of a known virus are ended and its files deleted, a suspicious Autorun.inf goes\n"
    "with what it starts, and files the engine or the folder-icon test flags are deleted (a file\n"
    "in use is deleted at the next start). Prints one row per finding: NAME<TAB>WHERE<TAB>RESULT,\n"
    "with a fourth field \"removed, not kept\" (JSON: outcome \"removed-not-kept\") when the\n"
    "quarantine could not keep a copy of a file removed.\n"
    "At the end the hidden entries of each removable drive are listed and, on a terminal, their\n"
    "recovery is offered (see also 'tvx recover'). Status lines go to stderr; Ctrl-C stops the\n"
    "scan after the current file. Ends with the count of files examined, answered from the\n"
    "verdict cache and given to the engine on stderr (with --json also as an object, as\n"
    "'tvx walk' prints it). Exit status 1 when something was found, 0 when nothing was,\n"
    "2 on an error, when the scan was stopped before its end or left files or folders it could\n"
    "not read, without a finding.";

namespace {

Msg LocationMessage(FindingLocation location) {
  switch (location) {
    case FindingLocation::kMemory:
      return Msg::kLocationMemory;
    case FindingLocation::kLocalDisk:
      return Msg::kLocationLocalDisk;
    default:
      return Msg::kLocationRemovableDrive;
  }
}

// The row as the scan page lists it: a virus by its name with the definitions' note after the
// result; a file by its path, or by its name alone while its deletion waits for the next start;
// a file removed without a copy kept has a fourth field saying so.
std::vector<std::pair<std::string, std::string>> RowFields(const Context& ctx,
                                                           const FindingRow& row, bool json) {
  std::string name = row.path;
  std::string result = GetLangString(ctx, Msg::kRemoved);
  if (row.action == FindingAction::kVirusCleaned) {
    name = row.threat;
    result += " " + row.note;
  } else if (row.outcome == FindingOutcome::kScheduled &&
             row.location != FindingLocation::kMemory) {
    name = std::string(FileNamePart(row.path));
  }
  std::vector<std::pair<std::string, std::string>> fields{
      {"name", name},
      {"location", GetLangString(ctx, LocationMessage(row.location))},
      {"result", result}};
  if (row.outcome == FindingOutcome::kRemovedNotKept) {
    fields.emplace_back("outcome", json ? "removed-not-kept" : "removed, not kept");
  }
  return fields;
}

// The scan page on the terminal: the status line ("scanning" as each phase starts, "found" once
// the last phase chosen is done, the verdict at the end) and each row as it is added.
class ScanPage : public JobEvents {
 public:
  ScanPage(CommandEnv& env, const Context& ctx, JobPhase last)
      : env_(env), ctx_(ctx), last_(last) {}
  void set_progress(TerminalProgress* progress) { progress_ = progress; }

  void OnPhase(JobPhase phase) override {
    EndOfPhase();
    current_ = phase;
    if (phase == JobPhase::kMemory || phase == JobPhase::kFixedDrives ||
        phase == JobPhase::kRemovableDrives) {
      Status(Msg::kScanning);
    }
  }
  void OnFinding(const FindingRow& row) override {
    if (row.action != FindingAction::kVirusCleaned && row.action != FindingAction::kFileRemoved) {
      return;
    }
    if (progress_) progress_->Clear();
    env_.Row(RowFields(ctx_, row, env_.json));
    ++rows_;
  }
  void OnEnded(JobEnd, const std::string&) override {
    EndOfPhase();
    Status(rows_ > 0 ? Msg::kScanFoundSome : Msg::kScanFoundNothing);
  }

 private:
  void EndOfPhase() {
    if (current_ == last_) Status(Msg::kScanFoundSome);
    current_.reset();
  }
  void Status(Msg message) {
    if (progress_) progress_->Clear();
    env_.Status(GetLangString(ctx_, message));
  }

  CommandEnv& env_;
  const Context& ctx_;
  JobPhase last_;
  TerminalProgress* progress_ = nullptr;
  std::optional<JobPhase> current_;
  size_t rows_ = 0;
};

}  // namespace

int RunScan(CommandEnv& env, std::vector<std::string>& args) {
  ManualScanOptions options;
  options.memory = TakeFlag(args, "--memory");
  options.fixed = TakeFlag(args, "--fixed");
  options.removable = TakeFlag(args, "--removable");
  if (!args.empty()) throw UsageError("unexpected argument '" + args[0] + "'");
  if (!options.memory && !options.fixed && !options.removable) {
    options.memory = options.fixed = options.removable = true;
  }
  LoadScanEngine(env);
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  SystemProcessTable table(env.machine());
  const JobPhase last = options.removable ? JobPhase::kRemovableDrives
                        : options.fixed   ? JobPhase::kFixedDrives
                                          : JobPhase::kMemory;
  ScanPage page(env, ctx, last);
  ManualScanResult result;
  {
    TerminalJob job(env, &page);
    page.set_progress(&job.progress());
    result = RunManualScan(ctx, table, options, job.control());
  }
  if (result.stopped) env.err << "tvx: the scan was stopped before its end\n";
  PrintWalkCounts(env, result.counts);
  if (!result.rows.empty()) return 1;
  return result.stopped || result.counts.left_unread() ? 2 : 0;
}

}  // namespace tvx
