// `tvx presets`: applies the installer's one-time presets as the desktop program does at start.
#include <string>

#include "cli/commands/commands.h"
#include "config/autostart.h"
#include "guard/preinstall.h"
#include "platform/desktop_autorun.h"
#include "platform/usb_enforcement.h"

namespace tvx {

// Hands the machine, the program folder, the desktop program's path, the USB enforcement and a
// desktop autorun switch to ApplyPreInstallation, then prints one row per outcome it returns.
extern const char kPresetsUsage[] =
    "tvx presets\n"
    "Applies the values an installer left under HKLM\\Software\\PreInstallation, in this order:\n"
    "ShowNoticeDialogue, DefaultOperation, AutoStartup, ForbidUSBStorage, ForbidUSBStorageWrite,\n"
    "HideIcon, ImmunizeAutoplay (REG_DWORD each), then deletes the key so they act only once.\n"
    "Prints one line per value found: NAME<TAB>applied, or NAME<TAB>failed<TAB>REASON.\n"
    "Exit status 1 when a value could not be applied.";

int RunPresets(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args[0] + "'");
  // A local switch that lives only for the ApplyPreInstallation call.
  GnomeAutorunSwitch desktop;
  std::vector<PresetOutcome> outcomes = ApplyPreInstallation(
      env.machine(), env.program_folder(), env.program_folder() + std::string(kDesktopProgram),
      UsbEnforcement::ForMachine(env.machine()), desktop);
  // Starts at 0 and becomes 1 on the first failed outcome; every outcome is still printed, so
  // later failures stay visible.
  int status = 0;
  for (const PresetOutcome& outcome : outcomes) {
    if (outcome.applied) {
      env.Row({{"name", outcome.name}, {"result", "applied"}});
    } else {
      env.Row({{"name", outcome.name}, {"result", "failed"}, {"reason", outcome.error}});
      status = 1;
    }
  }
  return status;
}

}  // namespace tvx
