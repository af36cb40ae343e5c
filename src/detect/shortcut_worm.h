// Shortcut worms on removable drives: a worm hides the owner's folders and files at the drive's
// root and puts a shortcut with the same name in their place, so that opening "the folder"
// starts the worm (a script or program on the drive, directly or through rundll32, wscript,
// cscript, mshta or cmd) and then, to look harmless, opens the real folder.
//
// A root shortcut is a finding when both hold:
//   - it starts a file that lies on the same drive: its target, or the script or library a
//     host program is given (relative names, "\..." and the drive's own letter all count);
//   - it stands in for something the worm hid: a hidden root entry carries the shortcut's name
//     (with or without the entry's extension); or the file it starts is hidden itself (or lies in
//     a hidden root folder) and either a root entry carries the shortcut's name (one unhidden
//     since, by a repair) or the root holds a hidden folder (the worms that move everything into
//     one hidden folder and leave a single shortcut named like the drive).
// The file it starts is never the hidden entry itself: the owner's own program behind a
// shortcut of the same name is theirs, and such a shortcut is no finding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"
#include "detect/suspect_file.h"

namespace tvx {

class Machine;

// The finding name of a worm's shortcut and of what it starts.
inline constexpr char kShortcutWormName[] = "Tvx.Heur.ShortcutWorm";

struct ShortcutWorm {
  std::string shortcut;  // the root shortcut, as root + name
  TextList launched;     // the files on the drive it starts, as root + relative path
  std::string imitated;  // the root entry it stands in for; empty for a drive-named one

  bool operator==(const ShortcutWorm&) const = default;
};

// The shortcut worms in the root of `root` (a drive root such as "E:\", or its native folder).
// Shortcuts that cannot be read, links and files of other kinds are passed over; nothing is
// changed on the drive.
std::vector<ShortcutWorm> FindShortcutWorms(const Machine& machine, std::string_view root);

// The findings of FindShortcutWorms as file threats (each shortcut, then what it starts, each
// file once), named kShortcutWormName; empty unless `root` is a removable drive.
std::vector<FileThreat> ShortcutWormThreats(const Machine& machine, std::string_view root);

}  // namespace tvx
