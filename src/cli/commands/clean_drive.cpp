// `tvx clean-drive`: the clean a drive gets when it arrives, on demand.
#include <cctype>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/context.h"
#include "base/path_name.h"
#include "clean/clean_run.h"
#include "cli/commands/commands.h"
#include "cli/run_history.h"
#include "cli/scan_report.h"
#include "cli/walk_counts_output.h"
#include "config/messages.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "data/path_macros.h"
#include "detect/autorun.h"
#include "detect/drive_lists.h"
#include "detect/linux_threats.h"
#include "detect/shortcut_worm.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"
#include "scan/drive_scan.h"

namespace tvx {

extern const char kCleanDriveUsage[] =
    "tvx clean-drive DRIVE [--dry-run] [--json]\n"
    "Cleans a drive as the program does when the drive arrives. DRIVE is a ready fixed or\n"
    "removable drive: a letter (E, E: or E:\\) or the native folder of one (a folder that is no\n"
    "drive is scanned and cleaned whole by 'tvx scan FOLDER'). When the drive's\n"
    "Autorun.inf is suspicious (it sets no icon, starts no U3 launcher and names none of our\n"
    "programs): the definitions' files are deleted for each virus whose FileToDelete list\n"
    "names a file the Autorun.inf starts, then the files it starts and the Autorun.inf itself,\n"
    "then the executables in the drive's root that a definition names. No process is ended and\n"
    "no start-up entry touched; files outside the drive are deleted only where a definition\n"
    "names them. The definitions are prepared in the temporary folder first when missing.\n"
    "Threats to the Linux desktop in a removable drive's root are removed too.\n"
    "This clean looks at the drive's root only: 'tvx scan E:' scans the whole drive.\n"
    "Prints one report line per file removed (\"Deleted: E:\\x.exe\" in the current language)\n"
    "and a tab with the threat, followed by a tab and \"removed, not kept\" when the quarantine\n"
    "could not keep a copy; with --json an object with the fields path, threat, report, action\n"
    "\"removed\" and outcome (done, scheduled, removed-not-kept). With --dry-run nothing is\n"
    "touched: the files that would be removed are listed as PATH<TAB>THREAT (JSON action\n"
    "\"would-remove\"). Exit status 1 when something was (or would be) removed, 0 when the drive\n"
    "was clean, 2 on an error.";

namespace {

// The drive letter of "E", "E:", "E:\" or the native folder of a drive; raises tvx::Error
// unless it is a ready fixed or removable drive.
char ReadyDriveLetter(CommandEnv& env, const std::string& arg) {
  std::string root = DriveRootArgument(env, arg);
  int type = env.machine().GetDriveType(root);
  if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) {
    throw Error(root + " is no fixed or removable drive");
  }
  if (!env.machine().IsDriveReady(root[0])) throw Error(root + " is not ready");
  return root[0];
}

// The definition database as the program leaves it at start: decrypted when it is missing.
void EnsureDefinitions(Context& ctx) {
  if (FileExists(ctx.machine(), ctx.machine().NativeTempFolder() + "KERNEL.DLL")) return;
  if (PrepareDefinitionFiles(ctx).must_exit) {
    throw Error("the definition database kernel.dll is missing beside the program");
  }
}

// Every file of `pattern` (a definition's entry: an exact path or a mask in its last part).
void AddMatches(const Machine& machine, const std::string& pattern, const std::string& threat,
                std::map<std::string, std::string>& found) {
  const size_t slash = pattern.find_last_of('\\');
  if (slash == std::string::npos) return;
  for (const FindData& match : FindFiles(machine, pattern)) {
    if (match.is_directory || match.kind == EntryKind::kDirectory) continue;
    found.emplace(pattern.substr(0, slash + 1) + match.name, threat);
  }
}

// What CleanArrivedDrive would remove, with the threat behind each, without touching anything:
// for a suspicious Autorun.inf the definitions' files of the viruses whose FileToDelete names a
// target, the targets and the Autorun.inf, the root programs a definition names; then the
// shortcut worms of the root with the files they start, and the threats to the Linux desktop in
// the root.
std::map<std::string, std::string> ExpectedRemovals(Context& ctx, const std::string& root) {
  Machine& machine = ctx.machine();
  std::map<std::string, std::string> found;
  std::vector<std::pair<std::string, std::string>> viruses;
  for (const std::string& name : SplitList(ReadDefinition(ctx, "VirusName", "Name", "None"))) {
    if (!name.empty())
      viruses.emplace_back(name, ReadDefinition(ctx, name, "FileToDelete", "None"));
  }
  if (IsSuspiciousAutorun(machine, root)) {
    for (const std::string& target : GetAutorunTargets(machine, root)) {
      const std::string name = UpperCase(FileNamePart(target));
      for (const auto& [virus, files] : viruses) {
        if (name.empty() || name == "AUTORUN.INF" ||
            UpperCase(files).find(name) == std::string::npos) {
          continue;
        }
        for (const std::string& entry : ExpandPathMacros(machine, SplitList(files), root)) {
          AddMatches(machine, entry, virus, found);
        }
      }
      if (target.find_first_of("*?") == std::string::npos && FileExists(machine, target)) {
        found.emplace(target, kAutorunThreat);
      }
    }
    TextList executables;
    ListRootFiles(machine, root, "*.exe", executables);
    for (const std::string& path : executables) {
      const std::string name = UpperCase(FileNamePart(path));
      for (const auto& [virus, files] : viruses) {
        if (!name.empty() && UpperCase(files).find(name) != std::string::npos) {
          found.emplace(path, virus);
        }
      }
    }
  }
  for (const FileThreat& worm : ShortcutWormThreats(machine, root)) {
    found.emplace(worm.path, worm.name);
  }
  for (const FileThreat& threat : LinuxDesktopThreats(machine, root, false)) {
    if (threat.removable) found.emplace(threat.path, threat.name);
  }
  return found;
}

int DryRun(CommandEnv& env, Context& ctx, const std::string& root) {
  const std::map<std::string, std::string> found = ExpectedRemovals(ctx, root);
  for (const auto& [path, threat] : found) {
    if (env.json) {
      nlohmann::ordered_json object = {
          {"path", DisplayText(path)}, {"threat", DisplayText(threat)}, {"action", "would-remove"}};
      if (std::string_view rule = LinuxRuleCode(threat); !rule.empty()) object["rule"] = rule;
      env.JsonLine(object);
    } else {
      env.Row({{"path", path}, {"threat", threat}});
    }
  }
  return found.empty() ? 0 : 1;
}

}  // namespace

int RunCleanDrive(CommandEnv& env, std::vector<std::string>& args) {
  const bool dry_run = TakeFlag(args, "--dry-run");
  if (args.size() != 1) throw UsageError("needs exactly one drive");
  const char letter = ReadyDriveLetter(env, args.front());
  const std::string root = std::string(1, letter) + ":\\";
  Context& ctx = env.context();
  EnsureDefinitions(ctx);
  if (dry_run) return DryRun(env, ctx, root);
  LoadLanguageStrings(ctx);
  const std::string prefix = GetLangString(ctx, Msg::kDeleted);
  // The threats are looked up before the clean: afterwards the files are gone. A definition's
  // entry names its file in any letter case, as Windows finds it.
  std::map<std::string, std::string> threats;
  for (const auto& [path, threat] : ExpectedRemovals(ctx, root)) {
    threats.emplace(UpperCase(path), threat);
  }
  CleanRun run(ctx);
  run.SetCause("", "arrival clean");
  std::unique_ptr<RunRecorder> record = StartRecord(env, kRunCleanDrive);
  record->AddDrive(letter);
  record->AttachCleanRun(run.id());
  // The clean is no job of its own: its removals are told to the record as a job's rows are.
  auto threat_of = [&](const std::string& path) {
    auto known = threats.find(UpperCase(path));
    return known != threats.end() ? known->second : std::string(kAutorunThreat);
  };
  JobControl job(std::stop_token(), record.get());
  const TextList removed = RunJob(job, [&] {
    TextList done = CleanArrivedDrive(ctx, root, &run);
    const FindingLocation location = env.machine().GetDriveType(root) == DRIVE_REMOVABLE
                                         ? FindingLocation::kRemovableDrive
                                         : FindingLocation::kLocalDisk;
    for (const std::string& path : done) {
      job.Report(FindingRow{path,
                            threat_of(path),
                            location,
                            FindingAction::kFileRemoved,
                            RemovalOutcome(env.machine(), path, &run),
                            {}});
    }
    return done;
  });
  for (const std::string& path : removed) {
    const FindingOutcome outcome = RemovalOutcome(env.machine(), path, &run);
    const std::string threat = threat_of(path);
    if (env.json) {
      nlohmann::ordered_json object = {{"path", DisplayText(path)},
                                       {"threat", DisplayText(threat)},
                                       {"report", DisplayText(prefix + path)},
                                       {"action", "removed"},
                                       {"outcome", OutcomeCode(outcome)}};
      if (std::string_view rule = LinuxRuleCode(threat); !rule.empty()) object["rule"] = rule;
      env.JsonLine(object);
    } else {
      env.out << DisplayText(prefix + path) << '\t' << DisplayText(threat)
              << (outcome == FindingOutcome::kRemovedNotKept ? "\tremoved, not kept" : "") << '\n';
    }
  }
  // The arrival clean reads the drive's Autorun.inf and root and gives no file to the engine:
  // its count goes to stderr only, so the rows of --json stay the removals.
  const bool braked = PrintHeldActions(env, run.policy());
  FinishRecord(env, *record);
  PrintWalkCounts(env, WalkCounts{}, false);
  return removed.empty() && !braked ? 0 : 1;
}

}  // namespace tvx
