// Starting with the user's session: the Run value of the machine's registry (what the program
// reads to tell whether autostart is on) and, beside it, the desktop's own autostart entry that
// really starts the program at log-in.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

class Machine;

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kHideSwitch = "-Hide";
// The desktop program's file name in the program folder.
inline constexpr std::string_view kDesktopProgram = "tornavex";

// True when HKLM's Run key holds a value named after the program's file name whose data contains
// the program's full path (Windows view), both compared in lower case. False when the key is
// missing or the value points elsewhere. `program` is the native path of the executable.
bool IsAutoStartEnabled(Machine& machine, const std::string& program);

// On: writes the Run value (full path + " -Hide") and the desktop's autostart entry. The Run key
// is never created; when it is missing or cannot be written, tvx::Error
// "Failed to set data for '<name>'" is raised and nothing is written. Off: only when
// IsAutoStartEnabled holds, deletes the value and the autostart entry; a value of another copy of
// the program is left in place.
void SetAutoStart(Machine& machine, const std::string& program, bool on);

}  // namespace tvx
