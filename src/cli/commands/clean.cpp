// `tvx clean`: the definition-driven clean of named viruses.
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "clean/clean_run.h"
#include "clean/virus_clean.h"
#include "cli/commands/commands.h"
#include "cli/scan_report.h"
#include "data/definitions.h"
#include "platform/process.h"

namespace tvx {
namespace {

// Prints one row per recorded action, each tagged with the virus. Rows are grouped by kind in a
// fixed order: library unloads, ended processes, deleted files, files not kept, registry lines,
// immunity folders, stream deletions, then repair steps.
void PrintReport(CommandEnv& env, const std::string& virus, const CleanReport& report) {
  auto row = [&](std::string_view action, const std::string& target, const std::string& detail) {
    env.Row({{"virus", virus},
             {"action", std::string(action)},
             {"target", target},
             {"detail", detail}});
  };
  for (const UnloadAttempt& attempt : report.unload_attempts) {
    // An attempt on a library that was not mapped into the process produces no row.
    if (!attempt.mapped) continue;
    // The detail joins the process name and id with a space, for example "name 1234".
    row(attempt.unloaded ? "library-unloaded" : "library-loaded", attempt.library,
        attempt.process_name + " " + std::to_string(attempt.pid));
  }
  for (const std::string& entry : report.ended_processes) row("ended", entry, "");
  for (const std::string& path : report.deleted_files) row("deleted", path, "");
  for (const std::string& path : report.not_kept) row("not-kept", path, "removed, not kept");
  for (const RegScriptLine& line : report.registry_lines) {
    row("registry", line.line, line.applied ? "applied" : "skipped");
  }
  for (const std::string& folder : report.immunity_folders) row("immunized", folder, "");
  for (const std::string& path : report.stream_paths) row("streams-deleted", path, "");
  for (const RepairStep& step : report.repair_steps) {
    // The step's own action is appended to "repair-", so each repair item keeps its own label.
    row("repair-" + step.action, step.target, step.note);
  }
}

}  // namespace

extern const char kCleanUsage[] =
    "tvx clean [--json] VIRUS...\n"
    "Cleans each virus as its definition says, from the definition database prepared in the\n"
    "temporary folder (run 'tvx prepare' first; 'tvx def names' lists the viruses): tries to\n"
    "unload its injected libraries, ends its processes (its names, paths, '?' patterns and\n"
    "CODE= file codes, the programs of its files, and the script hosts wscript.exe and\n"
    "cmd.exe; never a critical process), deletes its files, runs its registry operations,\n"
    "creates its immunity folders, deletes the alternate data streams it names and runs its\n"
    "repair items.\n"
    "What it removes is kept in the quarantine ('tvx quarantine') and its registry changes\n"
    "are journaled under one clean run ('tvx undo').\n"
    "Prints VIRUS<TAB>ACTION<TAB>TARGET<TAB>DETAIL for each action taken, ACTION one of\n"
    "  library-loaded   a library stays mapped into a process (Linux cannot unload it);\n"
    "                   DETAIL is the process name and id\n"
    "  ended            a process ended; TARGET is the entry that matched it\n"
    "  deleted          a file deleted or recorded for deletion at the next start\n"
    "  not-kept         a file removed without a copy in the quarantine (DETAIL \"removed,\n"
    "                   not kept\"): too large, or the quarantine is full or cannot be written\n"
    "  registry         a registry-script line; DETAIL applied or skipped\n"
    "  immunized        a folder made read-only and hidden\n"
    "  streams-deleted  a path whose alternate data streams were deleted\n"
    "  repair-...       a repair item's step\n"
    "A name that is not a virus of the definitions is an error and nothing is cleaned. A\n"
    "failing registry operation stops with exit status 2; what was done before it is printed.";

// Every name is checked before anything is cleaned, so one unknown name stops the whole run with
// nothing changed. The viruses are then cleaned in argument order, with one shared process table
// and one clean run.
int RunClean(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one virus name");
  Context& ctx = env.context();
  // ContainsNoCase makes the name check ignore letter case.
  const TextList known = SplitList(ReadDefinition(ctx, "VirusName", "Name", "None"));
  for (const std::string& virus : args) {
    if (!ContainsNoCase(known, virus)) {
      throw Error("'" + virus +
                  "' is not a virus of the prepared definitions (see 'tvx def names')");
    }
  }
  SystemProcessTable table(env.machine());
  // A single run for all viruses gives them one id, which the status line prints and undo can use.
  CleanRun run(ctx);
  env.Status("clean run " + run.id());
  // A clean of its own: no memory scan of this run credited anything to the viruses.
  const ScanState state;
  for (const std::string& virus : args) {
    CleanReport report;
    try {
      // When a clean throws, the partial report is printed first so that the actions already taken
      // are visible. The error is then rethrown, and the later viruses are not cleaned.
      CleanVirus(ctx, state, table, virus, &report, &run);
    } catch (const Error&) {
      PrintReport(env, virus, report);
      throw;
    }
    PrintReport(env, virus, report);
  }
  // The run exits 1 when PrintHeldActions reports held actions, and 0 otherwise.
  return PrintHeldActions(env, run.policy()) ? 1 : 0;
}

}  // namespace tvx
