/*
 * Loads the scanning engine that the scanning verbs use. When the data folder holds no complete
 * signature set, it is prepared first and checked again. The engine is then created from the
 * program folder and the temporary folder, switched on, checked for signatures, given the user's
 * extra sources and stored in the context. LoadScanEngine adds the folder-icon codes of the
 * definitions on top. Each failure raises tvx::Error, so no walk starts without signatures.
 */
#include "cli/engine_loader.h"

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cli/extra_sources.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "data/scan_engine.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {

std::shared_ptr<TClamAV> LoadPreparedEngine(CommandEnv& env) {
  Context& ctx = env.context();
  std::string temp = ctx.machine().NativeTempFolder();
  // Only a set prepared whole is scanned with: part of the signatures would pass files as clean
  // that the whole set flags.
  if (!IsCompleteSignatureSet(NativeDataFolder(ctx.machine()))) {
    try {
      PrepareDefinitionFiles(ctx);
    } catch (const Error& error) {
      throw Error("the engine signatures could not be prepared: " + std::string(error.what()));
    }
    // The set is checked again after preparing, since a preparation that ran without error can
    // still leave part of the files missing.
    RequireCompleteSignatureSet(ctx.machine());
  }
  std::shared_ptr<TClamAV> engine = CreateScanEngine(env.program_folder(), temp);
  if (!engine->library_loaded()) {
    throw Error("the scanning engine did not load: " + engine->library_error());
  }
  // Active() is read only after SetActive(true), and an engine with zero signatures is refused as
  // well.
  engine->SetActive(true);
  if (!engine->Active() || engine->signature_count() == 0) {
    throw Error("no engine signatures loaded from " + engine->DBDir() +
                " (run 'tvx prepare' beside the program's data files)");
  }
  // A rejected file only gets a status line; scanning goes on with the files that did load.
  for (const std::string& name : engine->rejected_files()) {
    env.Status("malformed signature file left out: " + engine->DBDir() + name);
  }
  AttachExtraSources(env, *engine);
  ctx.engine = engine;
  return engine;
}

void LoadScanEngine(CommandEnv& env) {
  std::shared_ptr<TClamAV> engine = LoadPreparedEngine(env);
  Context& ctx = env.context();
  // Cleared first so that a second call does not add the codes twice; empty entries in the
  // definition text are dropped.
  ctx.folder_icon_codes.clear();
  for (std::string& code : ParseCommaText(ReadDefinition(ctx, "FolderVirus", "FolderList", ""))) {
    if (!code.empty()) ctx.folder_icon_codes.push_back(std::move(code));
  }
  env.Status("engine " + engine->EngineVersion() + ", " +
             std::to_string(engine->signature_count()) + " signatures, " +
             std::to_string(ctx.folder_icon_codes.size()) + " folder icons");
}

}  // namespace tvx
