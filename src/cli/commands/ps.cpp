// tvx ps: the running programs with their image names and image paths in the Windows view, and
// whether each is one the program never ends.
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "detect/process_inspection.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {

extern const char kPsUsage[] =
    "tvx ps [--json]\n"
    "Lists the running processes, one line each:\n"
    "PID<TAB>IMAGE NAME<TAB>IMAGE PATH<TAB>CRITICAL.\n"
    "Names and paths are shown in the Windows view (a program on drive E: as E:\\dir\\x.exe);\n"
    "the path is empty for kernel threads and for processes whose program cannot be read.\n"
    "CRITICAL is critical for a process that is never ended (a protected Windows system program\n"
    "in the system folder, process 1, kernel threads, tvx itself and its ancestors, its session\n"
    "leader, programs of the system's own folders), else not-critical.\n"
    "With --json each line is an object with the fields pid, name, path and critical.";

int RunPs(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  const Machine& machine = env.machine();
  SystemProcessTable table(machine);
  for (const ProcessEntry& entry : table.Snapshot()) {
    std::string path = entry.native_path.empty() ? "" : machine.ToWindows(entry.native_path);
    bool critical = IsCriticalProcess(machine, table, entry);
    env.Row({{"pid", std::to_string(entry.pid)},
             {"name", entry.image_name},
             {"path", path},
             {"critical", critical ? "critical" : "not-critical"}});
  }
  return 0;
}

}  // namespace tvx
