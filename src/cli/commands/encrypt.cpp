// `tvx encrypt`: writes a file in the layout of the program's encrypted data files.
#include <string>

#include "cli/commands/commands.h"
#include "data/encrypted_file.h"

namespace tvx {

extern const char kEncryptUsage[] =
    "tvx encrypt SOURCE TARGET [--key TEXT] [--mode 0|1|2]\n"
    "Encrypts SOURCE into TARGET as the program's data files are stored: the plaintext size as\n"
    "8 bytes (little-endian), then the plaintext zero-filled to 16-byte blocks, encrypted with\n"
    "AES in ECB mode. Mode 0, 1, 2 selects AES-128, -192, -256; the key is the key text in a\n"
    "zero-filled buffer of that length. Defaults: the program's own key and mode 0.";

// The --key and --mode options are removed from args and every other argument is left for the
// caller. Each option that is absent keeps the program's own data-file key or mode.
KeyOptions TakeKeyOptions(std::vector<std::string>& args) {
  KeyOptions options{std::string(kDataFileKey), kDataFileKeyMode};
  if (auto key = TakeOption(args, "--key")) options.key = *key;
  if (auto mode = TakeOption(args, "--mode")) {
    // Only the three exact strings pass, so the digit subtraction below always gives 0, 1 or 2.
    // For example, "2" gives '2' - '0' = 2. A value such as "02" is refused.
    if (*mode != "0" && *mode != "1" && *mode != "2") {
      throw UsageError("--mode must be 0, 1 or 2");
    }
    options.mode = (*mode)[0] - '0';
  }
  return options;
}

int RunEncrypt(CommandEnv& /*env*/, std::vector<std::string>& args) {
  KeyOptions options = TakeKeyOptions(args);
  // The options are taken first, so the two arguments left must be the source and the target in
  // that order.
  if (args.size() != 2) throw UsageError("needs a source and a target");
  EncryptFile(args[0], args[1], options.key, options.mode);
  return 0;
}

}  // namespace tvx
