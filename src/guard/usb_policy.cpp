#include "guard/usb_policy.h"

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "clean/removal.h"
#include "config/messages.h"
#include "config/password.h"
#include "config/tips.h"
#include "detect/drive_lists.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/usb_enforcement.h"

namespace tvx {
namespace {

std::optional<uint32_t> ReadPolicyDword(Machine& machine, std::string_view key,
                                        std::string_view name) {
  try {
    std::optional<RegValue> value = machine.registry().GetValue(RegRoot::kLocalMachine, key, name);
    return value ? value->AsDword() : std::nullopt;
  } catch (const Error&) {
    return std::nullopt;  // a store that cannot be read shows the policy as off
  }
}

void ShowInformation(Context& ctx, Msg message) {
  ctx.ui().ShowMessage({GetLangString(ctx, Msg::kTitle), GetLangString(ctx, message),
                        MsgIcon::kInformation, MsgButtons::kOk, MsgResult::kOk});
}

// Forbidding USB storage, or writing to it, on a system that starts from USB storage would keep
// it from starting again.
void RefuseWhenSystemOnUsb(const UsbEnforcement& enforcement, std::string_view what) {
  if (std::optional<SystemUsbMount> mount = enforcement.SystemOnUsb()) {
    throw Error("This system starts from USB storage (" + mount->mount_point + " is on " +
                mount->device + "); " + std::string(what) +
                " would keep it from starting again. Nothing was changed.");
  }
}

// Puts a setting in force and records it in the registry value, so that the value never shows a
// policy the system files do not carry: the files go first, and when the value cannot be written
// they are put back.
void SetPolicy(Machine& machine, std::string_view key_path, std::string_view name, uint32_t value,
               bool on, bool was_in_force, const std::function<void(bool)>& enforce) {
  const std::string failed = "Failed to set data for '" + std::string(name) + "'";
  Registry& registry = machine.registry();
  if (!registry.CanWrite(RegRoot::kLocalMachine)) throw Error(failed);
  try {
    enforce(on);
  } catch (const Error& e) {
    throw Error(failed + ": " + e.what());
  }
  bool written = false;
  try {
    std::optional<RegKey> key = registry.OpenKey(RegRoot::kLocalMachine, key_path, true);
    written = key && key->SetValue(RegValue::MakeDword(std::string(name), value));
  } catch (const Error&) {
    written = false;
  }
  if (!written) {
    try {
      enforce(was_in_force);
    } catch (const Error&) {
      // The value's failure is the one reported; the files stay as the last step left them.
    }
    throw Error(failed);
  }
}

}  // namespace

bool IsUSBStorageDisabled(Machine& machine) {
  return ReadPolicyDword(machine, kUsbStorKey, kUsbStorStart) == kUsbStorDisabled;
}

bool IsUSBWriteProtected(Machine& machine) {
  std::optional<uint32_t> value = ReadPolicyDword(machine, kStoragePolicyKey, kWriteProtect);
  return value && *value != 0;
}

void SetUSBStorageDisabled(Machine& machine, const UsbEnforcement& enforcement, bool on) {
  if (on) RefuseWhenSystemOnUsb(enforcement, "forbidding USB storage");
  SetPolicy(machine, kUsbStorKey, kUsbStorStart, on ? kUsbStorDisabled : kUsbStorOnDemand, on,
            enforcement.StorageForbidden(),
            [&](bool forbidden) { enforcement.SetStorageForbidden(forbidden); });
}

void SetUSBWriteProtect(Machine& machine, const UsbEnforcement& enforcement, bool on) {
  if (on) RefuseWhenSystemOnUsb(enforcement, "write-protecting USB storage");
  SetPolicy(machine, kStoragePolicyKey, kWriteProtect, on ? 1 : 0, on, enforcement.WriteProtected(),
            [&](bool protect) { enforcement.SetWriteProtected(protect); });
}

bool ApplyUsbPolicy(Context& ctx, const UsbEnforcement& enforcement,
                    std::optional<bool> storage_disabled, std::optional<bool> write_protect) {
  if (!CheckPassword(ctx)) return false;
  if (storage_disabled) SetUSBStorageDisabled(ctx.machine(), enforcement, *storage_disabled);
  if (write_protect) SetUSBWriteProtect(ctx.machine(), enforcement, *write_protect);
  ShowInformation(ctx, Msg::kSettingsSaved);
  return true;
}

TextList UnlockUSBDrives(Context& ctx, ProcessTable& table, const ProgramLauncher& launch) {
  const std::string letters = GetRemovableDrives(ctx.machine());
  if (letters.empty()) return {};
  TextList roots;
  for (char letter : letters) roots.push_back(std::string(1, letter) + ":\\");
  // The ejection runs on its own and retries while the processes below are being ended; whether
  // it could be started is not reported.
  launch({ctx.program_folder() + std::string(kEjectProgram), std::string(1, letters[0]) + ":"});
  return EndProcessesByCommandLine(ctx, table, roots);
}

bool UnlockWithConfirmation(Context& ctx, ProcessTable& table, const ProgramLauncher& launch,
                            TextList* ended) {
  if (ShowTip(ctx, kTipUnlockFlash, GetLangString(ctx, Msg::kUnlockTip)) != TipResult::kGoAhead)
    return false;
  TextList done = UnlockUSBDrives(ctx, table, launch);
  if (ended) *ended = std::move(done);
  ShowInformation(ctx, Msg::kUnlocked);
  return true;
}

}  // namespace tvx
