// Path entries of the definitions: drive-rooted paths ("C:\WINDOWS\A.EXE") and paths that start
// with a folder macro ("%systemroot%\x.dll", "%disk%\autorun.inf"), expanded to Windows-view
// paths; and the special folders the macros name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Machine;

// Special-folder ids, with their Windows numbers.
inline constexpr int CSIDL_WINDOWS = 0x24;
inline constexpr int CSIDL_SYSTEM = 0x25;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;

// The folder in the Windows view with a trailing '\'; empty for another id.
std::string GetSpecialFolder(const Machine& machine, int folder_id);

// Root + `rest` ("E:\" + rest) for every ready fixed drive and every ready removable drive but
// A:, in letter order.
TextList ExpandDiskMacro(const Machine& machine, std::string_view rest);

// Each entry in order: a first component "%temp%", "%systemroot%" (the system folder),
// "%windir%", "%programfiles%" (any letter case) becomes that folder, followed by the rest of
// the entry unchanged; "%disk%" becomes one entry per drive of ExpandDiskMacro. An entry without
// a macro is kept when it holds ":\" and dropped otherwise. With `disk_root` ("E:\"), "%disk%"
// stands for that drive alone (the drive whose contents asked for the clean; an empty root
// drops such entries).
TextList ExpandPathMacros(const Machine& machine, const TextList& entries,
                          std::optional<std::string_view> disk_root = std::nullopt);

}  // namespace tvx
