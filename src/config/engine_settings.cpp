#include "config/engine_settings.h"

#include "base/error.h"
#include "config/settings.h"
#include "data/clamav.h"

namespace tvx {

EngineSettings ReadEngineSettings(const std::string& program_folder) {
  EngineSettings settings;
  std::string use = ReadIniString(program_folder, kEngineSection, "Use", "own", kUserSettingsFile);
  std::optional<EngineUse> parsed = ParseEngineUse(use);
  if (!parsed) {
    throw Error("[Engine] Use=" + use + " in " + std::string(kUserSettingsFile) +
                " is none of own, clamd, auto");
  }
  settings.use = *parsed;
  settings.clamd_socket =
      ReadIniString(program_folder, kEngineSection, "ClamdSocket", "", kUserSettingsFile);
  settings.system_database =
      ReadIniBool(program_folder, kEngineSection, "SystemDatabase", kUserSettingsFile, false);
  settings.system_database_folder =
      ReadIniString(program_folder, kEngineSection, "SystemDatabaseFolder",
                    settings.system_database_folder, kUserSettingsFile);
  return settings;
}

std::shared_ptr<const ExtraSources> AttachEngineSources(TClamAV& engine,
                                                        const std::string& program_folder,
                                                        const std::string& native_temp_folder) {
  EngineSettings settings = ReadEngineSettings(program_folder);
  auto extra = std::make_shared<const ExtraSources>(settings, program_folder + kEngineLibraryName,
                                                    native_temp_folder);
  if (const TClamAV* system = extra->system_engine()) {
    if (!system->Active() || system->signature_count() == 0) {
      throw Error("no signatures loaded from the ClamAV database in " + system->DBDir());
    }
  }
  if (!extra->clamd() && settings.use == EngineUse::kClamd) {
    throw Error("[Engine] Use=clamd, but " + extra->clamd_problem());
  }
  engine.SetExtraSources(extra);
  return extra;
}

}  // namespace tvx
