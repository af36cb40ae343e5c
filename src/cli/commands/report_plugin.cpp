// `tvx report-plugin`: tells the desktop program that a plug-in installation was intercepted.
#include <string>

#include "cli/commands/commands.h"
#include "guard/plugin_report.h"

namespace tvx {

// This is the help text for the command.
extern const char kReportPluginUsage[] =
    "tvx report-plugin NAME\n"
    "Sends a plug-in report naming NAME to the desktop program of this user, through its local\n"
    "socket ($XDG_RUNTIME_DIR/tornavex/control.sock, else in the program's private temporary\n"
    "folder). While the option BlockPlugInstall is on, the desktop program shows the pop-up\n"
    "\"截获插件  NAME\"; reports from other users are ignored. A NAME over 64 KiB is refused.\n"
    "Exit status 2 when the desktop program is not running.";

// Only the number of arguments is checked here. The name goes to SendPluginReport unchanged, and 0
// is returned once that call comes back.
int RunReportPlugin(CommandEnv& env, std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("needs exactly one plug-in name");
  SendPluginReport(env.machine(), args.front());
  return 0;
}

}  // namespace tvx
