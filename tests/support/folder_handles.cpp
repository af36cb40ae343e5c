/*
 * Removes a directory tree by handles alone: each level is opened with openat relative to its
 * parent, and O_NOFOLLOW stops symbolic links being followed.
 */
#include "support/folder_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace tvx::testing {

void RemoveTreeAt(int dir, const std::string& name) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(dup(fd))) {
      while (dirent* entry = readdir(listing)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
      }
      closedir(listing);
    }
    for (const std::string& child : names) {
      // Each entry is first unlinked as a file; when that fails it is treated as a subdirectory
      // and removed recursively.
      if (unlinkat(fd, child.c_str(), 0) != 0) RemoveTreeAt(fd, child);
    }
    close(fd);
  }
  unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

}  // namespace tvx::testing
