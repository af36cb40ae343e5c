// The built `tvx` run in a process namespace of its own (`unshare --pid --fork --mount-proc`),
// where no other program of the machine can be seen: a scan or clean it runs cannot reach them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace tvx::testing {

// A `tvx` started alone and not yet waited for; its output goes to files of the machine's folder.
struct AloneTvx {
  pid_t pid = -1;  // the unshare process: killing it kills the namespace
  std::string out_file;
  std::string err_file;
};

// Starts `tvx args...` alone on machine `m`; nullopt when it cannot be started.
std::optional<AloneTvx> StartTvxAlone(const TestMachine& m, const std::vector<std::string>& args);
// Waits for it; nullopt when the namespace could not be made here.
std::optional<TvxRun> WaitTvxAlone(const AloneTvx& started);
// Both: nullopt when the namespace cannot be made here.
std::optional<TvxRun> RunTvxAlone(const TestMachine& m, const std::vector<std::string>& args);

}  // namespace tvx::testing
