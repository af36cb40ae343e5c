/*
 * Turns a run's cleaning policy and folder walks into report output shared by the scanning verbs.
 * Row codes and held-action texts are forwarded from the run history's own functions.
 * PrintHeldActions writes one row per held action and then, only if the policy braked, the brake's
 * stderr line. UnexaminedOf, AddUnread and AddDrivesNotReady add what went unexamined into an
 * Unexamined that the caller reports.
 */
#include "cli/scan_report.h"

#include "clean/action_policy.h"
#include "detect/folder_walk.h"
#include "platform/machine.h"
#include "scan/run_recorder.h"

namespace tvx {

// The codes are the run history's: a row reads the same in `--json` and in a saved report.
std::string_view LocationCode(FindingLocation location) { return FindingLocationCode(location); }
std::string_view ActionCode(FindingAction action) { return FindingActionCode(action); }
std::string_view OutcomeCode(FindingOutcome outcome) { return FindingOutcomeCode(outcome); }

std::string HeldText(std::string_view reason_code, std::string_view package) {
  return HeldActionText(reason_code, package);
}

std::string HeldText(const HeldAction& held) {
  return HeldActionText(HoldReasonCode(held.reason), held.package);
}

void ReportBrake(CommandEnv& env, const ActionPolicy& policy) {
  size_t held = 0;
  // The bool adds 0 or 1, so only actions held for the brake are counted; with three held actions,
  // two of them for the brake, the line reports 2.
  for (const HeldAction& action : policy.held()) held += action.reason == HoldReason::kBrake;
  ReportBrake(env, policy.limits(), held);
}

void ReportBrake(CommandEnv& env, const ActionLimits& limits, size_t held) {
  env.err << "tvx: the brake stopped the cleaning: it would end more than " << limits.max_processes
          << " processes or remove more than " << limits.max_files
          << " files outside removable drives; " << held
          << " held back (listed as reported-only, reason brake)\n";
}

bool PrintHeldActions(CommandEnv& env, const ActionPolicy& policy) {
  for (const HeldAction& held : policy.held()) {
    // Every held action gets a row whether or not the policy braked; the pid goes out as text.
    env.Row({{"path", held.path},
             {"pid", std::to_string(held.pid)},
             {"result", "reported-only"},
             {"reason", std::string(HoldReasonCode(held.reason))},
             {"package", held.package},
             {"detail", HeldText(held)}});
  }
  // The brake line follows all the rows, and the returned flag lets the caller set exit status 1.
  if (policy.braked()) ReportBrake(env, policy);
  return policy.braked();
}

// The walk's counts of unreadable files and folders join here once the walk keeps them.
Unexamined UnexaminedOf(const FolderWalkResult& walk) {
  Unexamined left;
  // The walk's incomplete flag becomes too_deep; the unread counts are then added by AddUnread.
  left.too_deep = walk.incomplete;
  AddUnread(left, walk.counts);
  return left;
}

void AddUnread(Unexamined& left, const WalkCounts& counts) {
  // Counts are added, not assigned, so calling this for several walks accumulates into one
  // Unexamined.
  left.files += counts.unreadable_files;
  left.folders += counts.unreadable_folders;
  left.too_large += counts.too_large_unread;
  left.paths.insert(left.paths.end(), counts.unreadable_paths.begin(),
                    counts.unreadable_paths.end());
  // Unreadable paths are always appended; too-large paths are appended only when the too-large
  // count is above zero.
  if (counts.too_large_unread > 0) {
    left.paths.insert(left.paths.end(), counts.too_large_paths.begin(),
                      counts.too_large_paths.end());
  }
}

size_t AddDrivesNotReady(CommandEnv& env, int type, Unexamined& left) {
  size_t count = 0;
  for (const DriveInfo& drive : env.machine().Drives()) {
    // Drive A: is never scanned (a floppy slot), as the drive lists leave it out.
    if (drive.type != type || drive.letter == 'A') continue;
    // Every drive of the type except A: is counted, ready or not. For example, removable E:
    // (ready) and F: (not ready) return 2, raise drives_not_ready by 1 and add "F:\" to the paths.
    ++count;
    if (env.machine().IsDriveReady(drive.letter)) continue;
    ++left.drives_not_ready;
    left.paths.push_back(std::string(1, drive.letter) + ":\\");
  }
  return count;
}

}  // namespace tvx
