// `tvx autostart`: shows or switches the desktop program's start with the user's session.
#include "config/autostart.h"

#include <string>

#include "cli/commands/commands.h"

namespace tvx {

extern const char kAutostartUsage[] =
    "tvx autostart [on|off]\n"
    "Without an argument prints 'on' or 'off': whether HKLM's Run key holds the value 'tornavex'\n"
    "naming this program folder's tornavex. 'on' writes that value (the path followed by\n"
    "' -Hide') and the desktop's autostart entry $XDG_CONFIG_HOME/autostart/tornavex.desktop;\n"
    "'off' removes both, but only when they are this copy's. Writing HKLM needs the rights of\n"
    "the machine's registry store (root): without them 'on' fails and changes nothing.";

// Takes at most one argument. The same program path is used for switching and for checking, so the
// check looks for exactly the entry this run writes.
int RunAutostart(CommandEnv& env, std::vector<std::string>& args) {
  if (args.size() > 1) throw UsageError("unexpected argument '" + args[1] + "'");
  std::string program = env.program_folder() + std::string(kDesktopProgram);
  if (!args.empty()) {
    if (args[0] != "on" && args[0] != "off") throw UsageError("expects 'on' or 'off'");
    SetAutoStart(env.machine(), program, args[0] == "on");
  }
  // The state is read back after any switch, so the output shows what was stored rather than what
  // was asked for.
  env.Row({{"autostart", IsAutoStartEnabled(env.machine(), program) ? "on" : "off"}});
  return 0;
}

}  // namespace tvx
