// What the scanning verbs print alike: the fixed codes of a finding row in JSON, and what a
// walk or a drive list left unexamined.
#pragma once

#include <string>
#include <string_view>

#include "base/job.h"
#include "base/walk_counts.h"
#include "cli/command.h"

namespace tvx {

class ActionPolicy;
struct ActionLimits;
struct HeldAction;

struct FolderWalkResult;

// The JSON codes of a row: they never change with the language.
//   location: "memory", "local-disk", "removable", "folder"
//   action:   "reported", "removed", "ended", "cleaned", "unhidden", "copied",
//             "registry-removed"
//   outcome:  "done", "scheduled", "failed", "reported-only", "removed-not-kept"
std::string_view LocationCode(FindingLocation location);
std::string_view ActionCode(FindingAction action);
std::string_view OutcomeCode(FindingOutcome outcome);

// The threat named for a removal that no engine or definition named: a file an Autorun.inf
// starts, the Autorun.inf itself, a shortcut worm's target.
inline constexpr char kAutorunThreat[] = "autorun";

// The text of an action the cleaning held back: "matches coreutils's own file, reported only",
// "coreutils's file was changed: reinstall it", ...
std::string HeldText(std::string_view reason_code, std::string_view package);
std::string HeldText(const HeldAction& held);
// The one line on stderr when the brake stopped a run's actions (`held`: how many it held back).
void ReportBrake(CommandEnv& env, const ActionLimits& limits, size_t held);
// The same for a run's policy.
void ReportBrake(CommandEnv& env, const ActionPolicy& policy);

// Prints each action `policy` held back as a row PATH<TAB>PID<TAB>reported-only<TAB>REASON<TAB>
// TEXT (pid 0 for a file; JSON: path, pid, result, reason, package, detail) and the brake's line
// when it held something back; true when it did (the command's exit status is then 1).
bool PrintHeldActions(CommandEnv& env, const ActionPolicy& policy);

// What a folder walk left unexamined.
Unexamined UnexaminedOf(const FolderWalkResult& walk);

// Adds what a walk could not read to `left`.
void AddUnread(Unexamined& left, const WalkCounts& counts);

// Adds to `left` the drives of `type` (DRIVE_*) that are not ready, by their root ("E:\");
// returns how many drives of that type there are, ready or not.
size_t AddDrivesNotReady(CommandEnv& env, int type, Unexamined& left);

}  // namespace tvx
