#include "cli/scan_progress.h"

#include <csignal>

namespace tvx {

namespace {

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
  std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
  InterruptTarget().store(nullptr);
}

void StopOnInterrupt::Handle(int) {
  std::atomic<bool>* flag = InterruptTarget().load();
  if (flag) flag->store(true);
  std::signal(SIGINT, SIG_DFL);
}

void TerminalProgress::OnProgress(const std::string& path) {
  if (!env_.err_is_terminal) return;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  std::string shown = path.size() > 70 ? "..." + path.substr(path.size() - 67) : path;
  env_.err << "\r\033[K" << shown << std::flush;
  shown_ = true;
}

void TerminalProgress::OnWalkEnded() { Clear(); }

void TerminalProgress::Clear() {
  if (env_.err_is_terminal && shown_) env_.err << "\r\033[K" << std::flush;
  shown_ = false;
}

}  // namespace tvx
