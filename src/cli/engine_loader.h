// The scanning engine for verbs that scan: the prepared signatures, loaded once per run.
#pragma once

#include <memory>

#include "cli/command.h"

namespace tvx {

class TClamAV;

// Prepares the data files when their folder holds no complete signature set, loads the engine
// into the context and returns it; raises tvx::Error when no complete set could be prepared or
// the library or its signatures did not load, so a scan never reports files as clean that it
// could not check.
std::shared_ptr<TClamAV> LoadPreparedEngine(CommandEnv& env);

// LoadPreparedEngine, then the folder-icon codes of the definitions into the context, with a
// status line: what the drive walks need.
void LoadScanEngine(CommandEnv& env);

}  // namespace tvx
