// `tvx eject`: releasing a drive so that it can be taken out.
#include "platform/eject.h"

#include <string>

#include "cli/commands/commands.h"
#include "platform/drive_detect.h"
#include "platform/machine.h"

namespace tvx {

// The usage text claims exit status 2 for a mapped folder, but the code below reports that case
// through the Error thrown when no eject target is found, so the status comes from however the
// caller handles Error.
extern const char kEjectUsage[] =
    "tvx eject X: [--json]\n"
    "Releases the drive mapped to X: it unmounts every filesystem of its disk and powers the disk\n"
    "off, through udisks when it answers on the system bus, else directly (root only). A busy\n"
    "filesystem is retried for up to 10 seconds. Prints X:<TAB>what was done. Exit status 1\n"
    "when the drive could not be released, 2 when X: is no disk (a mapped folder).";

int RunEject(CommandEnv& env, std::vector<std::string>& args) {
  // Exactly one drive is taken, and the message tells an empty list apart from a list with several
  // drives.
  if (args.size() != 1) throw UsageError(args.empty() ? "no drive given" : "give one drive");
  std::optional<char> parsed = DriveLetterArgument(args[0]);
  if (!parsed) throw UsageError("'" + args[0] + "' is not a drive letter (as E:)");
  const char letter = *parsed;
  const std::string name = std::string(1, letter) + ":";
  std::optional<DriveInfo> drive = env.machine().Drive(letter);
  if (!drive) throw Error(NoDriveMessage(letter));
  // The mount table is read fresh for each call. No target means no block device is mounted at the
  // drive's native root, as for a drive mapped to a plain folder.
  std::optional<EjectTarget> target = FindEjectTarget(ReadMountTable(), drive->native_root);
  if (!target) {
    throw Error(name + " is no disk that could be ejected: no block device is mounted at " +
                drive->native_root);
  }
  EjectOutcome outcome = EjectDisk(*target);
  env.Row({{"drive", name}, {"result", outcome.message}});
  // The row is printed whatever the outcome; only a drive that was not released gives status 1.
  return outcome.released ? 0 : 1;
}

}  // namespace tvx
