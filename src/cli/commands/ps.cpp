// tvx ps: the running programs with their image names and image paths in the Windows view, and
// whether each is one the program never ends, or how the process manager classifies it.
#include <string>
#include <vector>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "detect/process_inspection.h"
#include "guard/process_manager.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {

// Lists processes in two ways. The plain listing takes a snapshot of the process table, converts
// each path to the Windows view and marks the entry critical or not through IsCriticalProcess.
// With --classify, PrintClassified loads the language strings and the package database and lets
// ListProcessRows classify every process, so that both the status keyword and its translated
// message can be shown. Both paths read the same SystemProcessTable type built from the machine.
extern const char kPsUsage[] =
    "tvx ps [--classify] [--json]\n"
    "Lists the running processes, one line each:\n"
    "PID<TAB>IMAGE NAME<TAB>IMAGE PATH<TAB>CRITICAL.\n"
    "Names and paths are shown in the Windows view (a program on drive E: as E:\\dir\\x.exe);\n"
    "the path is empty for kernel threads and for processes whose program cannot be read.\n"
    "CRITICAL is critical for a process that is never ended (a protected Windows system program\n"
    "in the system folder, process 1, kernel threads, tvx itself and its ancestors, its session\n"
    "leader, programs of the system's own folders), else not-critical.\n"
    "With --json each line is an object with the fields pid, name, path and critical.\n"
    "With --classify the lines are PID<TAB>IMAGE NAME<TAB>STATUS<TAB>IMAGE PATH, STATUS being\n"
    "system, trusted or other as the process manager counts them by the lists of Process.dat:\n"
    "system when the path holds a SystemProcesses entry, or cannot be read while that list is\n"
    "not empty; trusted when it holds a TrustProcesses item (see 'tvx trust'). A program that is\n"
    "a package's own file, its bytes as the package manager recorded them, is\n"
    "\"system (package NAME)\". With --json the fields are pid, name, status, message (the status\n"
    "text of the current language), package (empty when none) and path.";

namespace {

int PrintClassified(CommandEnv& env) {
  SystemProcessTable table(env.machine());
  Context& ctx = env.context();
  // row.status, printed as the message, is the status text of the current language, so the strings
  // are loaded before the rows are built.
  LoadLanguageStrings(ctx);
  PackageFiles packages(env.machine().config().package_database);
  for (const ProcessRow& row : ListProcessRows(ctx, table, &packages)) {
    // The keyword is the stable part of the status; the package name stays a field of its own in
    // JSON and is only appended in the text form, as in "system (package NAME)".
    std::string status(ProcessClassKeyword(row.process_class));
    if (env.json) {
      env.Row({{"pid", std::to_string(row.pid)},
               {"name", row.label},
               {"status", status},
               {"message", row.status},
               {"package", row.package},
               {"path", row.path}});
    } else {
      if (!row.package.empty()) status += " (package " + row.package + ")";
      env.Row({{"pid", std::to_string(row.pid)},
               {"name", row.label},
               {"status", status},
               {"path", row.path}});
    }
  }
  return 0;
}

}  // namespace

int RunPs(CommandEnv& env, std::vector<std::string>& args) {
  // Taken out before the argument check, so the flag may stand anywhere on the line.
  bool classify = TakeFlag(args, "--classify");
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  if (classify) return PrintClassified(env);
  const Machine& machine = env.machine();
  SystemProcessTable table(machine);
  for (const ProcessEntry& entry : table.Snapshot()) {
    // An empty native path, as for kernel threads, stays empty instead of being converted.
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
