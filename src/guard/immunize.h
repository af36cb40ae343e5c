// Immunising drives against autorun malware: switching AutoRun off (the Explorer policy value and
// the desktop's own switch), and the hidden "Autorun.inf" folder on drive roots that keeps a file
// of that name from being created there; and undoing both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class Context;
class DesktopAutorunSwitch;
class JobControl;
class Machine;

inline constexpr std::string_view kExplorerPolicyKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\";
inline constexpr std::string_view kNoDriveTypeAutoRun = "NoDriveTypeAutoRun";
inline constexpr uint32_t kAutoRunOffAllDrives = 255;  // every drive-type bit
inline constexpr uint32_t kAutoRunRestored = 145;      // 0x91, the value written back

inline constexpr std::string_view kImmunityFolder = "Autorun.inf";
inline constexpr std::string_view kImmunityReadme = "说明.txt";
// Windows cannot open or delete a folder whose name ends in dots through its ordinary paths.
inline constexpr std::string_view kImmunitySubfolder = "免疫目录...";
// The desktop offers to run a regular file of this name after mounting a drive; a folder in its
// place keeps one from being written there.
inline constexpr std::string_view kAutostartBlocker = "autorun.sh";

// Writes NoDriveTypeAutoRun = 255 in the user's Explorer policy key (nothing when the key is
// missing or cannot be written) and switches the desktop's autorun off where it has a switch.
void DisableAutoRun(Machine& machine, DesktopAutorunSwitch& desktop);
// Writes 145 and switches the desktop's autorun back on.
void RestoreAutoRun(Machine& machine, DesktopAutorunSwitch& desktop);

// What immunising one root found or did.
enum class RootImmunity {
  kCreated,         // the immunity folder was made
  kAlreadyPresent,  // a folder "Autorun.inf" was there already and was left as it is
  kAutorunFile,     // an "Autorun.inf" that is no folder (a file, a link) is there: stopped
  kFailed,          // the folder could not be made (write-protected, full, no medium)
};
struct RootOutcome {
  std::string root;  // "E:\"
  RootImmunity state = RootImmunity::kFailed;
};

// The roots of a selection: one root when it holds ":\", else one root per character (a
// drive-letter list such as "CDE"), in order.
std::vector<std::string> SelectionRoots(std::string_view selection);
// Immunises the roots of a selection in order, stopping after the first root that holds an
// Autorun.inf that is no folder; the roots after it are not visited. With a job, each root is
// reported as progress (done and total in roots) and the job's stop ends the run before the
// next root.
std::vector<RootOutcome> ImmunizeRoots(Machine& machine, std::string_view selection,
                                       JobControl* job = nullptr);
// True when every visited root now carries an Autorun.inf folder (an empty selection too).
bool ImmunizeDrives(Machine& machine, std::string_view selection);

// Makes root + "Autorun.inf" with the readme and the dotted sub-folder inside, hidden. True when
// the folder and its sub-folder are in place afterwards.
bool CreateImmunityFolder(Machine& machine, std::string_view root);
// Makes root + "autorun.sh" a hidden folder unless an entry of that name is there; true when a
// folder of that name is there afterwards. CreateImmunityFolder makes it too, where the drive
// allows.
bool CreateAutostartBlocker(Machine& machine, std::string_view root);
// Creates or replaces the readme in `folder` (ending with '\'); false when it cannot be written.
bool WriteImmunityReadme(Machine& machine, std::string_view folder);
// The readme's bytes: two lines with CR LF, in the system's ANSI code page (GBK for the
// Chinese systems of code page 936; elsewhere UTF-8 with a byte-order mark, since the
// other code pages cannot hold the text).
std::string ImmunityReadmeBytes(uint16_t language_id);

// The immunisation page: which drives the start command immunises.
enum class DriveChoice { kNone, kFixed, kRemovable, kChosen };
struct ImmunizeRequest {
  bool disable_autorun = true;  // "switch off AutoRun"
  bool immunize_drives = true;  // "immunise disks"
  DriveChoice drives = DriveChoice::kNone;
  std::string chosen;  // kChosen: a root ("E:\") or a drive-letter list
};
struct ImmunizeResult {
  bool outcome = false;
  std::vector<RootOutcome> roots;
};
// The start command as one job (JobPhase kImmunize): AutoRun off when asked, the chosen drives
// immunised, and the information box that immunisation finished (outcome true) or did not. No
// drives chosen, or a stop before every root was visited, is outcome false.
ImmunizeResult RunImmunization(Context& ctx, DesktopAutorunSwitch& desktop,
                               const ImmunizeRequest& request, JobControl& job);

// Starts a program without waiting for it; false when it could not be started.
using ProgramLauncher = std::function<bool(const std::vector<std::string>&)>;

// The command that removes one drive's immunity folder in a process of its own: the program
// folder's `tvx unimmunize --drive E:`.
std::vector<std::string> ImmunityRemovalCommand(const std::string& program_folder, char letter);
// Removes the folder "autorun.inf" at the root of the drive with everything in it; links inside
// are removed themselves, never followed, and an autorun.inf that is no folder is left alone.
// The empty "autorun.sh" folder goes too. True when the autorun.inf folder was there and is gone.
bool RemoveImmunityFolder(Machine& machine, char letter);
// The cancel command: AutoRun restored, one removal started without waiting on every ready fixed
// and removable drive, then the information box with message 11 at once. Returns the letters
// whose removal was started.
std::string RemoveImmunity(Context& ctx, DesktopAutorunSwitch& desktop,
                           const ProgramLauncher& launch);

}  // namespace tvx
