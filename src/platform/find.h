// FindFirstFile-style listing of one folder: every entry with its Windows-view name, attribute
// word, size and kind, in directory order, filtered by a Windows mask.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tvx {

class Machine;

struct FindData {
  std::string name;         // Windows view (characters Windows cannot hold as U+F000+code)
  std::string native_name;  // the exact name on disk
  uint32_t attributes = 0;
  uint64_t size = 0;  // 0 for a folder
  bool is_directory = false;
  EntryKind kind = EntryKind::kOther;  // callers skip links and special files by this
  // A folder where another file system is mounted: walks of a drive do not enter it.
  bool is_mount_point = false;
};

// Windows mask rules, ASCII letter case ignored: '*' any run, '?' one character, a trailing
// ".*" also matches names without a dot (so "*.*" matches every name).
bool MaskMatches(std::string_view mask, std::string_view name);

// The entries of `folder` (Windows view or native) whose Windows-view name matches `mask`;
// "." and ".." are never returned. Empty when the folder cannot be listed. The mask must come
// from the program's own data, never from a name found on disk: use ListFolder for those.
std::vector<FindData> FindFiles(const Machine& machine, std::string_view folder,
                                std::string_view mask);
// FindFirstFile("E:\dir\*.exe"): the last component of `pattern` is the mask.
std::vector<FindData> FindFiles(const Machine& machine, std::string_view pattern);
// Every entry of the folder.
std::vector<FindData> ListFolder(const Machine& machine, std::string_view folder);
// Every entry of an open folder (a descriptor that can be read, not O_PATH).
std::vector<FindData> ListFolderAt(int dir_fd);
// The same without the attributes: each entry costs one look instead of an open and the reads
// of its attributes.
std::vector<FindData> ListFolderKindsAt(int dir_fd);

// The entries of an open folder a batch at a time, in directory order: what a walk holds stays
// the same whatever the size of the folder. With `attributes`, each entry's attribute word is
// read too; with a `mask` (the program's own, as for FindFiles) only matching entries are
// looked at.
class FolderLister {
 public:
  explicit FolderLister(int dir_fd, bool attributes = false, std::string_view mask = {});
  ~FolderLister();
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  // The next entries, at most `max` of them, replacing what `batch` held; false at the end (or
  // when the folder cannot be read further).
  bool Next(std::vector<FindData>& batch, size_t max);

 private:
  int dir_fd_;
  bool attributes_;
  std::string mask_;
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace tvx
