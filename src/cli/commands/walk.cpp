// `tvx walk`: the disguised-folder and file-type walk over a folder, with the scanning engine
// and the folder-icon codes of the prepared data.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/scan_progress.h"
#include "cli/walk_counts_output.h"
#include "detect/folder_walk.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {

extern const char kWalkUsage[] =
    "tvx walk ROOT [-r] [--json]\n"
    "Walks the folder ROOT (a drive root such as E:\\, or a native folder) as the drive scans\n"
    "do: files of the types worms use (.exe .com .bat .pif .vbs .vbe .js .inf .lnk .txt .vmx)\n"
    "below 8 MiB go to the scanning engine, and every .exe whose first icon is a known folder\n"
    "icon is reported as Trojan.Folder.Virus. With -r sub-folders are walked too; links,\n"
    "devices and other mounted file systems never are. Prints PATH<TAB>FINDING per finding\n"
    "with the path in lower case; a finding that only says a file is encrypted is printed but\n"
    "never counts as a file to remove. Progress goes to stderr when it is a terminal; Ctrl-C\n"
    "ends the walk after the current file and still prints what was found.\n"
    "The engine is wipob.bin beside the program with the signatures of the SDB24AX folder in\n"
    "the temporary folder (prepared first when missing, as 'tvx prepare' does).\n"
    "Ends with the count of files examined, answered from the verdict cache and given to the\n"
    "engine on stderr (with --json also as an object with the fields examined, from_cache,\n"
    "to_engine, unreadable_files, unreadable_folders and unreadable_paths).\n"
    "Exit status 1 when something was found, 0 when nothing was, 2 on an error or when the\n"
    "walk was stopped before its end, left folders nested too deep or left files or folders\n"
    "it could not read, without a finding.";

int RunWalk(CommandEnv& env, std::vector<std::string>& args) {
  bool recursive = TakeFlag(args, "-r");
  if (args.size() != 1) throw UsageError("needs exactly one folder");
  const std::string root = args.front();
  if (!DirectoryExists(env.machine(), root)) throw Error(root + ": no such folder");
  LoadScanEngine(env);

  Context& ctx = env.context();
  FolderWalkResult result;
  {
    TerminalJob job(env);
    JobControl& control = job.control();
    result = RunJob(control, [&] {
      control.EnterPhase(JobPhase::kDrive);
      return ScanFolderThreats(ctx, root, recursive, control);
    });
  }
  for (const FileThreat& threat : result.threats) {
    env.Row({{"path", threat.display_path}, {"finding", threat.name}});
  }
  if (result.stopped) {
    env.err << "tvx: the walk was stopped after " << result.files_examined << " files\n";
  }
  if (result.incomplete) {
    env.err << "tvx: folders nested too deep were not walked: no verdict on them\n";
  }
  env.Status(std::to_string(result.files_examined) + " files examined, " +
             std::to_string(result.threats.size()) + " found");
  PrintWalkCounts(env, result.counts);
  if (!result.threats.empty()) return 1;
  return result.stopped || result.incomplete || result.counts.left_unread() ? 2 : 0;
}

}  // namespace tvx
