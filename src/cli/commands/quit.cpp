// `tvx quit`: asks the running desktop program to end.
#include <string>

#include "cli/commands/commands.h"
#include "platform/control_socket.h"

namespace tvx {

// Sends one end request with an empty payload to this machine's control socket path and returns 0.
extern const char kQuitUsage[] =
    "tvx quit\n"
    "Sends the end request to this user's desktop program over its local socket; the program\n"
    "ends at once, without asking for the access password (a running scan is stopped first).\n"
    "Exit status 2 when the desktop program is not running.";

int RunQuit(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args[0] + "'");
  // The message kind alone says what is asked, so the text is empty.
  SendControlMessage(ControlSocketPath(env.machine()), ControlKind::kEndRequest, "");
  return 0;
}

}  // namespace tvx
