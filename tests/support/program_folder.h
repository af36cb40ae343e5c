// A program folder for a test run of a verb: the build's engine library and encrypted data
// files copied into a test's folder, and a verb run in this process with a scripted user.
#pragma once

#include <string>
#include <vector>

#include "base/ui.h"
#include "support/test_machine.h"

namespace tvx::testing {

// True when the build made the engine library and the data files the copies come from.
bool ProgramDataBuilt();

// Copies the engine library, kernel.dll, the numbered signature files and the language files into
// `folder` (created; native, trailing '/').
void CopyProgramData(const std::string& folder);

// Runs `tvx args...` in this process with `program_folder` and `ui`; standard error is not a
// terminal.
TvxRun RunTvxWith(const std::string& program_folder, Ui& ui, std::vector<std::string> args);

}  // namespace tvx::testing
