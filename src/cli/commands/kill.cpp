// `tvx kill`: ends processes by name, image path or name pattern, as the cleaning does.
#include <string>

#include "clean/clean_run.h"
#include "clean/removal.h"
#include "cli/commands/commands.h"
#include "cli/scan_report.h"
#include "platform/process.h"

namespace tvx {

extern const char kKillUsage[] =
    "tvx kill [--json] NAME...\n"
    "Ends the running processes NAME matches, letter case ignored: a program's file name\n"
    "(virus.exe), its full image path in the Windows view (E:\\dir\\virus.exe), or a pattern\n"
    "with '?' (the first '?' is taken out and the rest must occur in the file name: ?irus.ex\n"
    "ends every process whose file name contains IRUS.EX). Never ended: the Windows system\n"
    "programs of the system folder, process 1, kernel threads, tvx itself and its ancestors,\n"
    "its session leader and the system's own programs. Before explorer.exe is ended the\n"
    "CloseExplorer tip asks on the terminal; without a terminal the answer is cancel.\n"
    "Nor a process whose program is a package's own file or lies below the system folders, nor\n"
    "another user's process (as root), nor more processes than the brake allows: each is\n"
    "printed as PROGRAM<TAB>PID<TAB>reported-only<TAB>REASON<TAB>PACKAGE<TAB>TEXT.\n"
    "Prints NAME<TAB>PID<TAB>IMAGE NAME for each process ended. Exit status 1 when no process\n"
    "was ended, or when the brake held some back.";

int RunKill(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one name");
  // The process table and the clean run are set up before matching. The actions then go through
  // the same run state and policy as a cleaning, with "tvx kill" as the cause.
  SystemProcessTable table(env.machine());
  CleanRun run(env.context());
  run.SetCause("", "tvx kill");
  // The run is passed so that any process the brake or the policy holds back is recorded in its
  // policy. It is not simply skipped.
  std::vector<EndedProcess> ended = EndMatchingProcesses(env.context(), table, args, &run);
  for (const EndedProcess& process : ended) {
    env.Row({{"name", process.entry},
             {"pid", std::to_string(process.pid)},
             {"image", process.image_name}});
  }
  // PrintHeldActions prints the held-back processes and returns whether the brake held any. That
  // return value turns a partial success into status 1.
  const bool braked = PrintHeldActions(env, run.policy());
  return ended.empty() || braked ? 1 : 0;
}

}  // namespace tvx
