// `tvx scan`: the manual scan — memory, the local disks and the removable drives — with the
// result list of the scan page as its output; or the removable-drive scan of folders named on
// the command line.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/context.h"
#include "base/path_name.h"
#include "clean/action_policy.h"
#include "clean/clean_run.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/run_history.h"
#include "cli/scan_progress.h"
#include "cli/scan_report.h"
#include "cli/walk_counts_output.h"
#include "config/messages.h"
#include "detect/autorun.h"
#include "detect/drive_lists.h"
#include "detect/folder_walk.h"
#include "detect/linux_threats.h"
#include "detect/shortcut_worm.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "scan/drive_scan.h"
#include "scan/manual_scan.h"

namespace tvx {

extern const char kScanUsage[] =
    "tvx scan [--memory] [--fixed] [--removable] [--dry-run] [--json]\n"
    "tvx scan FOLDER... [--dry-run] [--json]\n"
    "Runs the manual scan over what is named (all three when none is): the running programs and\n"
    "the start-up entries (--memory), every ready local disk (--fixed, its root folder) and every\n"
    "ready removable drive (--removable, with all sub-folders). What is found is removed at once:\n"
    "the programs of a known virus are ended and its files deleted, a suspicious Autorun.inf goes\n"
    "with what it starts, and files the engine or the folder-icon test flags are deleted (a file\n"
    "in use is deleted at the next start). Removed files are kept in the quarantine.\n"
    "Removable drives are also checked for threats to the Linux desktop (auto-start files,\n"
    "launchers posing as folders, programs named like documents, links out of the drive, ...):\n"
    "what is only reported is listed with the result \"reported only\" (JSON action\n"
    "\"reported\"), and their JSON rows carry the rule code (\"rule\").\n"
    "With FOLDER (relative or absolute, a mount point or any folder, or a drive such as E:) each\n"
    "folder is scanned and cleaned as a removable drive is, with all its sub-folders, whether or\n"
    "not the machine counts it as a drive; its findings are printed with the path as given.\n"
    "With --dry-run nothing is removed and no program ended: the drives' files that would be\n"
    "removed are listed (the memory phase is left out).\n"
    "Prints one row per finding: NAME<TAB>WHERE<TAB>RESULT<TAB>THREAT, with a fifth field\n"
    "\"removed, not kept\" when the quarantine could not keep a copy. With --json each row is an\n"
    "object with fixed codes: path, threat, location (memory, local-disk, removable, folder),\n"
    "action (removed, ended, cleaned, registry-removed, would-remove), outcome (done,\n"
    "scheduled, failed, reported-only, removed-not-kept), reason, package and note; threat\n"
    "\"autorun\" names what a suspicious Autorun.inf started. Each start-up value removed is a\n"
    "row of its own (action registry-removed, the key and value as its path).\n"
    "Never removed or ended, whatever the verdict: a package's own file (reason package-file,\n"
    "\"matches PACKAGE's own file\"; package-changed when its bytes differ from the record),\n"
    "what lies below the system folders (system-folder), an outside engine's finding off the\n"
    "removable drives and the user's own files (outside-engine), a program found through a\n"
    "drive that runs from elsewhere (not-on-drive), another user's process (other-user); and\n"
    "once a run would end more than [Cleaning] MaxProcessesEnded (10) processes or remove\n"
    "more than MaxFilesRemoved (50) files outside removable drives, the brake holds back the\n"
    "rest (reason brake) with one line on stderr, and the exit status is 1.\n"
    "A drive that is not ready, a requested kind of drive the machine does not have, or what\n"
    "could not be read makes the scan incomplete: a warning on stderr names it (JSON: an\n"
    "\"incomplete\" object).\n"
    "At the end of the manual scan the hidden entries of each removable drive are listed and, on\n"
    "a terminal, their recovery is offered (see also 'tvx recover'). Status lines go to stderr;\n"
    "Ctrl-C stops the scan after the current file. Ends with the count of files examined,\n"
    "answered from the verdict cache and given to the engine on stderr (with --json also as an\n"
    "object, as 'tvx walk' prints it). Exit status 1 when something was found, 0 when nothing\n"
    "was, 2 on an error or when the scan was stopped or incomplete without a finding.";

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

// The scan page on the terminal: the status line ("scanning" as each phase starts, the verdict
// once at the end) and each row as it is added. The walk's findings come before the rows of
// their removal: the threat each named is kept for those rows.
class ScanPage : public JobEvents {
 public:
  ScanPage(CommandEnv& env, const Context& ctx, bool dry_run, bool native_paths)
      : env_(env), ctx_(ctx), dry_run_(dry_run), native_paths_(native_paths) {}
  void set_progress(TerminalProgress* progress) { progress_ = progress; }
  size_t rows() const { return rows_; }
  // The actions the brake held back.
  size_t braked() const { return braked_; }
  // Notes the names at a drive's root before the scan: a removal is reported in the letter case
  // of the program's own lists ("E:\Autorun.inf"), the file on disk may be "autorun.inf", and
  // once it is gone only this listing still knows its real name.
  void NoteRootNames(const std::string& root) {
    for (const FindData& entry : ListFolder(env_.machine(), root)) {
      root_names_[UpperCase(root + entry.name)] = root + entry.name;
    }
  }

  void OnPhase(JobPhase phase) override {
    if (phase == JobPhase::kMemory || phase == JobPhase::kFixedDrives ||
        phase == JobPhase::kRemovableDrives) {
      Status(Msg::kScanning);
    }
  }
  void OnFinding(const FindingRow& row) override {
    if (row.action == FindingAction::kNone) {
      if (!row.path.empty() && !row.threat.empty()) threats_[UpperCase(row.path)] = row.threat;
      // What the Linux desktop checks only report is a result of its own, never removed.
      const bool reported_only = row.outcome == FindingOutcome::kReportedOnly;
      if ((dry_run_ && !reported_only) || (reported_only && !LinuxRuleCode(row.threat).empty())) {
        PrintRow(row);
      }
      return;
    }
    if (row.reason == HoldReasonCode(HoldReason::kBrake)) ++braked_;
    if (row.action == FindingAction::kVirusCleaned || row.action == FindingAction::kFileRemoved ||
        row.action == FindingAction::kProcessEnded ||
        row.action == FindingAction::kRegistryValueRemoved) {
      PrintRow(row);
    }
  }
  void OnEnded(JobEnd, const std::string&) override {
    Status(rows_ > 0 ? Msg::kScanFoundSome : Msg::kScanFoundNothing);
  }

 private:
  // The row as the scan page lists it: a virus by its name with the definitions' note after the
  // result; a file by its path, or by its name alone while its deletion waits for the next
  // start (its JSON row keeps the path).
  void PrintRow(const FindingRow& row) {
    if (progress_) progress_->Clear();
    std::string threat = row.threat;
    if (threat.empty()) {
      auto known = threats_.find(UpperCase(row.path));
      threat = known != threats_.end() ? known->second : kAutorunThreat;
    }
    auto exact = root_names_.find(UpperCase(row.path));
    const std::string path = Shown(exact != root_names_.end() ? exact->second : row.path);
    const bool reported_only = row.outcome == FindingOutcome::kReportedOnly;
    if (env_.json) {
      nlohmann::ordered_json object = {
          {"path", DisplayText(path)},
          {"threat", DisplayText(threat)},
          {"location", LocationCode(row.location)},
          {"action",
           dry_run_ && !reported_only ? std::string_view("would-remove") : ActionCode(row.action)}};
      if (!dry_run_ || reported_only) object["outcome"] = OutcomeCode(row.outcome);
      if (!row.reason.empty()) object["reason"] = row.reason;
      if (!row.package.empty()) object["package"] = DisplayText(row.package);
      if (std::string_view rule = LinuxRuleCode(threat); !rule.empty()) object["rule"] = rule;
      if (!row.note.empty()) object["note"] = DisplayText(row.note);
      env_.JsonLine(object);
    } else {
      std::string name = path;
      std::string result = reported_only ? "reported only"
                           : dry_run_    ? "would be removed"
                                         : GetLangString(ctx_, Msg::kRemoved);
      if (row.action == FindingAction::kVirusCleaned) {
        name = row.threat;
        result += " " + row.note;
      } else if (row.action == FindingAction::kRegistryValueRemoved) {
        result = "start-up value removed";
      } else if (!row.reason.empty()) {
        result = HeldText(row.reason, row.package);
      } else if (row.outcome == FindingOutcome::kScheduled &&
                 row.location != FindingLocation::kMemory) {
        name = std::string(FileNamePart(path));
      }
      std::vector<std::pair<std::string, std::string>> fields{
          {"name", name},
          {"location", GetLangString(ctx_, LocationMessage(row.location))},
          {"result", result},
          {"threat", threat}};
      if (row.outcome == FindingOutcome::kRemovedNotKept) {
        fields.emplace_back("outcome", "removed, not kept");
      }
      env_.Row(fields);
    }
    ++rows_;
  }
  // A folder given natively is shown natively: the made-up letter it was scanned under means
  // nothing to the user.
  std::string Shown(const std::string& path) const {
    if (!native_paths_ || path.empty()) return path;
    std::string native = env_.machine().ToNative(path);
    return native.empty() ? path : native;
  }
  void Status(Msg message) {
    if (progress_) progress_->Clear();
    env_.Status(GetLangString(ctx_, message));
  }

  CommandEnv& env_;
  const Context& ctx_;
  const bool dry_run_;
  const bool native_paths_;
  TerminalProgress* progress_ = nullptr;
  size_t braked_ = 0;
  std::map<std::string, std::string> threats_;
  std::map<std::string, std::string> root_names_;  // upper case -> as on disk
  size_t rows_ = 0;
};

// The drive's files that ScanDrive would remove, reported as found: the walk's findings, the
// shortcut worms of the root, the threats to the Linux desktop, and a suspicious Autorun.inf with
// the files of the drive it starts. Nothing is touched.
// What the walk counted goes to `counts`: a dry run that could not read a file is as
// incomplete as the scan it stands for.
void ReportWouldRemove(Context& ctx, const std::string& root, JobControl& job, WalkCounts& counts) {
  Machine& machine = ctx.machine();
  counts.Add(ScanFolderThreats(ctx, root, true, job).counts);
  for (const FileThreat& worm : ShortcutWormThreats(machine, root)) {
    job.ReportFound(worm.path, worm.name);
  }
  LinuxDesktopThreats(machine, root, true, &job);
  if (!IsSuspiciousAutorun(machine, root)) return;
  for (const std::string& target : GetAutorunTargets(machine, root)) {
    const bool on_drive = target.size() > root.size() && target.compare(0, root.size(), root) == 0;
    if (on_drive && FileExists(machine, target)) job.ReportFound(target, kAutorunThreat);
  }
}

void ReportRemoved(Context& ctx, JobControl& job, const TextList& removed, const CleanRun& run) {
  for (const std::string& path : removed) {
    job.Report(FindingRow{path,
                          {},
                          FindingLocation::kRemovableDrive,
                          FindingAction::kFileRemoved,
                          RemovalOutcome(ctx.machine(), path, &run),
                          {}});
  }
}

// `tvx scan FOLDER...`: each folder mapped as a removable drive, then scanned and cleaned as
// the manual scan does a removable drive.
int ScanFolders(CommandEnv& env, const std::vector<std::string>& folders, bool dry_run) {
  std::vector<std::string> roots;
  // Findings are shown in the Windows view only when every folder given was a removable
  // drive's root in that view; a folder scanned under a letter of its own is shown natively.
  bool native_paths = false;
  for (const std::string& folder : folders) {
    std::string given = FolderArgument(env, folder);
    std::string native = given;
    if (given.front() != '/') {
      native = env.machine().ToNative(given);
      while (native.size() > 1 && native.back() == '/') native.pop_back();
    }
    std::string root = env.MapFolderAsRemovable(native);
    const bool drive_root = given.front() != '/' && AsciiUpper(given[0]) == root[0] &&
                            given.find_first_not_of("\\/", 2) == std::string::npos;
    native_paths = native_paths || !drive_root;
    roots.push_back(std::move(root));
  }
  LoadScanEngine(env);
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  SystemProcessTable table(env.machine());
  ScanPage page(env, ctx, dry_run, native_paths);
  for (const std::string& root : roots) page.NoteRootNames(root);
  bool stopped = false;
  WalkCounts counts;
  std::unique_ptr<RunRecorder> record;
  if (!dry_run) {
    record = StartRecord(env, kRunFolderScan, &page);
    for (const std::string& root : roots) record->AddDrive(root[0]);
  }
  {
    TerminalJob job(env, record ? static_cast<JobEvents*>(record.get()) : &page);
    page.set_progress(&job.progress());
    JobControl& control = job.control();
    RunJob(control, [&] {
      ScanState state;
      CleanRun run(ctx);
      run.SetCause("", "drive scan");
      if (record) record->AttachCleanRun(run.id());
      for (const std::string& root : roots) {
        if (control.stop_requested()) break;
        control.EnterPhase(JobPhase::kRemovableDrives);
        if (dry_run) {
          ReportWouldRemove(ctx, root, control, state.counts);
        } else {
          ReportRemoved(ctx, control, ScanDrive(ctx, state, table, root, control, nullptr, &run),
                        run);
        }
      }
      counts = state.counts;
    });
    stopped = control.stop_requested();
  }
  if (stopped) env.err << "tvx: the scan was stopped before its end\n";
  if (page.braked() > 0) ReportBrake(env, ReadActionLimits(ctx), page.braked());
  Unexamined left;
  AddUnread(left, counts);
  if (record) {
    record->SetCounts(counts);
    FinishRecord(env, *record, left);
  }
  ReportUnexamined(env, left);
  PrintWalkCounts(env, counts);
  if (page.rows() > 0) return 1;
  return stopped || left.any() ? 2 : 0;
}

// The manual scan with --dry-run: the drive phases' findings listed, nothing removed.
void DryRunManualScan(Context& ctx, const ManualScanOptions& options, JobControl& job,
                      WalkCounts& counts) {
  if (options.fixed) {
    job.EnterPhase(JobPhase::kFixedDrives);
    for (char letter : GetFixedDrives(ctx.machine())) {
      if (job.stop_requested()) return;
      counts.Add(ScanFolderThreats(ctx, std::string(1, letter) + ":\\", false, job).counts);
    }
  }
  if (options.removable) {
    job.EnterPhase(JobPhase::kRemovableDrives);
    for (char letter : GetRemovableDrives(ctx.machine())) {
      if (job.stop_requested()) return;
      ReportWouldRemove(ctx, std::string(1, letter) + ":\\", job, counts);
    }
  }
}

// The drives the manual scan should have reached and could not.
Unexamined DrivesLeftOut(CommandEnv& env, const ManualScanOptions& options, bool fixed_asked,
                         bool removable_asked) {
  Unexamined left;
  const size_t fixed = options.fixed ? AddDrivesNotReady(env, DRIVE_FIXED, left) : 0;
  const size_t removable = options.removable ? AddDrivesNotReady(env, DRIVE_REMOVABLE, left) : 0;
  // A kind of drive asked for by name that the machine does not have is nothing scanned, not
  // a clean drive (a misspelt host-file section maps none).
  if ((fixed_asked && fixed == 0) || (removable_asked && removable == 0)) left.no_drive = true;
  if ((options.fixed || options.removable) && fixed + removable == 0) left.no_drive = true;
  return left;
}

}  // namespace

int RunScan(CommandEnv& env, std::vector<std::string>& args) {
  ManualScanOptions options;
  options.memory = TakeFlag(args, "--memory");
  options.fixed = TakeFlag(args, "--fixed");
  options.removable = TakeFlag(args, "--removable");
  const bool dry_run = TakeFlag(args, "--dry-run");
  for (const std::string& arg : args) {
    if (arg.size() > 1 && arg.front() == '-') throw UsageError("unknown option '" + arg + "'");
  }
  if (!args.empty()) {
    if (options.memory || options.fixed || options.removable) {
      throw UsageError(
          "folders are scanned on their own: leave out --memory, --fixed, --removable");
    }
    return ScanFolders(env, args, dry_run);
  }
  const bool fixed_asked = options.fixed;
  const bool removable_asked = options.removable;
  if (!options.memory && !options.fixed && !options.removable) {
    options.memory = options.fixed = options.removable = true;
  }
  // What the drive walks could not read joins these once the manual scan reports it.
  Unexamined left = DrivesLeftOut(env, options, fixed_asked, removable_asked);
  LoadScanEngine(env);
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  SystemProcessTable table(env.machine());
  ScanPage page(env, ctx, dry_run, false);
  if (options.fixed) {
    for (char letter : GetFixedDrives(env.machine()))
      page.NoteRootNames(std::string(1, letter) + ":\\");
  }
  if (options.removable) {
    for (char letter : GetRemovableDrives(env.machine())) {
      page.NoteRootNames(std::string(1, letter) + ":\\");
    }
  }
  bool stopped = false;
  WalkCounts counts;
  std::unique_ptr<RunRecorder> record;
  if (!dry_run) {
    record = StartRecord(env, kRunManualScan, &page);
    if (options.fixed) {
      for (char letter : GetFixedDrives(env.machine())) record->AddDrive(letter);
    }
    if (options.removable) {
      for (char letter : GetRemovableDrives(env.machine())) record->AddDrive(letter);
    }
  }
  {
    TerminalJob job(env, record ? static_cast<JobEvents*>(record.get()) : &page);
    page.set_progress(&job.progress());
    if (dry_run) {
      if (options.memory) env.Status("--dry-run: the memory phase is left out");
      RunJob(job.control(), [&] { DryRunManualScan(ctx, options, job.control(), counts); });
      stopped = job.control().stop_requested();
    } else {
      ManualScanResult result = RunManualScan(ctx, table, options, job.control());
      stopped = result.stopped;
      counts = result.counts;
    }
  }
  if (stopped) env.err << "tvx: the scan was stopped before its end\n";
  if (page.braked() > 0) ReportBrake(env, ReadActionLimits(ctx), page.braked());
  AddUnread(left, counts);
  if (record) {
    record->SetCounts(counts);
    FinishRecord(env, *record, left);
  }
  ReportUnexamined(env, left);
  PrintWalkCounts(env, counts);
  if (page.rows() > 0) return 1;
  return stopped || left.any() ? 2 : 0;
}

}  // namespace tvx
