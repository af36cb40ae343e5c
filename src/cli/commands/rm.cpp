// `tvx rm`: deletes files as the cleaning does.
#include <string>

#include "clean/clean_run.h"
#include "clean/removal.h"
#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kRmUsage[] =
    "tvx rm [--mask] [--json] PATH...\n"
    "Deletes files as the cleaning does: the read-only, hidden and system attributes are\n"
    "cleared first, and a file that cannot be deleted now is recorded for deletion at the next\n"
    "start of the program (it counts as removed; the next start deletes it only if it is still\n"
    "the same file). Links are removed themselves, never what they point to; folders, devices\n"
    "and pipes are never deleted.\n"
    "PATH is a Windows-view (E:\\dir\\x.exe) or native path naming one file, found as the\n"
    "program finds paths: the exact name first, else the first name that differs only in\n"
    "letter case. With --mask the last component of each PATH is a Windows mask ('*' and '?',\n"
    "letter case ignored) and every matching file is deleted, as a definition's entry is.\n"
    "Prints PATH<TAB>deleted or PATH<TAB>at-restart for each path removed (with --mask, the\n"
    "outcome of its last match). Every file is first kept in the quarantine ('tvx quarantine');\n"
    "one that cannot be kept (larger than the quarantine's limit, a full or read-only store) is\n"
    "removed all the same and printed as PATH<TAB>removed, not kept<TAB>REASON.\n"
    "Exit status 1 when a path was not removed.";

int RunRm(CommandEnv& env, std::vector<std::string>& args) {
  bool mask = TakeFlag(args, "--mask");
  if (args.empty()) throw UsageError("needs at least one path");
  Machine& machine = env.machine();
  CleanRun run(machine, ReadQuarantineLimits(env.context()));
  run.SetCause("", "tvx rm");
  bool all_removed = true;
  for (const std::string& path : args) {
    DeleteOutcome outcome = DeleteOutcome::kNotRemoved;
    const size_t not_kept_before = run.not_kept().size();
    if (mask) {
      outcome = DeletePattern(machine, path, &run);
    } else if (std::string native = machine.ToNative(path); !native.empty()) {
      outcome = DeleteFoundFile(machine, native, &run);
    }
    if (outcome == DeleteOutcome::kNotRemoved) {
      all_removed = false;
      continue;
    }
    if (run.not_kept().size() > not_kept_before) {
      env.Row({{"path", path},
               {"result", "removed, not kept"},
               {"reason", run.not_kept().back().reason}});
      continue;
    }
    env.Row({{"path", path},
             {"result", outcome == DeleteOutcome::kDeleted ? "deleted" : "at-restart"}});
  }
  return all_removed ? 0 : 1;
}

}  // namespace tvx
