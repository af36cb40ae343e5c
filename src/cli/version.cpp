/*
 * Prints three version lines: the program's own, the definitions' and the engine's. The
 * definitions version is read after preparing the definition files in the temporary folder if
 * needed, and the engine version comes from loading the engine library in the program folder. A
 * failure is only recorded, so all three lines are always printed before the first recorded
 * failure is thrown.
 */
#include "cli/version.h"

#include <memory>
#include <string>

#include "base/context.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {

namespace {

// The database version of the definitions, prepared from the program's data files first when
// the temporary folder has none; empty when they cannot be prepared.
std::string DefinitionsVersion(CommandEnv& env) {
  Context& ctx = env.context();
  const std::string kernel = ctx.machine().NativeTempFolder() + "KERNEL.DLL";
  // KERNEL.DLL in the temporary folder marks the definitions as prepared, so preparation runs only
  // when it is absent; a must_exit result gives an empty version.
  if (!FileExists(ctx.machine(), kernel) && PrepareDefinitionFiles(ctx).must_exit) return "";
  // Checked again because preparation can finish without producing the file.
  if (!FileExists(ctx.machine(), kernel)) return "";
  return ReadDefinition(ctx, "Version", "Database", "20101102");
}

}  // namespace

void PrintVersion(CommandEnv& env) {
  env.out << "tvx " << TVX_PROGRAM_VERSION << '\n';
  std::string failure;
  std::string definitions;
  try {
    definitions = DefinitionsVersion(env);
    // A definitions failure is kept, and the engine line is still printed.
    if (definitions.empty()) failure = "the definition database could not be prepared";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  env.out << "definitions " << (definitions.empty() ? "unknown" : definitions) << '\n';
  TClamAV engine(env.program_folder() + kEngineLibraryName);
  const std::string engine_version = engine.EngineVersion();
  env.out << "engine " << (engine_version.empty() ? "unknown" : engine_version) << '\n';
  // An engine failure is recorded only when nothing failed before, so the error names the first
  // problem.
  if (engine_version.empty() && failure.empty()) {
    failure = "the scanning engine did not load: " + engine.library_error();
  }
  if (!failure.empty()) throw Error(failure);
}

}  // namespace tvx
