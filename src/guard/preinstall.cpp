/*
 * Reads each named value under the preset key in HKLM, takes it as a 32-bit number and hands it to
 * the matching setter, recording one outcome for each value found. The table of names and lambdas
 * fixes both the order of application and which setter each value reaches. Every lambda captures
 * the function's arguments by reference and is used only within this call. Afterwards the key is
 * deleted, whatever the outcomes were.
 */
#include "guard/preinstall.h"

#include <functional>
#include <optional>

#include "base/error.h"
#include "config/autostart.h"
#include "config/settings.h"
#include "guard/immunize.h"
#include "guard/usb_policy.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace tvx {

namespace {

// One row of the table: a registry value name and the action that takes its number.
struct Preset {
  std::string_view name;
  std::function<void(uint32_t)> apply;
};

}  // namespace

std::vector<PresetOutcome> ApplyPreInstallation(Machine& machine, const std::string& program_folder,
                                                const std::string& program,
                                                const UsbEnforcement& enforcement,
                                                DesktopAutorunSwitch& desktop) {
  std::vector<PresetOutcome> outcomes;
  Registry& registry = machine.registry();
  if (!registry.KeyExists(RegRoot::kLocalMachine, kPreInstallationKey)) return outcomes;

  const Preset presets[] = {
      {"ShowNoticeDialogue",
       [&](uint32_t v) { WriteSetting(program_folder, kNeedShowSelDiag, v != 0); }},
      {"DefaultOperation",
       [&](uint32_t v) { WriteSetting(program_folder, kUserChoice, static_cast<int>(v)); }},
      {"AutoStartup", [&](uint32_t v) { SetAutoStart(machine, program, v != 0); }},
      {"ForbidUSBStorage",
       [&](uint32_t v) { SetUSBStorageDisabled(machine, enforcement, v != 0); }},
      {"ForbidUSBStorageWrite",
       [&](uint32_t v) { SetUSBWriteProtect(machine, enforcement, v != 0); }},
      {"HideIcon", [&](uint32_t v) { WriteSetting(program_folder, kHideIcon, v != 0); }},
      {"ImmunizeAutoplay",
       [&](uint32_t v) {
         // Zero does nothing here: this preset can only switch AutoRun off, never restore it.
         if (v != 0) DisableAutoRun(machine, desktop);
       }},
  };
  for (const Preset& preset : presets) {
    std::optional<RegValue> value =
        registry.GetValue(RegRoot::kLocalMachine, kPreInstallationKey, preset.name);
    // An absent value produces no outcome entry at all.
    if (!value) continue;
    PresetOutcome outcome{std::string(preset.name)};
    std::optional<uint32_t> number = value->AsDword();
    // A value of another type is recorded as an error, and its setter is not called.
    if (!number) {
      outcome.error = "not a REG_DWORD value";
    } else {
      try {
        preset.apply(*number);
        outcome.applied = true;
      } catch (const Error& error) {
        // One preset the system refuses (no rights for the USB policy, a read-only settings
        // file) must not keep the others or the start-up from going on.
        outcome.error = error.what();
      }
    }
    outcomes.push_back(std::move(outcome));
  }
  try {
    // The key is deleted even when some presets failed, so a failed preset is not retried at the
    // next start.
    registry.DeleteKey(RegRoot::kLocalMachine, kPreInstallationKey);
  } catch (const Error&) {
    // Without the rights to delete it the presets come again next time, as on Windows.
  }
  return outcomes;
}

}  // namespace tvx
