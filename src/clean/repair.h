// The system repair items: undoing debugger hijacks of programs, folders hidden on removable
// drives, root shortcuts that start scripts, a rewritten hosts file and registry damage, as a
// virus definition's SystemRepair list or the repair page names them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"

namespace tvx {

class CleanRun;
class Context;
class Machine;
class Registry;
class RegistryChangeLog;

// One thing a repair did or could not do.
struct RepairStep {
  // "deleted-key", "unhidden", "deleted", "imported", "reset", "applied", "not-found", "failed"
  std::string action;
  std::string target;  // a registry key, a path, a file name or a registry-script line
  std::string note;    // what the user may want to know beside it (a reason, a count)
};

// The registry key whose subkeys attach a debugger to a program name.
inline constexpr std::string_view kImageFileExecutionOptions =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
// What the hosts file holds after a reset (27 bytes).
inline constexpr std::string_view kDefaultHostsContent = "127.0.0.1       localhost\r\n";

// Runs one repair item; several of these tests may fire for one item:
//   "repairavsoft" (any case)     RemoveDebuggerHijacks
//   "unhidefolder" (any case)     UnhideRemovableFolders
//   "repairvbserrors" (any case)  RemoveScriptShortcuts
//   a registry file (IsRepFileItem)  ImportRepFile; else "repairhostfile" (any case)
//                                 ResetHostsFile; else the item runs as a registry script
//                                 (lines joined by '$'), which the three keywords pass unchanged.
// A registry-script line that fails raises tvx::Error (the lines before it stay applied).
// Registry changes are journaled and deleted shortcuts kept in the quarantine of `run` (of a run
// of its own when none is given).
// Which rule tells a registry file item: a definition's SystemRepair list (and `tvx repair`)
// or the repair page, whose items are imported only when they end in ".rep" exactly as written.
enum class RepItemRule { kSystemRepair, kRepairPage };

std::vector<RepairStep> RunRepairItem(Context& context, std::string_view item,
                                      CleanRun* run = nullptr,
                                      RepItemRule rule = RepItemRule::kSystemRepair);

// True for an item that names a registry file of the program folder. kSystemRepair: it holds
// ".rep", or it ends in ".rep" in any letter case and holds no ',' or '$' (the upper-cased form a
// definition's SystemRepair list gives; no registry-script line looks like that). kRepairPage: it
// ends in ".rep" as written.
bool IsRepFileItem(std::string_view item, RepItemRule rule = RepItemRule::kSystemRepair);

// Deletes every subkey of HKLM Image File Execution Options that holds a "Debugger" value,
// whatever it names. When the machine store cannot be written, each hijack is reported as failed.
std::vector<RepairStep> RemoveDebuggerHijacks(Registry& registry, RegistryChangeLog* log = nullptr);

// Unhides the folders at the root of every ready removable drive with their whole trees; files
// lying in a root are left as they are.
std::vector<RepairStep> UnhideRemovableFolders(const Machine& machine);

// Deletes the "*.lnk" files at the roots of the ready removable and fixed drives whose target
// ends in ".vbs" or ".vbe" (any case). The scripts stay; a read-only or damaged shortcut stays.
// Each shortcut is kept in the quarantine of `run` before it goes.
std::vector<RepairStep> RemoveScriptShortcuts(const Machine& machine, CleanRun* run = nullptr);

// Imports the registry file `name` of the program folder (native, trailing '/') as a silent
// regedit does: what can be imported is, broken lines are skipped and counted. The name is found
// exactly, else in any letter case; a name with a folder part is refused. The import never ends
// the caller's work: a missing file or a failed import is reported as a step.
// What it changes is told to `log` first.
RepairStep ImportRepFile(Machine& machine, const std::string& program_folder, std::string_view name,
                         RegistryChangeLog* log = nullptr);

// The hosts file of the Windows view: the system folder + "drivers\etc\Hosts".
std::string HostsFilePath(const Machine& machine);
// Rewrites an existing hosts file to kDefaultHostsContent; a missing one is not created. Raises
// tvx::Error when the file cannot be written.
std::vector<RepairStep> ResetHostsFile(const Machine& machine);

// Counts the folders in `folder` (not links to folders, not mount points) and, when `list` is
// given, appends folder + '\' + name for each.
int ListSubfolders(const Machine& machine, std::string_view folder, TextList* list);

// The entries of the repair page: the keys of section "RegRepair" of the definition database in
// file order, each with its item (a missing value reads as "1").
struct RepairEntry {
  std::string caption;
  std::string item;
};
std::vector<RepairEntry> ListRepairEntries(const Context& context);

}  // namespace tvx
