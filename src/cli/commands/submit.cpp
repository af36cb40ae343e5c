// `tvx submit`: packs suspicious files into one archive and sends it to the analysis service.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/job.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "net/submission.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {

extern const char kSubmitUsage[] =
    "tvx submit [--detect] [--json] [FILE...]\n"
    "Sends suspicious files to the analysis service: each FILE (a Windows-view or native path)\n"
    "and, with --detect, what automatic detection finds on the ready drives (the programs a\n"
    "suspicious Autorun.inf starts with the Autorun.inf itself, and programs on removable drives\n"
    "named like a hidden folder beside them). The files are packed into one ZIP archive in the\n"
    "private temporary folder, each under its bare name (name (2).ext for a second file of the\n"
    "same name), posted to the address of [Network] UploadUrl in the host file, and the archive\n"
    "is removed again. A progress bar is shown when standard error is a terminal. Prints each\n"
    "file sent with its name in the archive (fields path, name).\n"
    "Exit status 0 when the files were sent, 1 when there was nothing to send or no network\n"
    "connection, 2 when the upload failed (no answer, a broken connection, an error status).";

namespace {

// The sending phase as a bar on standard error, redrawn at most ten times a second.
class TerminalUploadBar : public JobEvents {
 public:
  // The bar holds a reference, so env must outlive it.
  explicit TerminalUploadBar(CommandEnv& env) : env_(env) {}
  // Destruction ends a bar left mid-line, for example when the upload stops before done reaches
  // the total.
  ~TerminalUploadBar() override { Finish(); }

  // Draws only to a terminal, and only once the total is known and positive. Progress with no
  // total is ignored.
  void OnProgress(const JobProgress& progress) override {
    const int64_t total = static_cast<int64_t>(progress.total.value_or(0));
    const int64_t done = static_cast<int64_t>(progress.done);
    if (!env_.err_is_terminal || total <= 0) return;
    auto now = std::chrono::steady_clock::now();
    // Throttles drawing to once per 100 ms, but never skips the update where done reaches total,
    // so the bar always ends at 100%.
    if (done < total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 40;
    // Worked example: 524288 done of 2097152 total fills 524288*40/2097152 = 10 of 40 cells, and
    // the line prints 25% and 512 / 2048 KiB.
    int64_t filled = done * kWidth / total;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    // The carriage return and ESC[K move to the start of the line and clear it, so each draw
    // overwrites the last one.
    env_.err << "\r\033[K[" << bar << "] " << done * 100 / total << "% " << done / 1024 << " / "
             << total / 1024 << " KiB" << std::flush;
    shown_ = true;
    // A full bar ends its line at once. Finish clears shown_, so the destructor does not add a
    // second newline.
    if (done >= total) Finish();
  }

  // Ends the bar's line before anything else is written to standard error.
  void Finish() {
    if (shown_) env_.err << '\n' << std::flush;
    shown_ = false;
  }

 private:
  CommandEnv& env_;
  // Starts at the steady_clock epoch, so the first update is not held back by the throttle.
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace

int RunSubmit(CommandEnv& env, std::vector<std::string>& args) {
  // --detect is taken out of args first, so anything still starting with '-' is an unknown option.
  bool detect = TakeFlag(args, "--detect");
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option " + arg);
  }
  Machine& machine = env.machine();
  // A mistyped name must not quietly leave the archive without the file meant.
  for (const std::string& path : args) {
    // Every path is checked before anything is packed. The first one that is missing or not a
    // regular file stops the command with nothing sent.
    std::optional<FileInfo> info = GetFileInfo(machine, path);
    if (!info || info->kind != EntryKind::kRegular) throw Error("'" + path + "' is not a file");
  }

  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  SampleSubmission submission(ctx);
  if (!args.empty()) submission.AddFiles(args);
  if (detect) {
    // Each path that detection returns is announced as a status line.
    for (const std::string& path : submission.DetectAutomatically(DriveDetectionChecks(machine))) {
      env.Status("detected: " + path);
    }
  }

  SubmitOutcome outcome;
  {
    // The bar lives in its own block. Its destructor then ends the bar's line before any row below
    // is written.
    TerminalUploadBar bar(env);
    // A default std::stop_token has no stop state, so this job cannot be stopped from outside. Its
    // progress events go to the bar.
    JobControl job(std::stop_token(), &bar);
    // The address is announced only when the submission has something to show.
    if (!submission.display_lines().empty()) env.Status("sending to " + UploadUrl(machine));
    outcome = RunJob(job, [&] { return submission.Submit(SubmitSettings{}, &job); });
  }
  // Any outcome other than kSent exits 1 and prints no rows.
  if (outcome != SubmitOutcome::kSent) return 1;
  for (const ArchivedFile& file : submission.archived()) {
    env.Row({{"path", file.source}, {"name", file.name}});
  }
  return 0;
}

}  // namespace tvx
