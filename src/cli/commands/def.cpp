// `tvx def`: reads the prepared definition database.
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "data/definitions.h"

namespace tvx {

extern const char kDefUsage[] =
    "tvx def get SECTION [KEY [DEFAULT]] [--file NAME] | def keys SECTION | def names [--json]\n"
    "Reads the definition database as decrypted into the temporary folder (KERNEL.DLL); it does\n"
    "not decrypt it: run 'tvx prepare' first. A missing database reads as empty.\n"
    "  get    the value of KEY in SECTION, or DEFAULT (empty when not given); --file reads\n"
    "         another file of the program folder instead. Without KEY: the whole entry of a\n"
    "         section of the database (a virus: 'tvx def get HAMWEQ'), KEY<TAB>VALUE per key\n"
    "  keys   the key names of SECTION in file order, one per line\n"
    "  names  the virus names of the database (VirusName/Name), one per line";

int RunDef(CommandEnv& env, std::vector<std::string>& args) {
  // The option is taken out first, so --file may appear anywhere. Without it, reads go to the
  // definition database.
  std::string file = TakeOption(args, "--file").value_or(std::string(kDefinitionFile));
  if (args.empty()) throw UsageError("needs get, keys or names");
  const std::string action = args.front();
  if (action == "get") {
    // "get SECTION" prints each key of the section with its value, in the order ListDefinitionKeys
    // returns them.
    if (args.size() == 2) {
      // Only the database itself can be listed a whole section at a time.
      if (file != kDefinitionFile) {
        throw UsageError("a whole section is read from the database only");
      }
      for (const std::string& key : ListDefinitionKeys(env.context(), args[1])) {
        env.Row({{"key", key}, {"value", ReadDefinition(env.context(), args[1], key, "")}});
      }
      return 0;
    }
    if (args.size() != 3 && args.size() != 4) throw UsageError("get needs SECTION [KEY [DEFAULT]]");
    // With three arguments the default is empty, so a missing key prints an empty value.
    std::string fallback = args.size() == 4 ? args[3] : "";
    // Only this single-value form passes --file on, so a key can be read from another file of the
    // program folder.
    env.Row({{"value", ReadDefinition(env.context(), args[1], args[2], fallback, file)}});
    return 0;
  }
  if (action == "keys") {
    if (args.size() != 2) throw UsageError("keys needs SECTION");
    for (const std::string& key : ListDefinitionKeys(env.context(), args[1])) {
      env.Row({{"key", key}});
    }
    return 0;
  }
  if (action == "names") {
    // "names" takes no further argument; the first extra one is named in the error.
    if (args.size() != 1) throw UsageError("unexpected argument '" + args[1] + "'");
    for (const std::string& name :
         SplitList(ReadDefinition(env.context(), "VirusName", "Name", "None"))) {
      env.Row({{"name", name}});
    }
    return 0;
  }
  // Any other action is a usage error, even when it comes after a valid --file option.
  throw UsageError("unknown action '" + action + "'");
}

}  // namespace tvx
