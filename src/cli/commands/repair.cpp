// `tvx repair`: runs system repair items, as a virus definition or the repair page names them.
#include "clean/repair.h"

#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"

namespace tvx {

extern const char kRepairUsage[] =
    "tvx repair [--json] ITEM... | repair --list [--json]\n"
    "Runs each repair item in order:\n"
    "  repairavsoft     deletes the Image File Execution Options keys that attach a debugger\n"
    "  unhidefolder     unhides the root folders of the removable drives with their trees\n"
    "  repairvbserrors  deletes root shortcuts (.lnk) of the drives that start .vbs/.vbe scripts\n"
    "  repairhostfile   resets an existing hosts file (System folder\\drivers\\etc\\Hosts)\n"
    "  NAME.rep         imports that registry file of the program folder\n"
    "  anything else    runs as registry-script lines joined by '$' (see tvx regscript)\n"
    "Prints ITEM, what was done, its target and a note, one line each. --list prints the\n"
    "entries of the repair page instead (caption and item), from the definition database as\n"
    "prepared by 'tvx prepare'. Exit status 1 when a step failed or a file was not found; a wrong\n"
    "registry-script line stops with exit status 2, the steps before it stay done.";

int RunRepair(CommandEnv& env, std::vector<std::string>& args) {
  bool list = TakeFlag(args, "--list");
  if (list) {
    if (!args.empty()) throw UsageError("unexpected argument '" + args[0] + "'");
    for (const RepairEntry& entry : ListRepairEntries(env.context())) {
      env.Row({{"caption", entry.caption}, {"item", entry.item}});
    }
    return 0;
  }
  if (args.empty()) throw UsageError("needs a repair item (or --list)");
  bool failed = false;
  for (const std::string& item : args) {
    for (const RepairStep& step : RunRepairItem(env.context(), item)) {
      failed = failed || step.action == "failed" || step.action == "not-found";
      env.Row(
          {{"item", item}, {"action", step.action}, {"target", step.target}, {"note", step.note}});
    }
  }
  return failed ? 1 : 0;
}

}  // namespace tvx
