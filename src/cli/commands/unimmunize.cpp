// `tvx unimmunize`: AutoRun back on and the immunity folders removed from the local drives.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "guard/immunize.h"
#include "platform/desktop_autorun.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/spawn.h"

namespace tvx {

extern const char kUnimmunizeUsage[] =
    "tvx unimmunize [--drive X:] [--json]\n"
    "Writes NoDriveTypeAutoRun = 145 back (and switches GNOME's autorun of inserted media back\n"
    "on), then removes the folder autorun.inf with everything in it from the root of every\n"
    "ready fixed and removable drive, also one this program did not make. Each removal runs in\n"
    "a process of its own, started without waiting (tvx unimmunize --drive X:); prints\n"
    "X:<TAB>started for each. An autorun.inf that is a file is left alone; links inside the\n"
    "folder are removed themselves, never followed.\n"
    "--drive X:   removes the immunity folder of that drive only, waiting for it, and leaves\n"
    "             AutoRun as it is. Exit status 1 when a folder autorun.inf is still there.";

int RunUnimmunize(CommandEnv& env, std::vector<std::string>& args) {
  // --drive is taken out first, and any argument left over is refused.
  std::optional<std::string> drive = TakeOption(args, "--drive");
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  if (drive) {
    // An argument that does not parse as a drive letter is a usage error.
    std::optional<char> parsed = DriveLetterArgument(*drive);
    if (!parsed) throw UsageError("'" + *drive + "' is not a drive letter (as E:)");
    const char letter = *parsed;
    Machine& machine = env.machine();
    // A letter the machine does not know is an error raised before anything is removed.
    if (!machine.Drive(letter)) throw Error(NoDriveMessage(letter));
    RemoveImmunityFolder(machine, letter);
    // Success is judged by checking afterward whether a folder autorun.inf remains at the drive
    // root, not by the result of RemoveImmunityFolder.
    bool remains = DirectoryExists(machine, std::string(1, letter) + ":\\autorun.inf");
    return remains ? 1 : 0;
  }
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  GnomeAutorunSwitch desktop;
  // RemoveImmunity returns one char per drive whose removal it started. For example, "CE" prints
  // rows for C: and E:. LaunchDetached is passed as the way each removal is started.
  std::string started = RemoveImmunity(ctx, desktop, LaunchDetached);
  for (char letter : started) {
    env.Row({{"drive", std::string(1, letter) + ":"}, {"removal", "started"}});
  }
  // Exits 0 here in every case, since the started removals are not waited for.
  return 0;
}

}  // namespace tvx
