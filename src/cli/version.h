// `tvx --version`: the versions of the program, its definitions and its scanning engine.
#pragma once

#include "cli/command.h"

namespace tvx {

// Prints "tvx VERSION", "definitions VERSION" and "engine VERSION", one per line. What could not
// be read is printed as "unknown" and raises tvx::Error afterwards, so a broken installation
// does not pass for a working one.
void PrintVersion(CommandEnv& env);

}  // namespace tvx
