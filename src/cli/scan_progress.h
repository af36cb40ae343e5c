// What the scanning verbs share on the terminal: Ctrl-C as the stop button, and the file now
// examined shown on one line of standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "base/scan_sink.h"
#include "cli/command.h"

namespace tvx {

// Ctrl-C raises the flag while this object lives; a second Ctrl-C ends the program as usual.
// A signal handler can reach the flag only through a static: this is the one.
class StopOnInterrupt {
 public:
  explicit StopOnInterrupt(std::atomic<bool>& flag);
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

 private:
  static void Handle(int);
  void (*previous_)(int);
};

// Progress on a terminal: the file now examined, at most ten times a second; nothing when
// standard error is no terminal. Findings are left to the caller.
class TerminalProgress : public ScanSink {
 public:
  explicit TerminalProgress(CommandEnv& env) : env_(env) {}
  void OnProgress(const std::string& path) override;
  void OnFinding(const std::string&, const std::string&) override {}
  void OnWalkEnded() override;
  // Clears the progress line (before printing something else on standard error).
  void Clear();

 private:
  CommandEnv& env_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace tvx
