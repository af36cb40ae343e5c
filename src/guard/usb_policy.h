// The machine-wide USB storage policy (storage forbidden, writing forbidden) kept in the
// registry as Windows keeps it and put in force through the system's own mechanism, and the
// unlock that frees the removable drives for removal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text_list.h"
#include "guard/immunize.h"

namespace tvx {

class Context;
class Machine;
class ProcessTable;
class UsbEnforcement;

// HKLM; Start 4 = USB storage forbidden, 3 = allowed (started on demand).
inline constexpr std::string_view kUsbStorKey = "SYSTEM\\CurrentControlSet\\Services\\USBSTOR";
inline constexpr std::string_view kUsbStorStart = "Start";
inline constexpr uint32_t kUsbStorDisabled = 4;
inline constexpr uint32_t kUsbStorOnDemand = 3;
// HKLM; WriteProtect non-zero = writing to USB storage forbidden.
inline constexpr std::string_view kStoragePolicyKey =
    "SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies";
inline constexpr std::string_view kWriteProtect = "WriteProtect";

inline constexpr std::string_view kEjectProgram = "Eject.exe";

// True when Start exists and is 4; false also when the store cannot be read.
bool IsUSBStorageDisabled(Machine& machine);
// True when WriteProtect exists and is not 0; false also when the store cannot be read.
bool IsUSBWriteProtected(Machine& machine);

// Writes Start (4 or 3) and puts the setting in force. Forbidding is refused with tvx::Error
// while the system itself starts from USB storage. When the system's files or the value cannot
// be written, tvx::Error "Failed to set data for 'Start'" is raised and both stay as they were.
void SetUSBStorageDisabled(Machine& machine, const UsbEnforcement& enforcement, bool on);
// The same for WriteProtect (1 or 0).
void SetUSBWriteProtect(Machine& machine, const UsbEnforcement& enforcement, bool on);

// The security panel's apply: the password gate, then the storage setting, then the write
// protection (a setting left out stays as it is), then the information box with message 12.
// False when access was refused; a failed setting raises tvx::Error and the settings after it
// are not changed.
bool ApplyUsbPolicy(Context& ctx, const UsbEnforcement& enforcement,
                    std::optional<bool> storage_disabled, std::optional<bool> write_protect);

// The unlock: the ejection program is started for the first ready removable drive (parameter
// "G:"), then every process whose command line holds one of those drives' roots is ended
// (critical ones spared). Returns the roots of the processes ended, one entry per process.
TextList UnlockUSBDrives(Context& ctx, ProcessTable& table, const ProgramLauncher& launch);
// The unlock command: the "UnLockFlash" tip with message 58 (cancel: nothing happens, false),
// UnlockUSBDrives, then the information box with message 59.
bool UnlockWithConfirmation(Context& ctx, ProcessTable& table, const ProgramLauncher& launch,
                            TextList* ended = nullptr);

}  // namespace tvx
