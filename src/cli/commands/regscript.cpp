// `tvx regscript`: runs registry-script lines as the cleaning and the repairs do.
#include <string>

#include "base/ascii.h"
#include "clean/clean_run.h"
#include "cli/commands/commands.h"
#include "data/reg_script.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace tvx {

// The extern gives this namespace-scope const array external linkage, which it would otherwise
// lack, so code in other files can refer to the help text.
extern const char kRegscriptUsage[] =
    "tvx regscript [--line] [--json] TEXT\n"
    "Runs a registry script: lines joined by '$', each one of\n"
    "  regaddkey,KEY,SUBKEY                creates SUBKEY (levels joined by '\\') below KEY\n"
    "  regaddvalue,KEY,NAME,TYPE,DATA      writes a REG_SZ, REG_EXPAND_SZ or REG_DWORD value\n"
    "                                      (DWORD data in decimal, or hexadecimal after '$')\n"
    "  regdeletekey,KEY                    deletes KEY with everything below it\n"
    "  regdeletevalue,KEY,NAME             deletes a value\n"
    "KEY starts with HKLM, HKCU, HKCR, their long names or HKEY_USERS (HKLM\\SOFTWARE\\X). Every\n"
    "field is used in upper case. A line whose key does not exist, or whose registry store\n"
    "cannot be written, changes nothing; a root and the keys directly below one are never\n"
    "deleted. --line runs TEXT as one line, so that '$' may start REG_DWORD data.\n"
    "Prints each line with 'applied' or 'skipped'. A wrong line (missing fields, bad DWORD\n"
    "data) stops the script with exit status 2; the lines before it stay applied.\n"
    "What it changes is journaled under a clean run of its own ('tvx undo').";

// After --line is taken out, exactly one argument must remain: the script text. A second argument
// is a usage error, not a second script.
int RunRegscript(CommandEnv& env, std::vector<std::string>& args) {
  bool one_line = TakeFlag(args, "--line");
  if (args.empty()) throw UsageError("needs the script text");
  if (args.size() > 1) throw UsageError("unexpected argument '" + args[1] + "'");
  Registry& registry = env.machine().registry();
  // The CleanRun is made before any line runs, so that every line's changes, in either mode, go
  // into the journal of this one run.
  CleanRun run(env.machine());
  std::vector<RegScriptLine> lines;
  // With --line the whole argument goes to RunRegOperation, so no '$' in it acts as a line
  // separator. The line printed for it is the argument passed through UpperCase.
  if (one_line) {
    lines.push_back({UpperCase(args[0]), RunRegOperation(registry, args[0], run.journal())});
  } else {
    lines = RunRegScript(registry, args[0], run.journal());
  }
  // One row is printed per returned line, with its result taken from the applied flag.
  for (const RegScriptLine& line : lines) {
    env.Row({{"line", line.line}, {"result", line.applied ? "applied" : "skipped"}});
  }
  // Skipped lines do not change the status: 0 is returned whenever the loop is reached.
  return 0;
}

}  // namespace tvx
