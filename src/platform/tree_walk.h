// The one walk over a folder tree that every scan and clean shares. It holds each folder it
// lists open and reaches the next one through that handle, so a name swapped for a link between
// the listing and the step down leads nowhere: links are never followed, other file systems
// never entered, and nothing outside the folder given is ever listed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/find.h"

namespace tvx {

class FilePlace;

// An open folder, read through its descriptor.
class Folder {
 public:
  // The folder `place` names (never through a link); nullopt when it is none or cannot be read.
  static std::optional<Folder> Open(const FilePlace& place);
  // The sub-folder `name` of this one, on the same file system; nullopt otherwise.
  std::optional<Folder> OpenChild(const std::string& name) const;

  int fd() const { return fd_->get(); }
  // The handle shared, for work on the folder's entries that outlasts this object.
  const std::shared_ptr<const UniqueFd>& handle() const { return fd_; }
  uint64_t device() const { return device_; }
  // Names, kinds, sizes and mount points; no attributes.
  std::vector<FindData> List() const { return ListFolderKindsAt(fd()); }

 private:
  Folder(UniqueFd fd, uint64_t device)
      : fd_(std::make_shared<const UniqueFd>(std::move(fd))), device_(device) {}
  static std::optional<Folder> FromFd(UniqueFd fd);
  std::shared_ptr<const UniqueFd> fd_;
  uint64_t device_ = 0;
};

struct WalkLimits {
  // Levels listed, the folder given being the first; deeper folders are not entered.
  size_t max_levels = 256;
  // Entries visited in all; the walk ends at this many.
  size_t max_entries = SIZE_MAX;
};

// One entry as the walk meets it.
struct WalkEntry {
  int dir_fd;  // the open folder that holds it: open the entry relative to this
  // The same folder's handle to keep: the entry can still be opened through it once the walk
  // has moved on.
  const std::shared_ptr<const UniqueFd>& folder;
  const FindData& data;       // its names, kind and size, seen without following it (no
                              // attributes: open the entry through dir_fd for those)
  const std::string& path;    // in the form of the root given (Windows view or native)
  const std::string& native;  // the native path
  size_t depth;               // 0 for an entry of the folder given
};

enum class WalkStep {
  kContinue,  // go on; a folder is entered
  kSkip,      // a folder is not entered (for a file the same as kContinue)
  kStop,      // end the walk now
};

using TreeVisitor = std::function<WalkStep(const WalkEntry& entry)>;

struct TreeWalkResult {
  bool stopped = false;  // the stop token (or the visitor) ended the walk early
  // A limit left folders or entries unvisited: what was walked is no verdict on the rest.
  bool incomplete = false;
  size_t mounts_skipped = 0;  // folders where another file system is mounted, not entered
  size_t entries = 0;         // entries visited
  // Folders met that could not be opened (a name swapped for a link since the listing counts
  // too: it is no folder of the tree any more), with the first few paths.
  size_t unreadable_folders = 0;
  std::vector<std::string> unreadable_folder_paths;
};

// Walks the folder `place` depth-first in directory order, calling `visitor` for every entry
// (files, folders, links and special files alike; only real folders are entered). Paths handed
// to the visitor start with `shown_root`: when it begins with '/' the native names are joined
// with '/', otherwise the Windows-view names with '\'. The stop token is tested before each
// entry. A folder that cannot be opened is passed over and counted. Paths are never given to the
// system: each step goes through the handle of the folder above, so a tree of any depth within
// the level limit is walked whatever the length of its paths. Nothing is visited when `place` is no
// folder that can be read.
TreeWalkResult WalkTree(const FilePlace& place, std::string_view shown_root,
                        const TreeVisitor& visitor, const WalkLimits& limits = {},
                        std::stop_token stop = {});

}  // namespace tvx
