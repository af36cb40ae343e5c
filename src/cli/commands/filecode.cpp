// `tvx filecode`: the file codes the definitions are written in.
#include <string>

#include "cli/commands/commands.h"
#include "data/file_code.h"

namespace tvx {

extern const char kFilecodeUsage[] =
    "tvx filecode PATH... [--json]\n"
    "Prints PATH<TAB>CODE for each path (Windows-view or native, relative or absolute): the\n"
    "file's CRC-32 in the program's text form (upper-case hexadecimal, at least four digits,\n"
    "codes of eight digits from 0x01000000 up), 0000 for a file that cannot be read; links\n"
    "are not followed. A path that names no file is reported on stderr. Exit status 2 when a\n"
    "path named no file, else 0.";

int RunFilecode(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one path");
  bool missing = false;
  for (const std::string& path : args) {
    // Each path is first made absolute and then turned into a native path, so Windows-view and
    // relative arguments reach FileCode in the same form.
    const std::string code =
        FileCode(env.machine(), NativeFileArgument(env, AbsolutePathArgument(path)));
    // An empty code means the path named no file. An unreadable file comes back as "0000" instead
    // and is still printed. The remaining paths are still processed, and the missing ones only
    // change the final status to 2.
    if (code.empty()) {
      env.err << "tvx: " << DisplayText(path) << ": no such file\n";
      missing = true;
      continue;
    }
    env.Row({{"path", path}, {"code", code}});
  }
  return missing ? 2 : 0;
}

}  // namespace tvx
