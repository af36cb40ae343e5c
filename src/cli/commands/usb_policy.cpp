// `tvx usb-policy`: showing and setting the machine's USB storage policy.
#include "guard/usb_policy.h"

#include <iostream>
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "config/password.h"
#include "platform/machine.h"
#include "platform/usb_enforcement.h"

namespace tvx {

extern const char kUsbPolicyUsage[] =
    "tvx usb-policy [--storage on|off] [--write-protect on|off] [--password-stdin] [--json]\n"
    "Without options prints the policy: storage<TAB>allowed|forbidden and\n"
    "write-protect<TAB>on|off, each followed by whether the system's files carry it\n"
    "(in-force or not-in-force).\n"
    "--storage on        forbids every USB storage device: the registry value USBSTOR Start = 4,\n"
    "                    a modprobe file that keeps usb-storage and uas from loading and a udev\n"
    "                    rule that refuses USB mass-storage interfaces; off allows them again.\n"
    "--write-protect on  makes every USB disk read-only as it is attached (StorageDevicePolicies\n"
    "                    WriteProtect = 1 and a udev rule); off writes 0 and removes the rule.\n"
    "Drives already attached keep working until they are attached again. Changing the policy\n"
    "asks for the access password when one is set (exit status 1 when refused) and needs\n"
    "write access to the machine's registry store and to the modprobe and udev folders of the\n"
    "host file ([Policy]). Either setting is refused while the system itself starts from USB\n"
    "storage.\n"
    "--password-stdin    takes the access password from the first line of standard input\n"
    "                    instead of asking for it (for a program that asked its user, such as\n"
    "                    the desktop program running this verb through pkexec).";

namespace {

// Removes the option and its value from args. When the option is absent it returns nullopt, so the
// setting stays as it is: "--storage off" gives false, and "--storage maybe" throws UsageError.
std::optional<bool> OnOff(std::vector<std::string>& args, std::string_view option) {
  std::optional<std::string> value = TakeOption(args, option);
  if (!value) return std::nullopt;
  if (*value != "on" && *value != "off") {
    throw UsageError(std::string(option) + " takes on or off, not '" + *value + "'");
  }
  return *value == "on";
}

}  // namespace

// Every option is taken out before the leftover check. Language strings and the password are
// touched only when a setting is to change, and the policy is printed in every case that does not
// fail.
int RunUsbPolicy(CommandEnv& env, std::vector<std::string>& args) {
  std::optional<bool> storage = OnOff(args, "--storage");
  std::optional<bool> write_protect = OnOff(args, "--write-protect");
  const bool password_stdin = TakeFlag(args, "--password-stdin");
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  Machine& machine = env.machine();
  // Built before any change, because both ways of changing the policy and the final report use it.
  UsbEnforcement enforcement = UsbEnforcement::ForMachine(machine);
  if (storage || write_protect) {
    Context& ctx = env.context();
    LoadLanguageStrings(ctx);
    if (password_stdin) {
      // The caller asked its user and showed the outcome itself; the password is checked here
      // again, since this is the process that changes the policy.
      std::string entered;
      // Only the first line of standard input is read; when no password is set, the line is
      // ignored and the change goes ahead.
      std::getline(std::cin, entered);
      if (IsPasswordSet(machine) && !PasswordMatches(machine, entered)) {
        env.err << "tvx: the access password is wrong; nothing was changed\n";
        return 1;
      }
      if (storage) SetUSBStorageDisabled(machine, enforcement, *storage);
      if (write_protect) SetUSBWriteProtect(machine, enforcement, *write_protect);
    } else if (!ApplyUsbPolicy(ctx, enforcement, storage, write_protect)) {
      return 1;
    }
  }
  // Read back after any change, so the report shows what the machine now stores.
  bool storage_off = IsUSBStorageDisabled(machine);
  bool protect = IsUSBWriteProtected(machine);
  // "in-force" means the system files agree with the stored value: if storage is stored as
  // forbidden but StorageForbidden() is false, the row says not-in-force.
  auto in_force = [](bool carried) { return carried ? "in-force" : "not-in-force"; };
  env.Row({{"setting", "storage"},
           {"state", storage_off ? "forbidden" : "allowed"},
           {"system", in_force(enforcement.StorageForbidden() == storage_off)}});
  env.Row({{"setting", "write-protect"},
           {"state", protect ? "on" : "off"},
           {"system", in_force(enforcement.WriteProtected() == protect)}});
  return 0;
}

}  // namespace tvx
