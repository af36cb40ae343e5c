#include "cli/scan_report.h"

#include "detect/folder_walk.h"
#include "platform/machine.h"

namespace tvx {

std::string_view LocationCode(FindingLocation location) {
  switch (location) {
    case FindingLocation::kMemory:
      return "memory";
    case FindingLocation::kLocalDisk:
      return "local-disk";
    case FindingLocation::kRemovableDrive:
      return "removable";
    case FindingLocation::kFolder:
      return "folder";
  }
  return "folder";
}

std::string_view ActionCode(FindingAction action) {
  switch (action) {
    case FindingAction::kNone:
      return "reported";
    case FindingAction::kFileRemoved:
      return "removed";
    case FindingAction::kProcessEnded:
      return "ended";
    case FindingAction::kVirusCleaned:
      return "cleaned";
    case FindingAction::kUnhidden:
      return "unhidden";
    case FindingAction::kCopied:
      return "copied";
  }
  return "reported";
}

std::string_view OutcomeCode(FindingOutcome outcome) {
  switch (outcome) {
    case FindingOutcome::kDone:
      return "done";
    case FindingOutcome::kScheduled:
      return "scheduled";
    case FindingOutcome::kFailed:
      return "failed";
    case FindingOutcome::kReportedOnly:
      return "reported-only";
    case FindingOutcome::kRemovedNotKept:
      return "removed-not-kept";
  }
  return "done";
}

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
  left.too_large += counts.too_large_files;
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
