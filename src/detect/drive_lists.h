// Which drives the scans, the immunisation and the repairs work on: the ready fixed and
// removable drives as drive-letter lists ("CDE"), and the listing of a drive root.
#pragma once

#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Machine;

// The ready fixed drives, upper-case letters in ascending order; "" when there is none.
std::string GetFixedDrives(const Machine& machine);
// The ready removable drives, drive A never among them.
std::string GetRemovableDrives(const Machine& machine);
// True when the drive (letter in any case) can be read now; a slot without a medium is not ready.
bool IsDriveReady(const Machine& machine, char letter);

// Appends folder + name for every entry of `folder` (not below it) whose name matches `mask`,
// whatever its attributes (hidden, system and read-only entries, folders and links alike), in
// directory order. "E:" and "E:\" give the same paths ("E:\name"). A folder that cannot be
// listed appends nothing.
void ListRootFiles(const Machine& machine, std::string_view folder, std::string_view mask,
                   TextList& list);

}  // namespace tvx
