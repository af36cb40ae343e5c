// `tvx memscan`: the memory scan alone — the known viruses active on this machine, found by
// their definitions and the file codes of the running programs and the system drive, cleaned.
#include <memory>
#include <string>

#include "base/context.h"
#include "clean/clean_run.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/run_history.h"
#include "cli/scan_progress.h"
#include "cli/scan_report.h"
#include "platform/process.h"
#include "scan/memory_scan.h"

namespace tvx {

extern const char kMemscanUsage[] =
    "tvx memscan [--json]\n"
    "Finds the known viruses active on this machine and cleans them, as the manual scan's\n"
    "memory target does. The definitions' code lists are matched against the program of every\n"
    "running process and every .exe .txt .inf .vbe .vbs .bat .com .fne .fnr .run .js file of\n"
    "the system drive (never through links, never into other mounted file systems or /proc,\n"
    "/sys, /dev, /run); a virus counts as present when all of its signs hold. Each one found is\n"
    "cleaned as 'tvx clean' does. The same files also go to the scanning engine and the\n"
    "folder-icon test: wscript.exe, cmd.exe and the processes running what they find are ended\n"
    "and those files deleted.\n"
    "Prints virus<TAB>NAME<TAB>NOTE for each virus cleaned, then deleted<TAB>PATH<TAB> for each\n"
    "file the engine or the folder-icon test found and that was deleted (NOTE \"removed, not\n"
    "kept\" when the quarantine could not keep a copy), then\n"
    "PATH<TAB>PID<TAB>reported-only<TAB>REASON<TAB>PACKAGE<TAB>TEXT for each file or process it\n"
    "never acts on (a package's own file, the system folders, the brake: see 'tvx help scan').\n"
    "Progress goes to\n"
    "stderr when it is a terminal; Ctrl-C ends the walk of the system drive after the current\n"
    "file, and what was matched until then is still judged and cleaned.\n"
    "The engine is loaded as for 'tvx walk' (the data files are prepared first when missing).\n"
    "Exit status 1 when something was cleaned or deleted, 0 when nothing was, 2 on an error or\n"
    "when the walk was stopped and nothing was found.";

int RunMemscan(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("takes no arguments");
  // The engine is loaded before anything else, so a failure to load or prepare it ends the command
  // before a run is recorded.
  LoadScanEngine(env);

  Context& ctx = env.context();
  SystemProcessTable table(env.machine());
  CleanRun run(ctx);
  TextList notes;
  TextList result;
  bool stopped = false;
  // The run record is linked to the clean run, so the cleaning's actions can be tied to this
  // memory scan in the run history.
  std::unique_ptr<RunRecorder> record = StartRecord(env, kRunMemoryScan);
  record->AttachCleanRun(run.id());
  ScanState state;
  {
    // The job lives only inside this block. The stop flag is read before the job ends, and the
    // record is finished after the job has closed.
    TerminalJob job(env, record.get());
    JobControl& control = job.control();
    result = RunJob(control, [&] {
      // The memory phase is entered inside the job, so progress and stop requests apply to the
      // scan itself.
      control.EnterPhase(JobPhase::kMemory);
      return MemoryScan(ctx, table, state, control, &notes, &run);
    });
    stopped = control.stop_requested();
  }
  // The counts are stored and the record finished before anything is printed, so the history holds
  // the outcome even if output fails.
  record->SetCounts(state.counts);
  FinishRecord(env, *record);
  // The first notes.size() entries of result are treated as cleaned viruses, each with the note at
  // the same index. The entries after them are files the engine or the folder-icon test deleted.
  for (size_t i = 0; i < result.size(); ++i) {
    bool virus = i < notes.size();
    std::string note;
    if (virus) {
      note = notes[i];
    } else if (RemovalOutcome(env.machine(), result[i], &run) == FindingOutcome::kRemovedNotKept) {
      note = "removed, not kept";
    }
    env.Row({{"kind", virus ? "virus" : "deleted"}, {"name", result[i]}, {"note", note}});
  }
  const bool braked = PrintHeldActions(env, run.policy());
  if (stopped) env.err << "tvx: the walk of the system drive was stopped before its end\n";
  // The file count is the difference between the two lists. For example, 2 notes and 5 results
  // print "2 viruses cleaned, 3 files deleted".
  env.Status(std::to_string(notes.size()) + " viruses cleaned, " +
             std::to_string(result.size() - notes.size()) + " files deleted");
  // Anything cleaned, deleted, braked or held gives 1, even when the walk was stopped. Status 2
  // comes only from a stopped walk that produced nothing.
  if (!result.empty() || braked || !run.policy().held().empty()) return 1;
  return stopped ? 2 : 0;
}

}  // namespace tvx
