// The installer's one-time presets under HKLM "Software\PreInstallation": applied at start in the
// order of the table, then the key is deleted so that they act only once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class DesktopAutorunSwitch;
class Machine;
class UsbEnforcement;

inline constexpr std::string_view kPreInstallationKey = "Software\\PreInstallation";

// What happened to one preset value that was present.
struct PresetOutcome {
  std::string name;  // the value's name as the table spells it
  bool applied = false;
  std::string error;  // why not: a value that is no REG_DWORD, or the failure's text
};

// Applies the presets found (each preset's failure is recorded and the next one goes on), then
// deletes the key (a deletion the store refuses is silent). Empty when the key does not exist.
// `program` is the native path of the desktop program (for the autostart preset).
std::vector<PresetOutcome> ApplyPreInstallation(Machine& machine, const std::string& program_folder,
                                                const std::string& program,
                                                const UsbEnforcement& enforcement,
                                                DesktopAutorunSwitch& desktop);

}  // namespace tvx
