/*
 * Keeps autostart in two places: a value in HKLM's Run key named after the executable's file name,
 * and the desktop's XDG autostart entry. Whether autostart is on is read from the registry value
 * alone. Enabling writes the registry value first and adds the XDG entry only after that succeeds.
 * Disabling does anything only when the value points at this program.
 */
#include "config/autostart.h"

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/xdg_autostart.h"

namespace tvx {

namespace {

std::string RunValueData(const Machine& machine, const std::string& program) {
  // The Windows view of the program's path plus " -Hide"; IsAutoStartEnabled later looks for that
  // path in the value.
  return machine.ToWindows(program) + " " + std::string(kHideSwitch);
}

}  // namespace

bool IsAutoStartEnabled(Machine& machine, const std::string& program) {
  std::string name = LastNativeName(program);
  std::optional<RegValue> value =
      machine.registry().GetValue(RegRoot::kLocalMachine, kRunKey, name);
  if (!value) return false;
  // A lower-case substring test, so data holding the path inside quotes or with extra switches
  // still matches.
  return LowerCase(value->AsText()).find(LowerCase(machine.ToWindows(program))) !=
         std::string::npos;
}

void SetAutoStart(Machine& machine, const std::string& program, bool on) {
  Registry& registry = machine.registry();
  std::string name = LastNativeName(program);
  if (on) {
    // Short-circuit: SetValue is not tried when the key is missing, so the key is never created.
    bool written = registry.KeyExists(RegRoot::kLocalMachine, kRunKey) &&
                   registry.SetValue(RegRoot::kLocalMachine, kRunKey,
                                     RegValue::MakeString(name, RunValueData(machine, program)));
    // Thrown before the XDG entry is written, so a failure leaves neither place changed.
    if (!written) throw Error("Failed to set data for '" + name + "'");
    WriteXdgAutostartEntry(program, {std::string(kHideSwitch)});
    return;
  }
  // A missing value, or one pointing at another copy, leaves both the value and the XDG entry in
  // place.
  if (!IsAutoStartEnabled(machine, program)) return;
  registry.DeleteValue(RegRoot::kLocalMachine, kRunKey, name);
  RemoveXdgAutostartEntry();
}

}  // namespace tvx
