/*
 * Builds the engine's extra signature sources from the [Engine] section of the user settings file.
 * The machine's clamd configuration and database folder supply the defaults. ReadEngineSettings
 * validates Use and SystemDatabase and throws on unknown values. AttachEngineSources creates the
 * ExtraSources from those settings and checks the daemon and system database. It gives the sources
 * to the engine only when every check passes.
 */
#include "config/engine_settings.h"

#include "base/error.h"
#include "config/settings.h"
#include "data/clamav.h"
#include "platform/machine.h"

namespace tvx {

EngineSettings ReadEngineSettings(const Machine& machine, const std::string& program_folder) {
  EngineSettings settings;
  settings.clamd_config = machine.config().clamd_config;
  settings.system_database_folder = machine.config().clamav_database;
  // The default is "auto"; a value ParseEngineUse rejects, such as "Use=yes", raises an Error
  // quoting it.
  std::string use = ReadIniString(program_folder, kEngineSection, "Use", "auto", kUserSettingsFile);
  std::optional<EngineUse> parsed = ParseEngineUse(use);
  if (!parsed) {
    throw Error("[Engine] Use=" + use + " in " + std::string(kUserSettingsFile) +
                " is none of own, clamd, auto");
  }
  settings.use = *parsed;
  settings.clamd_socket =
      ReadIniString(program_folder, kEngineSection, "ClamdSocket", "", kUserSettingsFile);
  std::string database =
      ReadIniString(program_folder, kEngineSection, "SystemDatabase", "auto", kUserSettingsFile);
  // An empty SystemDatabase counts as auto, whereas an empty Use goes to ParseEngineUse like any
  // other value.
  std::optional<DatabaseUse> database_use =
      database.empty() ? DatabaseUse::kAuto : ParseDatabaseUse(database);
  if (!database_use) {
    throw Error("[Engine] SystemDatabase=" + database + " in " + std::string(kUserSettingsFile) +
                " is none of 0, 1, auto");
  }
  settings.system_database = *database_use;
  // The machine's database folder, set above, is only the default; the ini value replaces it.
  settings.system_database_folder =
      ReadIniString(program_folder, kEngineSection, "SystemDatabaseFolder",
                    settings.system_database_folder, kUserSettingsFile);
  return settings;
}

std::shared_ptr<const ExtraSources> AttachEngineSources(TClamAV& engine, const Machine& machine,
                                                        const std::string& program_folder,
                                                        bool load_database_on_auto) {
  EngineSettings settings = ReadEngineSettings(machine, program_folder);
  // This flag comes from the caller, not from the ini, so the same settings can load or only note
  // the database.
  settings.load_database_on_auto = load_database_on_auto;
  auto extra = std::make_shared<const ExtraSources>(settings, program_folder + kEngineLibraryName,
                                                    machine.NativeTempFolder());
  // Checked before Use is looked at, so a refused daemon is an error even with Use=own or auto.
  if (extra->clamd_refused()) throw Error(extra->clamd_problem());
  if (const TClamAV* system = extra->system_engine()) {
    // A system engine that is inactive or loaded no signatures fails the run instead of scanning
    // with less.
    if (!system->Active() || system->signature_count() == 0) {
      throw Error("no signatures loaded from the ClamAV database in " + system->DBDir());
    }
  }
  // Only Use=clamd requires a daemon; under auto a missing daemon is accepted.
  if (!extra->clamd() && settings.use == EngineUse::kClamd) {
    throw Error("[Engine] Use=clamd, but " + extra->clamd_problem());
  }
  // Attached only after all the checks, and also returned so the caller shares the same sources.
  engine.SetExtraSources(extra);
  return extra;
}

}  // namespace tvx
