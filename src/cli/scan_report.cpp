#include "cli/scan_report.h"

#include "detect/folder_walk.h"
#include "platform/machine.h"
#include "scan/run_recorder.h"

namespace tvx {

// The codes are the run history's: a row reads the same in `--json` and in a saved report.
std::string_view LocationCode(FindingLocation location) { return FindingLocationCode(location); }
std::string_view ActionCode(FindingAction action) { return FindingActionCode(action); }
std::string_view OutcomeCode(FindingOutcome outcome) { return FindingOutcomeCode(outcome); }

// The walk's counts of unreadable files and folders join here once the walk keeps them.
Unexamined UnexaminedOf(const FolderWalkResult& walk) {
  Unexamined left;
  left.too_deep = walk.incomplete;
  AddUnread(left, walk.counts);
  return left;
}

void AddUnread(Unexamined& left, const WalkCounts& counts) {
  left.files += counts.unreadable_files;
  left.folders += counts.unreadable_folders;
  left.paths.insert(left.paths.end(), counts.unreadable_paths.begin(),
                    counts.unreadable_paths.end());
}

size_t AddDrivesNotReady(CommandEnv& env, int type, Unexamined& left) {
  size_t count = 0;
  for (const DriveInfo& drive : env.machine().Drives()) {
    // Drive A: is never scanned (a floppy slot), as the drive lists leave it out.
    if (drive.type != type || drive.letter == 'A') continue;
    ++count;
    if (env.machine().IsDriveReady(drive.letter)) continue;
    ++left.drives_not_ready;
    left.paths.push_back(std::string(1, drive.letter) + ":\\");
  }
  return count;
}

}  // namespace tvx
