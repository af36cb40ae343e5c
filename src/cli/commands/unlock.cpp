// `tvx unlock`: freeing the removable drives that programs hold, so they can be taken out.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "config/password.h"
#include "guard/usb_policy.h"
#include "platform/process.h"
#include "platform/spawn.h"

namespace tvx {

extern const char kUnlockUsage[] =
    "tvx unlock [--json]\n"
    "Starts Eject.exe of the program folder for the first ready removable drive (it unmounts\n"
    "and powers off that drive, retrying for 10 seconds while it is busy), then ends every\n"
    "process whose command line names a path on a ready removable drive (the system's own\n"
    "processes and tvx itself are spared). Asks for the access password when one is set, and\n"
    "confirms through the UnLockFlash tip first (without a terminal the tip is cancelled; see\n"
    "tvx tip UnLockFlash off). Prints ROOT<TAB>ended for each process ended. Exit status 1 when\n"
    "access was refused or the tip cancelled.";

// Any argument still left here is a usage error, so --json must already have been taken out of
// args by the caller.
int RunUnlock(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  // A refused password ends the verb with status 1 before any process table is built, so no
  // process is ended.
  if (!CheckPassword(ctx)) return 1;
  SystemProcessTable table(ctx.machine());
  TextList ended;
  // A false return gives status 1 and prints no rows; otherwise each root left in ended becomes
  // one row, "ended".
  if (!UnlockWithConfirmation(ctx, table, LaunchDetached, &ended)) return 1;
  for (const std::string& root : ended) env.Row({{"root", root}, {"process", "ended"}});
  return 0;
}

}  // namespace tvx
