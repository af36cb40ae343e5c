// `tvx scanfile`: the walks' verdict on single files, verdict cache included, with the
// signatures of the temporary folder.
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "detect/verdict_pool.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/package_files.h"

namespace tvx {

// Help text for the command. Its exit-status rule matches the two returns at the end of
// RunScanfile: a find decides the status before any failure does.
extern const char kScanfileUsage[] =
    "tvx scanfile PATH... [--json]\n"
    "Gives each file (Windows-view or native path, relative or absolute) the verdict the walks\n"
    "give, from the verdict cache when it holds one for the file's content: the scanning\n"
    "engine's, and for a program the engine passes the folder-icon test (Trojan.Folder.Virus).\n"
    "Prints PATH<TAB>THREAT for a file found, PATH<TAB>OK for a clean one; with --json\n"
    "{\"path\",\"result\":\"found\"|\"clean\",\"threat\"}. A package's own file gets a third\n"
    "field \"system (package NAME)\" (or \"NAME's file was changed: reinstall it\"); in JSON\n"
    "package and trust (package-file, package-changed), and outcome reported-only for one\n"
    "found: the cleaning never removes it. The engine library is wipob.bin beside\n"
    "the program, its signatures the SDB24AX folder in the temporary folder; when that folder\n"
    "is missing the data files are prepared first, as 'tvx prepare' does.\n"
    "Only regular files are scanned: a missing file, a link, a folder or a device is reported\n"
    "on stderr, and so is a file at or above the engine's size limit (8 MiB), which is not\n"
    "read. Exit status 1 when something was found, else 2 when a path could not be scanned or\n"
    "the engine did not load, else 0.";

// Examines each path in turn and keeps going past a path that fails, so one bad argument does not
// hide the verdicts for the others. The two flags gather the outcome over all paths for the exit
// status.
int RunScanfile(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs at least one path");
  // The engine is loaded before any path is examined.
  LoadScanEngine(env);
  Context& ctx = env.context();
  const FileExaminer examiner(ctx);
  // Opened once, so every owner lookup in the loop uses the package database from the machine's
  // configuration.
  PackageFiles packages(env.machine().config().package_database);
  bool found = false;
  bool failed = false;
  for (const std::string& path : args) {
    // When the place cannot be opened, the request keeps no name and no folder. The examination's
    // own flags below then decide how the path is reported.
    std::optional<FilePlace> place = FilePlace::Open(env.machine(), AbsolutePathArgument(path));
    ExamineRequest request;
    // A place that names a folder itself is passed on without a name, the same as a place that
    // could not be opened.
    if (place && !place->names_folder_itself()) {
      request.native_name = place->name();
      // The folder descriptor is moved out of the place into shared ownership. The place still
      // answers native_path() for the owner lookup below.
      request.folder = std::make_shared<const UniqueFd>(place->TakeFolder());
    }
    request.engine_type = true;
    const Examination examination = examiner.Examine(request);
    // Only the engine's own answer tells a clean file from one it could not read.
    if (examination.too_large) {
      // A file at or above the size limit gets its own message. It counts toward exit status 2 and
      // never as clean.
      env.err << "tvx: " << DisplayText(path) << ": not examined (too large)\n";
      failed = true;
      continue;
    }
    // Either flag means there is no verdict. The path gets no row, so a path that could not be
    // scanned never prints OK.
    if (!examination.readable || examination.unanswered) {
      env.err << "tvx: " << DisplayText(path)
              << ": not scanned (missing, unreadable or not a regular file)\n";
      failed = true;
      continue;
    }
    // An empty threat name means clean. Any name counts as found and sets exit status 1 for the
    // whole run.
    const bool threat = !examination.threat.empty();
    found = found || threat;
    // What the cleaning would make of it: a package's own file is only ever reported.
    const std::optional<PackageFile> owner =
        place ? packages.OwnerOfPath(place->native_path()) : std::nullopt;
    std::string trust;
    if (owner) {
      // bytes_match picks the wording. For example, package foo with changed bytes gives "foo's
      // file was changed: reinstall it".
      trust = owner->bytes_match ? "system (package " + owner->package + ")"
                                 : owner->package + "'s file was changed: reinstall it";
    }
    if (env.json) {
      // ordered_json keeps keys in insertion order, so path and result always lead the line.
      nlohmann::ordered_json row = {{"path", DisplayText(path)},
                                    {"result", threat ? "found" : "clean"}};
      if (threat) row["threat"] = DisplayText(examination.threat);
      if (owner) {
        row["package"] = DisplayText(owner->package);
        row["trust"] = owner->bytes_match ? "package-file" : "package-changed";
        // reported-only is added only when a threat and an owning package are both present.
        if (threat) row["outcome"] = "reported-only";
      }
      env.JsonLine(row);
    } else if (owner) {
      // In text rows an empty threat is shown as OK.
      env.Row({{"path", path}, {"threat", threat ? examination.threat : "OK"}, {"trust", trust}});
    } else {
      env.Row({{"path", path}, {"threat", threat ? examination.threat : "OK"}});
    }
  }
  // A find takes precedence. A run with both a threat and an unscannable path exits 1, not 2.
  if (found) return 1;
  return failed ? 2 : 0;
}

}  // namespace tvx
