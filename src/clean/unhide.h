// Unhiding what a worm hid: files and folders get the plain attribute word again (hidden, system,
// read-only and archive cleared), folders with everything below them. Links are never followed,
// other mounted file systems never entered, and nothing outside the folder given is changed.
#pragma once

#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Machine;

// Folders are not followed deeper than this below the folder given.
inline constexpr int kMaxUnhideDepth = 256;

// Each entry in order (Windows view or native path): a folder gets the plain attributes itself
// (unless it is a drive root) and UnhideTree with "*.*"; anything else gets the plain attributes.
// Returns the files whose attributes were set.
TextList UnhideEntries(const Machine& machine, const TextList& entries);

// Every entry of `folder` whose name matches `mask` gets the plain attributes; then the same is
// done in each sub-folder that is not still hidden or system. The folder itself and its parent
// are left alone.
void UnhideTree(const Machine& machine, std::string_view folder, std::string_view mask);

}  // namespace tvx
