// What the scanning verbs print alike: the fixed codes of a finding row in JSON, and what a
// walk or a drive list left unexamined.
#pragma once

#include <string>
#include <string_view>

#include "base/job.h"
#include "base/walk_counts.h"
#include "cli/command.h"

namespace tvx {

struct FolderWalkResult;

// The JSON codes of a row: they never change with the language.
//   location: "memory", "local-disk", "removable", "folder"
//   action:   "reported", "removed", "ended", "cleaned", "unhidden", "copied"
//   outcome:  "done", "scheduled", "failed", "reported-only", "removed-not-kept"
std::string_view LocationCode(FindingLocation location);
std::string_view ActionCode(FindingAction action);
std::string_view OutcomeCode(FindingOutcome outcome);

// The threat named for a removal that no engine or definition named: a file an Autorun.inf
// starts, the Autorun.inf itself, a shortcut worm's target.
inline constexpr char kAutorunThreat[] = "autorun";

// What a folder walk left unexamined.
Unexamined UnexaminedOf(const FolderWalkResult& walk);

// Adds what a walk could not read to `left`.
void AddUnread(Unexamined& left, const WalkCounts& counts);

// Adds to `left` the drives of `type` (DRIVE_*) that are not ready, by their root ("E:\");
// returns how many drives of that type there are, ready or not.
size_t AddDrivesNotReady(CommandEnv& env, int type, Unexamined& left);

}  // namespace tvx
