// Runs a shell script in a process and mount namespace of its own (`unshare --pid --fork
// --mount-proc --mount`), so that what it starts, mounts and cleans is the test's alone: the
// script sees only its own processes, and its mounts (an overlay over a system folder, a tmpfs)
// vanish with it. The script gets TORNAVEX_HOST (the machine's host file), TVX (the built
// `tvx`) and T (the machine's temporary folder).
#pragma once

#include <optional>
#include <string>

#include "support/test_machine.h"

namespace tvx::testing {

// What the script wrote to stdout and stderr and its exit status; nullopt when no namespace can
// be made here (no unshare, no privilege) or the script exits with 77 (a tool it needs, such as
// an overlay mount, is missing).
std::optional<TvxRun> RunScriptAlone(const TestMachine& machine, const std::string& script);

}  // namespace tvx::testing
