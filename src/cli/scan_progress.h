// What the scanning verbs share on the terminal: Ctrl-C as the stop button, and the file now
// examined shown on one line of standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>

#include "base/job.h"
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

// A job's events on a terminal: the file now examined, at most ten times a second, cleared when
// a phase or the job ends; nothing when standard error is no terminal. With an interrupt flag,
// a raised flag becomes the job's stop at the next event (a signal handler cannot request a
// stop itself). Findings are left to the caller.
class TerminalProgress : public JobEvents {
 public:
  explicit TerminalProgress(CommandEnv& env, const std::atomic<bool>* interrupted = nullptr,
                            std::stop_source* stop = nullptr)
      : env_(env), interrupted_(interrupted), stop_(stop) {}
  void OnPhase(JobPhase phase) override;
  void OnProgress(const JobProgress& progress) override;
  void OnEnded(JobEnd end, const std::string& error) override;
  // Clears the progress line (before printing something else on standard error).
  void Clear();

 private:
  void PassOnInterrupt();

  CommandEnv& env_;
  const std::atomic<bool>* interrupted_;
  std::stop_source* stop_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// One job of a verb, run on the command's thread: Ctrl-C stops it at its next file while this
// object lives. `events` (when given) sees every event after the terminal line.
class TerminalJob {
 public:
  explicit TerminalJob(CommandEnv& env, JobEvents* events = nullptr);
  JobControl& control() { return control_; }
  TerminalProgress& progress() { return progress_; }

 private:
  // Forwards to the terminal line, then to the caller's receiver.
  class Fanout : public JobEvents {
   public:
    Fanout(JobEvents& first, JobEvents* second) : first_(first), second_(second) {}
    void OnPhase(JobPhase phase) override;
    void OnProgress(const JobProgress& progress) override;
    void OnFinding(const FindingRow& row) override;
    void OnEnded(JobEnd end, const std::string& error) override;

   private:
    JobEvents& first_;
    JobEvents* second_;
  };

  std::atomic<bool> interrupted_{false};
  std::stop_source stop_;
  StopOnInterrupt interrupt_;
  TerminalProgress progress_;
  Fanout fanout_;
  JobControl control_;
};

}  // namespace tvx
