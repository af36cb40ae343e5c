// `tvx prepare`: decrypts the program folder's data files into the temporary folder.
#include <string>

#include "cli/commands/commands.h"
#include "data/definition_files.h"

namespace tvx {

// Runs the same decryption the program does at start-up and reports each file written as one row;
// the exit status follows the result's must_exit flag.
extern const char kPrepareUsage[] =
    "tvx prepare [--json]\n"
    "Decrypts the data files beside the program into the private temporary folder, as the\n"
    "program does at start-up: the definition database to KERNEL.DLL, the engine signatures\n"
    "into its SDB24AX folder. Lists the files written, one native path per line. Exit status 1\n"
    "when the definition database (kernel.dll) is missing beside the program.";

int RunPrepare(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  PrepareResult result = PrepareDefinitionFiles(env.context());
  for (const std::string& path : result.written) env.Row({{"path", path}});
  // Written files are listed even when must_exit is set, so a partial run still shows what it
  // produced.
  return result.must_exit ? 1 : 0;
}

}  // namespace tvx
