// `tvx clean-drive`: the clean a drive gets when it arrives, on demand.
#include <cctype>
#include <string>
#include <vector>

#include "base/context.h"
#include "clean/clean_run.h"
#include "cli/commands/commands.h"
#include "cli/walk_counts_output.h"
#include "config/messages.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "scan/drive_scan.h"

namespace tvx {

extern const char kCleanDriveUsage[] =
    "tvx clean-drive DRIVE [--json]\n"
    "Cleans a drive as the program does when the drive arrives. DRIVE is a ready fixed or\n"
    "removable drive: a letter (E, E: or E:\\) or the native folder of one. When the drive's\n"
    "Autorun.inf is suspicious (it sets no icon, starts no U3 launcher and names none of our\n"
    "programs): the definitions' files are deleted for each virus whose FileToDelete list\n"
    "names a file the Autorun.inf starts, then the files it starts and the Autorun.inf itself,\n"
    "then the executables in the drive's root that a definition names. No process is ended and\n"
    "no start-up entry touched; files outside the drive are deleted only where a definition\n"
    "names them. The definitions are prepared in the temporary folder first when missing.\n"
    "Prints one report line per file removed (\"Deleted: E:\\x.exe\" in the current language),\n"
    "followed by a tab and \"removed, not kept\" when the quarantine could not keep a copy;\n"
    "with --json an object with the fields path and report (and outcome \"removed-not-kept\").\n"
    "Exit status 1 when something was removed, 0 when the drive was clean, 2 on an error.";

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

}  // namespace

int RunCleanDrive(CommandEnv& env, std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("needs exactly one drive");
  const char letter = ReadyDriveLetter(env, args.front());
  Context& ctx = env.context();
  EnsureDefinitions(ctx);
  LoadLanguageStrings(ctx);
  const std::string prefix = GetLangString(ctx, Msg::kDeleted);
  CleanRun run(env.machine(), ReadQuarantineLimits(ctx));
  run.SetCause("", "arrival clean");
  const TextList removed = CleanArrivedDrive(ctx, std::string(1, letter) + ":\\", &run);
  for (const std::string& path : removed) {
    const bool not_kept =
        RemovalOutcome(env.machine(), path, &run) == FindingOutcome::kRemovedNotKept;
    if (env.json) {
      std::vector<std::pair<std::string, std::string>> fields{{"path", path},
                                                              {"report", prefix + path}};
      if (not_kept) fields.emplace_back("outcome", "removed-not-kept");
      env.Row(fields);
    } else {
      env.out << prefix << path << (not_kept ? "\tremoved, not kept" : "") << '\n';
    }
  }
  // The arrival clean reads the drive's Autorun.inf and root and gives no file to the engine:
  // its count goes to stderr only, so the rows of --json stay the removals.
  PrintWalkCounts(env, WalkCounts{}, false);
  return removed.empty() ? 0 : 1;
}

}  // namespace tvx
