// `tvx filecode`: the file codes the definitions are written in.
#include <string>

#include "cli/commands/commands.h"
#include "data/file_code.h"

namespace tvx {

extern const char kFilecodeUsage[] =
    "tvx filecode PATH... [--json]\n"
    "Prints PATH<TAB>CODE for each path (Windows-view or native): the file's CRC-32 in the\n"
    "program's text form (upper-case hexadecimal, at least four digits, codes of eight digits\n"
    "from 0x01000000 up). The code is empty for a missing file and 0000 for one that cannot be\n"
    "read; links are not followed.";

int RunFilecode(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one path");
  for (const std::string& path : args) {
    env.Row({{"path", path}, {"code", FileCode(env.machine(), path)}});
  }
  return 0;
}

}  // namespace tvx
