// Starting other programs of the system: without a shell, with the arguments as given, either
// waited for with a time limit and the output kept, or left running on their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvx {

struct ProgramResult {
  bool started = false;    // false: the program was not found or could not be started
  bool timed_out = false;  // killed after the time limit
  int exit_code = -1;      // the exit status; -1 when it ended by a signal or never ran
  std::string output;      // what it wrote to standard output (at most 1 MiB)
};

// Runs argv[0] (looked up in PATH when it holds no '/') with standard input from /dev/null and
// standard error discarded, waits at most `limit` and returns its status and output. A program
// still running at the limit is killed with its process group.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// True when argv[0] can be found (an executable in PATH, or the path given).
bool ProgramExists(const std::string& program);

// Starts argv[0] detached (its own session, no terminal, standard streams on /dev/null) and does
// not wait for it; nothing of it is left to reap. False when it could not be started.
bool LaunchDetached(const std::vector<std::string>& argv);

}  // namespace tvx
