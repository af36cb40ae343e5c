// A file of the program's own beside its registry stores (the run history), checked before it is
// opened as the quarantine checks its store: nothing another user could have placed or swapped.
#pragma once

#include <string>

namespace tvx {

enum class OwnFileState {
  kMissing,  // not there yet; its folder is safe to create it in
  kOurs,     // a regular file of this user, reached without a link, with one name
  kUnsafe,   // a link, not a regular file, another user's, or in a folder others may write
};

struct OwnFileCheck {
  OwnFileState state = OwnFileState::kUnsafe;
  std::string problem;  // why it is unsafe
};

// Checks the folder of `native_path` (a folder, not a link, this user's or root's, writable by
// no one else) and the file. A file of ours that others may read or write is closed to them.
OwnFileCheck CheckOwnFile(const std::string& native_path);

// Renames `from` to `to` in the same folder, never replacing what stands there; false with errno.
bool SetAsideFile(const std::string& from, const std::string& to);

}  // namespace tvx
