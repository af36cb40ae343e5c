#include "clean/unhide.h"

#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/tree_walk.h"

namespace tvx {
namespace {

// The word FILE_ATTRIBUTE_DIRECTORY alone: the stores keep none of the other bits then.
constexpr uint32_t kUnhidden = FILE_ATTRIBUTE_DIRECTORY;

// Clears an entry's attributes; on a drive that shares the machine's file system a file with
// other links is left alone, as those may be files outside the drive.
bool Unhide(int dir_fd, const std::string& name, bool shared) {
  return shared ? SetAttributesOnSharedDriveAt(dir_fd, name, kUnhidden)
                : SetAttributesAt(dir_fd, name, kUnhidden);
}

void UnhideInside(const FilePlace& place, std::string_view mask, bool shared) {
  WalkLimits limits;
  limits.max_levels = kMaxUnhideDepth + 1;
  WalkTree(
      place, place.native_path(),
      [&](const WalkEntry& entry) {
        // Another file system mounted here is not the drive's; a link has no attributes of its
        // own.
        if (entry.data.is_mount_point || entry.data.kind == EntryKind::kLink) {
          return WalkStep::kSkip;
        }
        // An entry whose attributes cannot be set is skipped: the unhide goes on.
        if (MaskMatches(mask, entry.data.name)) {
          Unhide(entry.dir_fd, entry.data.native_name, shared);
        }
        if (entry.data.kind != EntryKind::kDirectory) return WalkStep::kContinue;
        // Only folders that are no longer hidden or system are entered, as the listing of
        // ordinary entries returns them.
        uint32_t now = GetAttributesAt(entry.dir_fd, entry.data.native_name);
        if (now == INVALID_FILE_ATTRIBUTES ||
            (now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
          return WalkStep::kSkip;
        }
        return WalkStep::kContinue;
      },
      limits);
}

}  // namespace

void UnhideTree(const Machine& machine, std::string_view folder, std::string_view mask) {
  if (auto place = FilePlace::Open(machine, folder)) {
    UnhideInside(*place, mask, DriveSharesMachineFileSystem(machine, folder));
  }
}

TextList UnhideEntries(const Machine& machine, const TextList& entries) {
  TextList files;
  for (const std::string& entry : entries) {
    auto place = FilePlace::Open(machine, entry);
    auto info = GetFileInfo(machine, entry);
    if (!place || !info) continue;  // a name that does not exist is skipped
    const bool shared = DriveSharesMachineFileSystem(machine, entry);
    if (info->kind == EntryKind::kDirectory) {
      // The folder's own word: what the listing's "." entry gave it. A drive root keeps its own.
      if (!place->names_folder_itself()) {
        Unhide(place->dir_fd(), place->name(), shared);
      }
      UnhideInside(*place, "*.*", shared);
    } else if (Unhide(place->dir_fd(), place->name(), shared)) {
      files.push_back(entry);
    }
  }
  return files;
}

}  // namespace tvx
