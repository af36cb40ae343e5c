// `tvx decrypt`: reads a file in the layout of the program's encrypted data files.
#include <string>

#include "cli/commands/commands.h"
#include "data/encrypted_file.h"

namespace tvx {

extern const char kDecryptUsage[] =
    "tvx decrypt SOURCE TARGET [--key TEXT] [--mode 0|1|2]\n"
    "Decrypts a file written by 'tvx encrypt' (or shipped as one of the program's data files)\n"
    "into TARGET, cut or zero-extended to the size its header gives. TARGET is replaced whole or\n"
    "not at all. Defaults: the program's own key and mode 0.";

int RunDecrypt(CommandEnv& /*env*/, std::vector<std::string>& args) {
  KeyOptions options = TakeKeyOptions(args);
  if (args.size() != 2) throw UsageError("needs a source and a target");
  DecryptFile(args[0], args[1], options.key, options.mode);
  return 0;
}

}  // namespace tvx
