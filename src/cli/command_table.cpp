// Every verb of `tvx`, in the order `tvx help` lists them.
#include "cli/command.h"
#include "cli/commands/commands.h"

namespace tvx {

const std::vector<Command>& AllCommands() {
  static const std::vector<Command> kCommands = {
      // machine
      {"drives", "list the drives with their types, states and native folders", kDrivesUsage,
       RunDrives},
      {"attrib", "show or change the DOS attributes of files", kAttribUsage, RunAttrib},
      {"ps", "list the running processes with their image names and paths", kPsUsage, RunPs},
  };
  return kCommands;
}

}  // namespace tvx
