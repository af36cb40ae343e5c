// `tvx ini`: reads and writes INI files with the program's own reader and writer.
#include "platform/ini.h"

#include <string>

#include "base/ascii.h"
#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {

extern const char kIniUsage[] =
    "tvx ini get FILE SECTION KEY [DEFAULT] | set FILE SECTION KEY VALUE | delete FILE SECTION "
    "KEY | keys FILE SECTION | sections FILE\n"
    "Reads and writes an INI file as the program does (first occurrence wins, quotes stripped,\n"
    "values cut at 2047 bytes). get prints the value, or DEFAULT when the key is missing; without\n"
    "a DEFAULT a missing key prints nothing and exits 1. keys and sections print one name per\n"
    "line. FILE is a native path or a Windows-view path such as E:\\autorun.inf.";

namespace {

// The counts include the sub-command word at args[0], so "get" needs 4 to 5 entries: get FILE
// SECTION KEY [DEFAULT]. args[most] is then the first argument too many.
void ExpectArgs(const std::vector<std::string>& args, size_t least, size_t most) {
  if (args.size() < least) throw UsageError("missing arguments");
  if (args.size() > most) throw UsageError("unexpected argument '" + args[most] + "'");
}

}  // namespace

int RunIni(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing subcommand");
  const std::string action = args.front();
  if (action == "get") {
    ExpectArgs(args, 4, 5);
    std::optional<std::string> value =
        IniLookup(NativeFileArgument(env, args[1]), args[2], args[3]);
    // DEFAULT is used only when the lookup finds no value. A key that is present but empty is
    // still printed as it is.
    if (!value && args.size() == 5) value = args[4];
    // A missing key without DEFAULT prints nothing and returns 1.
    if (!value) return 1;
    env.Row({{"value", *value}});
    return 0;
  }
  if (action == "set") {
    ExpectArgs(args, 5, 5);
    IniWriteString(NativeFileArgument(env, args[1]), args[2], args[3], args[4]);
    return 0;
  }
  if (action == "delete") {
    ExpectArgs(args, 4, 4);
    IniDeleteKey(NativeFileArgument(env, args[1]), args[2], args[3]);
    return 0;
  }
  if (action == "keys") {
    ExpectArgs(args, 3, 3);
    for (const std::string& key : IniKeys(NativeFileArgument(env, args[1]), args[2])) {
      env.Row({{"key", key}});
    }
    return 0;
  }
  if (action == "sections") {
    ExpectArgs(args, 2, 2);
    for (const std::string& section : IniSections(NativeFileArgument(env, args[1]))) {
      env.Row({{"section", section}});
    }
    return 0;
  }
  // The sub-command is matched exactly, so a letter-case variant such as "GET" is refused here.
  throw UsageError("unknown subcommand '" + action + "'");
}

}  // namespace tvx
