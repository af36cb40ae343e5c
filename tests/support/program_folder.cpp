/*
 * Helpers for running a verb in this process against a copy of the build's program data.
 * CopyProgramData fills a folder from TVX_BIN_DIR, and RunTvxWith then points a CommandEnv at that
 * folder, captures both output streams in memory and returns them with the exit status.
 */
#include "support/program_folder.h"

#include <filesystem>
#include <sstream>

#include "cli/command.h"
#include "data/clamav.h"

namespace tvx::testing {

namespace fs = std::filesystem;

bool ProgramDataBuilt() {
  // Both files must exist; a build that made only one of them still counts as not built.
  return fs::exists(TVX_BIN_DIR "/" + std::string(kEngineLibraryName)) &&
         fs::exists(TVX_BIN_DIR "/kernel.dll");
}

void CopyProgramData(const std::string& folder) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(TVX_BIN_DIR)) {
    std::string name = entry.path().filename().string();
    // Only these names are copied, so other build outputs in the same folder never reach the
    // test's program folder; overwriting lets a test refill a folder it already used.
    if (name == kEngineLibraryName || name == "kernel.dll" || name.ends_with(".bin")) {
      fs::copy_file(entry.path(), fs::path(folder) / name, fs::copy_options::overwrite_existing);
    } else if (name == "Lang") {
      // Lang is a folder, so it is copied recursively rather than with copy_file.
      fs::copy(entry.path(), fs::path(folder) / name,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
}

TvxRun RunTvxWith(const std::string& program_folder, Ui& ui, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  CommandEnv env(out, err, false);
  env.set_program_folder(program_folder);
  env.set_ui(&ui);
  // The status and the two captured texts become the TvxRun in that order.
  int status = RunTvx(env, args);
  return {status, out.str(), err.str()};
}

}  // namespace tvx::testing
