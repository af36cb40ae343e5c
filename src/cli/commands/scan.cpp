// `tvx scan`: the manual scan — memory, the local disks and the removable drives — with the
// result list of the scan page as its output.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "cli/scan_progress.h"
#include "config/language.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "scan/manual_scan.h"

namespace tvx {

extern const char kScanUsage[] =
    "tvx scan [--memory] [--fixed] [--removable] [--json]\n"
    "Runs the manual scan over what is named (all three when none is): the running programs and\n"
    "the start-up entries (--memory), every ready local disk (--fixed, its root folder) and every\n"
    "ready removable drive (--removable, with all sub-folders). What is found is removed at once:\n"
    "the programs of a known virus are ended and its files deleted, a suspicious Autorun.inf goes\n"
    "with what it starts, and files the engine or the folder-icon test flags are deleted (a file\n"
    "in use is deleted at the next start). Prints one row per finding: NAME<TAB>WHERE<TAB>RESULT.\n"
    "At the end the hidden entries of each removable drive are listed and, on a terminal, their\n"
    "recovery is offered (see also 'tvx recover'). Status lines go to stderr; Ctrl-C stops the\n"
    "scan after the current file. Exit status 1 when something was found, 0 when nothing was,\n"
    "2 on an error or when the scan was stopped before its end without a finding.";

namespace {

class TerminalPage : public ManualScanView {
 public:
  TerminalPage(CommandEnv& env, TerminalProgress& progress) : env_(env), progress_(progress) {}
  void OnStatus(const std::string& text) override {
    progress_.Clear();
    env_.Status(text);
  }
  void OnRow(const ScanRow& row) override {
    progress_.Clear();
    env_.Row({{"name", row.name}, {"location", row.location}, {"result", row.result}});
  }

 private:
  CommandEnv& env_;
  TerminalProgress& progress_;
};

}  // namespace

int RunScan(CommandEnv& env, std::vector<std::string>& args) {
  ManualScanOptions options;
  options.memory = TakeFlag(args, "--memory");
  options.fixed = TakeFlag(args, "--fixed");
  options.removable = TakeFlag(args, "--removable");
  if (!args.empty()) throw UsageError("unexpected argument '" + args[0] + "'");
  if (!options.memory && !options.fixed && !options.removable) {
    options.memory = options.fixed = options.removable = true;
  }
  LoadScanEngine(env);
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  SystemProcessTable table(env.machine());
  TerminalProgress progress(env);
  TerminalPage page(env, progress);
  ManualScanResult result;
  {
    StopOnInterrupt interrupt(ctx.stop_scan_flag);
    result = RunManualScan(ctx, table, options, &progress, &page);
  }
  progress.Clear();
  if (result.stopped) env.err << "tvx: the scan was stopped before its end\n";
  if (!result.rows.empty()) return 1;
  return result.stopped ? 2 : 0;
}

}  // namespace tvx
