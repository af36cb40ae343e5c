// `tvx walk`: the disguised-folder and file-type walk over a folder, with the scanning engine
// and the folder-icon codes of the prepared data.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/scan_progress.h"
#include "cli/scan_report.h"
#include "cli/walk_counts_output.h"
#include "detect/folder_walk.h"
#include "platform/machine.h"

namespace tvx {

extern const char kWalkUsage[] =
    "tvx walk ROOT [-r|--recursive] [--json]\n"
    "Walks the folder ROOT (a drive root such as E:\\, or a native folder, relative or\n"
    "absolute) as the drive scans do: files of the types worms use (.exe .com .bat .pif .vbs\n"
    ".vbe .js .inf .lnk .txt .vmx) below 8 MiB go to the scanning engine, and every .exe\n"
    "whose first icon is a known folder icon is reported as Trojan.Folder.Virus. With -r\n"
    "(--recursive) sub-folders are walked too; links, devices and other mounted file systems\n"
    "never are. Prints PATH<TAB>THREAT per finding, the path exactly as on disk (JSON: path,\n"
    "threat); a finding that only says a file is encrypted is printed but never counts as a\n"
    "file to remove. What could not be read is named in a warning on stderr (JSON: an\n"
    "\"incomplete\" object). Progress goes to stderr when it is a terminal; Ctrl-C ends the\n"
    "walk after the current file and still prints what was found.\n"
    "The engine is wipob.bin beside the program with the signatures of the SDB24AX folder in\n"
    "the temporary folder (prepared first when missing, as 'tvx prepare' does).\n"
    "Ends with the count of files examined, answered from the verdict cache, given to the\n"
    "engine and given to ClamAV on stderr, and the files past every engine's size limit as\n"
    "'not examined, too large' (with --json also as an object with the fields examined,\n"
    "from_cache, to_engine, to_clamav, too_large, too_large_paths, unreadable_files,\n"
    "unreadable_folders and unreadable_paths).\n"
    "Exit status 1 when something was found, 0 when nothing was, 2 on an error or when the\n"
    "walk was stopped or left something unread, without a finding.";

int RunWalk(CommandEnv& env, std::vector<std::string>& args) {
  // TakeFlag is the left operand of ||, so it always runs and removes --recursive even after -r
  // was found; with the operands swapped, --recursive would stay in args and fail the one-folder
  // check.
  bool recursive = TakeFlag(args, "-r");
  recursive = TakeFlag(args, "--recursive") || recursive;
  if (args.size() != 1) throw UsageError("needs exactly one folder");
  const std::string root = FolderArgument(env, args.front());
  // Loaded before the job starts, so a missing engine raises an error before any file is walked.
  LoadScanEngine(env);

  Context& ctx = env.context();
  FolderWalkResult result;
  {
    TerminalJob job(env);
    JobControl& control = job.control();
    // A Ctrl-C during the walk lets ScanFolderThreats return with result.stopped set, and the
    // findings made so far are still printed below.
    result = RunJob(control, [&] {
      control.EnterPhase(JobPhase::kDrive);
      return ScanFolderThreats(ctx, root, recursive, control);
    });
  }
  for (const FileThreat& threat : result.threats) {
    env.Row({{"path", threat.path}, {"threat", threat.name}});
  }
  if (result.stopped) {
    env.err << "tvx: the walk was stopped after " << result.counts.files_examined << " files\n";
  }
  const Unexamined left = UnexaminedOf(result);
  ReportUnexamined(env, left);
  env.Status(std::to_string(result.counts.files_examined) + " files examined, " +
             std::to_string(result.threats.size()) + " found");
  PrintWalkCounts(env, result.counts);
  // Findings decide first: two threats in a stopped walk give 1. With no threat, a stopped walk or
  // one unread folder gives 2.
  if (!result.threats.empty()) return 1;
  return result.stopped || left.any() ? 2 : 0;
}

}  // namespace tvx
