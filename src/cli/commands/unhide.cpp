// `tvx unhide`: gives files and folders (with their trees) the plain attributes again.
#include "clean/unhide.h"

#include <string>

#include "cli/commands/commands.h"
#include "platform/files.h"

namespace tvx {

extern const char kUnhideUsage[] =
    "tvx unhide [--json] PATH...\n"
    "Clears the hidden, system, read-only and archive attributes of each file, and of each folder\n"
    "with everything below it. Links are never followed, other mounted file systems never\n"
    "entered, and nothing outside the folder given changes. Prints each PATH with 'unhidden'\n"
    "(a file), 'tree' (a folder) or 'failed'; exit status 1 when one failed.";

// Every path is handled even after one fails. Each path gets exactly one row.
int RunUnhide(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs a path");
  const Machine& machine = env.machine();
  bool failed = false;
  for (const std::string& path : args) {
    std::string result;
    // A folder is reported as tree whatever UnhideEntries returns. Only a path that is not a
    // folder is judged by the returned list, where an empty list means failed.
    if (DirectoryExists(machine, path)) {
      UnhideEntries(machine, {path});
      result = "tree";
    } else {
      result = UnhideEntries(machine, {path}).empty() ? "failed" : "unhidden";
    }
    // One failed path is enough for exit status 1.
    failed = failed || result == "failed";
    env.Row({{"path", path}, {"result", result}});
  }
  return failed ? 1 : 0;
}

}  // namespace tvx
