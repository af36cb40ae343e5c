// `tvx undo`: puts back the registry values and keys one clean run changed.
#include <string>

#include "clean/undo_journal.h"
#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kUndoUsage[] =
    "tvx undo [--json] [RUN...]\n"
    "Every registry value and key a clean removes or changes (start-up values, the \"load\"\n"
    "list, debugger hijacks, registry-script lines, .rep imports) is journaled with what it\n"
    "held before, per clean run. Without RUN, lists the runs: RUN<TAB>CHANGES, oldest first.\n"
    "With RUN, undoes its changes, the last first: a value that has changed since the clean\n"
    "is refused and left as it is. Prints ACTION<TAB>TARGET<TAB>NOTE per change, ACTION one\n"
    "of restored, deleted (a value or key the clean made), unchanged, refused, failed.\n"
    "Exit status 1 when a change was refused or failed.";

int RunUndo(CommandEnv& env, std::vector<std::string>& args) {
  // Listing and undoing both use this journal folder, derived from the machine.
  const std::string folder = UndoJournal::DefaultFolder(env.machine());
  if (args.empty()) {
    // Listing only reads the journal and always exits 0.
    for (const JournalRun& run : ListJournalRuns(folder)) {
      env.Row({{"run", run.run}, {"changes", std::to_string(run.changes)}});
    }
    return 0;
  }
  int status = 0;
  // Runs are undone in the order given on the command line. Each run's steps are printed in the
  // order UndoRun returns them.
  for (const std::string& run : args) {
    for (const UndoStep& step : UndoRun(env.machine().registry(), folder, run)) {
      // Any refused or failed step in any run sets status 1. The remaining steps and runs are
      // still printed and processed.
      if (step.action == "refused" || step.action == "failed") status = 1;
      env.Row({{"action", step.action}, {"target", step.target}, {"note", step.note}});
    }
  }
  return status;
}

}  // namespace tvx
