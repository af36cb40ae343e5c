// `tvx scanfile`: asks the scanning engine about files, with the signatures of the temporary
// folder.
#include <optional>
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "data/clamav.h"
#include "detect/suspect_file.h"
#include "platform/machine.h"
#include "platform/package_files.h"

namespace tvx {

extern const char kScanfileUsage[] =
    "tvx scanfile PATH... [--json]\n"
    "Gives each file (Windows-view or native path, relative or absolute) the verdict the walks\n"
    "give: the scanning engine's, and for a program the engine passes the folder-icon test\n"
    "(Trojan.Folder.Virus). Prints PATH<TAB>THREAT for a file found, PATH<TAB>OK for a clean\n"
    "one; with --json {\"path\",\"result\":\"found\"|\"clean\",\"threat\"}. A package's own file "
    "gets\n"
    "a third field \"system (package NAME)\" (or \"NAME's file was changed: reinstall it\"); in\n"
    "JSON package and trust (package-file, package-changed), and outcome reported-only for one\n"
    "found: the cleaning never removes it. The engine library is\n"
    "wipob.bin beside the program, its signatures the SDB24AX folder in the temporary folder;\n"
    "when that folder is missing the data files are prepared first, as 'tvx prepare' does.\n"
    "Only regular files are scanned: a missing file, a link, a folder or a device is reported\n"
    "on stderr. Exit status 1 when something was found, else 2 when a path could not be\n"
    "scanned or the engine did not load, else 0.";

int RunScanfile(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one path");
  LoadScanEngine(env);
  Context& ctx = env.context();
  const FileVerdict verdicts(ctx);
  PackageFiles packages(env.machine().config().package_database);
  bool found = false;
  bool failed = false;
  for (const std::string& path : args) {
    std::string native = env.machine().ToNative(AbsolutePathArgument(path));
    // The engine's own answer tells a clean file from one it could not read.
    ScanVerdict verdict = native.empty() ? ScanVerdict{} : ctx.engine->Scan(native);
    if (!verdict.answered()) {
      env.err << "tvx: " << DisplayText(path)
              << ": not scanned (missing, unreadable or not a regular file)\n";
      failed = true;
      continue;
    }
    std::optional<FileThreat> threat = verdicts.JudgePath(native);
    found = found || threat.has_value();
    // What the cleaning would make of it: a package's own file is only ever reported.
    const std::optional<PackageFile> owner = packages.OwnerOfPath(native);
    std::string trust;
    if (owner) {
      trust = owner->bytes_match ? "system (package " + owner->package + ")"
                                 : owner->package + "'s file was changed: reinstall it";
    }
    if (env.json) {
      nlohmann::ordered_json row = {{"path", DisplayText(path)},
                                    {"result", threat ? "found" : "clean"}};
      if (threat) row["threat"] = DisplayText(threat->name);
      if (owner) {
        row["package"] = DisplayText(owner->package);
        row["trust"] = owner->bytes_match ? "package-file" : "package-changed";
        if (threat) row["outcome"] = "reported-only";
      }
      env.JsonLine(row);
    } else if (owner) {
      env.Row({{"path", path}, {"threat", threat ? threat->name : "OK"}, {"trust", trust}});
    } else {
      env.Row({{"path", path}, {"threat", threat ? threat->name : "OK"}});
    }
  }
  if (found) return 1;
  return failed ? 2 : 0;
}

}  // namespace tvx
