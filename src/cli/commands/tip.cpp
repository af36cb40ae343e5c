// `tvx tip`: whether a confirmation tip is shown, and switching it on or off.
#include <string>

#include "base/ascii.h"
#include "cli/commands/commands.h"
#include "config/tips.h"

namespace tvx {

extern const char kTipUsage[] =
    "tvx tip ID [on|off] [--json]\n"
    "Shows whether the confirmation tip ID (UnLockFlash or CloseExplorer) appears: 'on', or\n"
    "'off' once the user chose not to see it again. With on or off, stores that first (section\n"
    "\"ShowDiag\" of UserSettings.ini).";

int RunTip(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no tip id given");
  if (args.size() > 2) throw UsageError("unexpected argument '" + args[2] + "'");
  const std::string& id = args[0];
  // Only the tips the program shows: any other id would be stored and never read.
  if (!EqualsNoCase(id, kTipUnlockFlash) && !EqualsNoCase(id, kTipCloseExplorer)) {
    throw UsageError("'" + id + "' is not a tip id (UnLockFlash, CloseExplorer)");
  }
  if (args.size() == 2) {
    if (args[1] != "on" && args[1] != "off")
      throw UsageError("say 'on' or 'off', not '" + args[1] + "'");
    SetTipEnabled(env.program_folder(), id, args[1] == "on");
  }
  env.Row({{"tip", id}, {"state", TipEnabled(env.program_folder(), id) ? "on" : "off"}});
  return 0;
}

}  // namespace tvx
