// `tvx scanfile`: asks the scanning engine about files, with the signatures of the temporary
// folder.
#include <memory>
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/scan_engine.h"
#include "platform/machine.h"

namespace tvx {

extern const char kScanfileUsage[] =
    "tvx scanfile PATH... [--json]\n"
    "Asks the scanning engine about each file (Windows-view or native path) and prints\n"
    "PATH<TAB>NAME for a file it names, PATH<TAB>OK for a clean one. The engine library is\n"
    "wipob.bin beside the program, its signatures the SDB24AX folder in the temporary folder;\n"
    "when that folder is missing the data files are prepared first, as 'tvx prepare' does.\n"
    "Only regular files are scanned: a missing file, a link, a folder or a device is reported\n"
    "on stderr. Exit status 1 when something was found, else 2 when a path could not be\n"
    "scanned or the engine did not load, else 0.";

namespace {

std::shared_ptr<TClamAV> LoadEngine(CommandEnv& env) {
  std::shared_ptr<TClamAV> engine = LoadPreparedEngine(env);
  env.Status("engine " + engine->EngineVersion() + ", " +
             std::to_string(engine->signature_count()) + " signatures");
  return engine;
}

}  // namespace

int RunScanfile(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one path");
  std::shared_ptr<TClamAV> engine = LoadEngine(env);
  bool found = false;
  bool failed = false;
  for (const std::string& path : args) {
    std::string native = env.machine().ToNative(path);
    ScanVerdict verdict = native.empty() ? ScanVerdict{} : engine->Scan(native);
    if (!verdict.answered()) {
      env.err << "tvx: " << path << ": not scanned (missing, unreadable or not a regular file)\n";
      failed = true;
      continue;
    }
    found = found || !verdict.virus_name.empty();
    env.Row({{"path", path}, {"result", verdict.virus_name.empty() ? "OK" : verdict.virus_name}});
  }
  if (found) return 1;
  return failed ? 2 : 0;
}

}  // namespace tvx
