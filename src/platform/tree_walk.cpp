#include "platform/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"

namespace tvx {
namespace {

constexpr size_t kMaxUnreadablePaths = 8;
// Entries listed at a time: a walk holds one batch per level it is in, whatever the size of the
// folders, so a folder of a million names costs what one of a few hundred does.
constexpr size_t kListBatch = 256;

std::string Join(const std::string& folder, std::string_view name, char separator) {
  std::string path = folder;
  if (path.empty() || path.back() != separator) path += separator;
  path += name;
  return path;
}

class TreeWalker {
 public:
  TreeWalker(const TreeVisitor& visitor, const WalkLimits& limits, std::stop_token stop,
             bool windows_view)
      : visitor_(visitor), limits_(limits), stop_(std::move(stop)), windows_view_(windows_view) {}

  // False once the walk is to end.
  bool Walk(const Folder& folder, const std::string& path, const std::string& native, size_t depth);

  TreeWalkResult result;

 private:
  // One entry of `folder`: visited, and entered when it is a folder to walk.
  bool Visit(const Folder& folder, const FindData& entry, const std::string& path,
             const std::string& native, size_t depth);

  const TreeVisitor& visitor_;
  const WalkLimits& limits_;
  std::stop_token stop_;
  bool windows_view_;
};

bool TreeWalker::Walk(const Folder& folder, const std::string& path, const std::string& native,
                      size_t depth) {
  FolderLister lister(folder.fd());
  std::vector<FindData> batch;
  while (lister.Next(batch, kListBatch)) {
    for (const FindData& entry : batch) {
      if (!Visit(folder, entry, path, native, depth)) return false;
    }
  }
  return true;
}

bool TreeWalker::Visit(const Folder& folder, const FindData& entry, const std::string& path,
                       const std::string& native, size_t depth) {
  if (stop_.stop_requested()) {
    result.stopped = true;
    return false;
  }
  if (result.entries >= limits_.max_entries) {
    result.incomplete = true;
    return false;
  }
  ++result.entries;
  const std::string entry_path =
      windows_view_ ? Join(path, entry.name, '\\') : Join(path, entry.native_name, '/');
  const std::string entry_native = Join(native, entry.native_name, '/');
  WalkStep step =
      visitor_(WalkEntry{folder.fd(), folder.handle(), entry, entry_path, entry_native, depth});
  if (step == WalkStep::kStop) {
    result.stopped = true;
    return false;
  }
  if (step == WalkStep::kSkip || entry.kind != EntryKind::kDirectory) return true;
  if (entry.is_mount_point) {
    ++result.mounts_skipped;
    return true;
  }
  if (depth + 2 > limits_.max_levels) {
    result.incomplete = true;
    return true;
  }
  std::optional<Folder> sub = folder.OpenChild(entry.native_name);
  if (!sub) {
    // Removed since the listing is gone, not unread.
    if (errno != ENOENT) {
      ++result.unreadable_folders;
      if (result.unreadable_folder_paths.size() < kMaxUnreadablePaths) {
        result.unreadable_folder_paths.push_back(entry_path);
      }
    }
    return true;
  }
  if (sub->device() != folder.device()) {
    ++result.mounts_skipped;
    return true;
  }
  return Walk(*sub, entry_path, entry_native, depth + 1);
}

}  // namespace

std::optional<Folder> Folder::FromFd(UniqueFd fd) {
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Folder(std::move(fd), static_cast<uint64_t>(st.st_dev));
}

std::optional<Folder> Folder::Open(const FilePlace& place) { return FromFd(OpenFolder(place)); }

std::optional<Folder> Folder::OpenChild(const std::string& name) const {
  // O_NOFOLLOW: a name swapped for a link since the listing is not followed.
  int child =
      openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (child < 0) return std::nullopt;
  return FromFd(UniqueFd(child));
}

TreeWalkResult WalkTree(const FilePlace& place, std::string_view shown_root,
                        const TreeVisitor& visitor, const WalkLimits& limits,
                        std::stop_token stop) {
  std::optional<Folder> root = Folder::Open(place);
  const bool windows_view = !shown_root.starts_with('/');
  TreeWalker walker(visitor, limits, std::move(stop), windows_view);
  if (root && limits.max_levels > 0) {
    walker.Walk(*root, std::string(shown_root), place.native_path(), 0);
  }
  return walker.result;
}

}  // namespace tvx
