/*
 * Makes Ctrl-C the stop button of the scanning verbs. The signal handler can only reach a flag
 * through one static pointer: it raises the flag and restores the default action. TerminalProgress
 * turns the raised flag into a stop request at the next phase or progress event, and draws the
 * file being scanned. TerminalJob wires these together and feeds the events through Fanout to the
 * caller's receiver.
 */
#include "cli/scan_progress.h"

#include <csignal>

namespace tvx {

namespace {

// A single process-wide target: a newer StopOnInterrupt replaces the older one's flag, and each
// destructor resets it to null.
std::atomic<std::atomic<bool>*>& InterruptTarget() {
  static std::atomic<std::atomic<bool>*> target{nullptr};
  return target;
}

}  // namespace

StopOnInterrupt::StopOnInterrupt(std::atomic<bool>& flag) {
  InterruptTarget().store(&flag);
  previous_ = std::signal(SIGINT, &StopOnInterrupt::Handle);
}

StopOnInterrupt::~StopOnInterrupt() {
  // If installing the handler failed (SIG_ERR), the default action is put back in place of an
  // invalid handler.
  std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
  InterruptTarget().store(nullptr);
}

void StopOnInterrupt::Handle(int) {
  std::atomic<bool>* flag = InterruptTarget().load();
  if (flag) flag->store(true);
  // The default action is put back, so a second Ctrl-C ends the program even when a scan ignores
  // the flag.
  std::signal(SIGINT, SIG_DFL);
}

void TerminalProgress::PassOnInterrupt() {
  if (interrupted_ && stop_ && interrupted_->load()) stop_->request_stop();
}

void TerminalProgress::OnPhase(JobPhase) {
  Clear();
  PassOnInterrupt();
}

void TerminalProgress::OnProgress(const JobProgress& progress) {
  PassOnInterrupt();
  if (!env_.err_is_terminal) return;
  auto now = std::chrono::steady_clock::now();
  // Drawn at most once per 100 ms; events 30 ms apart draw about every fourth path.
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const std::string& path = progress.path;
  // Long paths keep their end: a 100-character path shows "..." plus its last 67 characters, which
  // is 70 in all.
  std::string shown = path.size() > 70 ? "..." + path.substr(path.size() - 67) : path;
  env_.err << "\r\033[K" << shown << std::flush;
  shown_ = true;
}

void TerminalProgress::OnEnded(JobEnd, const std::string&) { Clear(); }

void TerminalProgress::Clear() {
  if (env_.err_is_terminal && shown_) env_.err << "\r\033[K" << std::flush;
  shown_ = false;
}

// The initializers rely on declaration order: interrupted_ and stop_ come before interrupt_ and
// progress_, and fanout_ before control_, so each one refers to members that are already built.
TerminalJob::TerminalJob(CommandEnv& env, JobEvents* events)
    : interrupt_(interrupted_),
      progress_(env, &interrupted_, &stop_),
      fanout_(progress_, events),
      control_(stop_.get_token(), &fanout_) {}

void TerminalJob::Fanout::OnPhase(JobPhase phase) {
  first_.OnPhase(phase);
  if (second_) second_->OnPhase(phase);
}

void TerminalJob::Fanout::OnProgress(const JobProgress& progress) {
  first_.OnProgress(progress);
  if (second_) second_->OnProgress(progress);
}

void TerminalJob::Fanout::OnFinding(const FindingRow& row) {
  first_.OnFinding(row);
  if (second_) second_->OnFinding(row);
}

void TerminalJob::Fanout::OnEnded(JobEnd end, const std::string& error) {
  first_.OnEnded(end, error);
  if (second_) second_->OnEnded(end, error);
}

}  // namespace tvx
