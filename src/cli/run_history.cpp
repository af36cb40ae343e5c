/*
 * Starts and ends the run history of the scanning verbs. StartRecord builds the recorder, names a
 * damaged history that was set aside, and prints any warning the recorder already carries.
 * FinishRecord turns each reason in Unexamined into an incomplete note before Finish. It prints a
 * warning afterwards only when there was none before, so a warning already printed at the start is
 * not printed twice.
 */
#include "cli/run_history.h"

#include <string>

#include "base/context.h"
#include "data/history_store.h"

namespace tvx {
namespace {

void Warn(CommandEnv& env, const RunRecorder& recorder) {
  if (!recorder.warning().empty()) env.err << "tvx: " << recorder.warning() << '\n';
}

}  // namespace

std::unique_ptr<RunRecorder> StartRecord(CommandEnv& env, const char* kind, JobEvents* next) {
  auto recorder = std::make_unique<RunRecorder>(env.context(), kind, next);
  // The store may be null, so the set-aside check only runs when there is one.
  if (recorder->store() && !recorder->store()->set_aside().empty()) {
    env.err << "tvx: the run history was damaged: set aside as " << recorder->store()->set_aside()
            << ", a new one started\n";
  }
  Warn(env, *recorder);
  return recorder;
}

void FinishRecord(CommandEnv& env, RunRecorder& recorder, const Unexamined& left) {
  if (left.no_drive) recorder.AddIncomplete("no drive to scan");
  if (left.drives_not_ready) {
    recorder.AddIncomplete("drives not ready: " + std::to_string(left.drives_not_ready));
  }
  // Counts become readable notes, so three unread files give "files not read: 3".
  if (left.files) recorder.AddIncomplete("files not read: " + std::to_string(left.files));
  if (left.folders) recorder.AddIncomplete("folders not read: " + std::to_string(left.folders));
  if (left.too_deep) recorder.AddIncomplete("folders nested too deep to walk");
  for (const std::string& path : left.paths) recorder.AddIncomplete("left out: " + path);
  // Sampled before Finish, because Finish may set a warning of its own; only a warning that is new
  // at this point is printed.
  const bool had_warning = !recorder.warning().empty();
  recorder.Finish();
  if (!had_warning) Warn(env, recorder);
}

}  // namespace tvx
