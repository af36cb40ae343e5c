#include "clean/unhide.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/find.h"

namespace tvx {
namespace {

// The word FILE_ATTRIBUTE_DIRECTORY alone: the stores keep none of the other bits then.
constexpr uint32_t kUnhidden = FILE_ATTRIBUTE_DIRECTORY;

void UnhideBelow(int dir_fd, const std::string& native, std::string_view mask, int depth) {
  std::vector<FindData> entries = ListFolderAt(dir_fd);
  for (const FindData& entry : entries) {
    // Another file system mounted here is not the drive's; a link has no attributes of its own.
    if (entry.is_mount_point || entry.kind == EntryKind::kLink) continue;
    // An entry whose attributes cannot be set is skipped: the unhide goes on.
    if (MaskMatches(mask, entry.name)) SetAttributesAt(dir_fd, entry.native_name, kUnhidden);
  }
  if (depth >= kMaxUnhideDepth) return;
  for (const FindData& entry : entries) {
    if (!entry.is_directory || entry.is_mount_point) continue;
    // Only folders that are no longer hidden or system are entered, as the listing of ordinary
    // entries returns them.
    uint32_t now = GetAttributesAt(dir_fd, entry.native_name);
    if (now == INVALID_FILE_ATTRIBUTES ||
        (now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
      continue;
    }
    std::string sub_native = native + "/" + entry.native_name;
    auto place = FilePlace::Beneath(dir_fd, entry.native_name, sub_native);
    if (!place) continue;
    UniqueFd sub = OpenFolder(*place);  // never through a link put there meanwhile
    if (sub) UnhideBelow(sub.get(), sub_native, mask, depth + 1);
  }
}

void UnhideInside(const FilePlace& place, std::string_view mask) {
  UniqueFd dir = OpenFolder(place);
  if (dir) UnhideBelow(dir.get(), place.native_path(), mask, 0);
}

}  // namespace

void UnhideTree(const Machine& machine, std::string_view folder, std::string_view mask) {
  if (auto place = FilePlace::Open(machine, folder)) UnhideInside(*place, mask);
}

TextList UnhideEntries(const Machine& machine, const TextList& entries) {
  TextList files;
  for (const std::string& entry : entries) {
    auto place = FilePlace::Open(machine, entry);
    struct stat st {};
    if (!place || !place->Stat(&st)) continue;  // a name that does not exist is skipped
    if (S_ISDIR(st.st_mode)) {
      // The folder's own word: what the listing's "." entry gave it. A drive root keeps its own.
      if (!place->names_folder_itself()) {
        SetAttributesAt(place->dir_fd(), place->name(), kUnhidden);
      }
      UnhideInside(*place, "*.*");
    } else if (SetAttributesAt(place->dir_fd(), place->name(), kUnhidden)) {
      files.push_back(entry);
    }
  }
  return files;
}

}  // namespace tvx
