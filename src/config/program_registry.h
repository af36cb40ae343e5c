// The registry values the program keeps about itself under "Software\Brimhollow\": the
// first-run marker (FirstRun, NonFirst) and the published location (MainPath, Handle).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

class Context;
class Machine;

// The key of the program's values, under HKCU and HKLM ("Software\\Brimhollow\\" to Windows).
inline constexpr std::string_view kProgramKey = "Software\\Brimhollow";

// True when HKCU\Software\Brimhollow\ holds FirstRun (any type, written by an installer) and not
// NonFirst. The key is created when missing; a user store that cannot be written reads as no
// first run.
bool IsFirstRunPending(Machine& machine);
// Writes NonFirst = "None" there.
void MarkFirstRunDone(Machine& machine);

// Writes MainPath (the program folder in the Windows view, with a trailing separator) and Handle
// (the main window's handle) under HKCU and HKLM. A hive that cannot be written is skipped: the
// values only help other programs find this one.
void PublishInstallInfo(Machine& machine, const std::string& program_folder,
                        uint32_t window_handle);
void PublishInstallInfo(Context& ctx, uint32_t window_handle);

// The program folder as MainPath shows it: the Windows view with a trailing '\' (a folder off
// every drive keeps its native form with a trailing '/').
std::string MainPathValue(const Machine& machine, const std::string& program_folder);

}  // namespace tvx
