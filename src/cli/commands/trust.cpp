// `tvx trust`: marks running programs as trusted in Process.dat, as the process manager does.
#include <set>
#include <string>

#include "cli/commands/commands.h"
#include "guard/process_manager.h"
#include "platform/process.h"

namespace tvx {

extern const char kTrustUsage[] =
    "tvx trust [--json] PID...\n"
    "Adds the image paths of the running processes PID to the trusted list (TrustProcesses in\n"
    "Process.dat), in front of the paths already there; 'tvx ps --classify' then shows every\n"
    "process whose path contains one of them as trusted. Prints PID<TAB>PATH for each path\n"
    "stored. A path that cannot be read is stored as an empty item (it trusts nothing); a path\n"
    "holding a comma is not stored, as the list cannot hold it. A PID that is not running is an\n"
    "error and nothing is stored. When the program folder cannot be written, the list lives in\n"
    "$XDG_CONFIG_HOME/tornavex/Process.dat.";

// Ticks the rows of the given processes in the process manager and lets TrustChecked store them.
// It then prints only the rows whose paths were actually stored.
int RunTrust(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one process id");
  std::set<int> wanted;
  for (const std::string& arg : args) {
    // Nine digits at most keeps stoi within int range. Signs, spaces and empty text are refused,
    // and a repeated pid collapses in the set.
    if (arg.empty() || arg.size() > 9 || arg.find_first_not_of("0123456789") != std::string::npos) {
      throw UsageError("'" + arg + "' is not a process id");
    }
    wanted.insert(std::stoi(arg));
  }
  SystemProcessTable table(env.machine());
  ProcessManager manager(env.context(), table);
  // Refresh fills the rows before they are ticked. SetChecked is given indices into rows(), which
  // the loop below walks.
  manager.Refresh();
  std::set<int> found;
  for (size_t i = 0; i < manager.rows().size(); ++i) {
    if (wanted.contains(manager.rows()[i].pid)) {
      manager.SetChecked(i, true);
      found.insert(manager.rows()[i].pid);
    }
  }
  // Checked after ticking but before TrustChecked, so an unknown pid stops the command with
  // nothing stored.
  for (int pid : wanted) {
    if (!found.contains(pid)) throw Error("no running process has the id " + std::to_string(pid));
  }
  // The rows as they were ticked, before the refresh that follows the trust.
  std::vector<ProcessRow> ticked;
  for (const ProcessRow& row : manager.rows()) {
    if (row.checked) ticked.push_back(row);
  }
  TextList stored = manager.TrustChecked();
  // stored is walked in step with ticked. A row is printed only when its path equals the next
  // stored path, so a ticked path that was not stored gets no row and the pairing continues with
  // the next row.
  size_t next = 0;
  for (const ProcessRow& row : ticked) {
    if (next < stored.size() && stored[next] == row.path) {
      env.Row({{"pid", std::to_string(row.pid)}, {"path", row.path}});
      ++next;
    }
  }
  return 0;
}

}  // namespace tvx
