// The closing count of the verbs that walk files: examined, answered from the verdict cache,
// given to the engine, and what could not be read.
#pragma once

#include "base/walk_counts.h"

namespace tvx {

class CommandEnv;

// On stderr always (a pipe reading stdout still sees it there); with --json also as one object
// on stdout with the fields examined, from_cache, to_engine, to_clamav, too_large,
// too_large_paths, unreadable_files,
// unreadable_folders (numbers) and unreadable_paths (the first few), unless
// `json_row` is false.
void PrintWalkCounts(CommandEnv& env, const WalkCounts& counts, bool json_row = true);

}  // namespace tvx
