// Which signatures the engine uses beside our own: section "Engine" of UserSettings.ini.
//   [Engine]
//   Use=own|clamd|auto            own: ours only; clamd: also the daemon (it must answer);
//                                 auto: also the daemon when it answers
//   ClamdSocket=/run/clamav/clamd.ctl   default: LocalSocket of /etc/clamav/clamd.conf
//   SystemDatabase=0|1            also load the database freshclam keeps
//   SystemDatabaseFolder=/var/lib/clamav
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/engine_sources.h"

namespace tvx {

inline constexpr std::string_view kEngineSection = "Engine";

// The settings of `program_folder` (native, trailing '/'); an unknown Use raises tvx::Error
// naming it, rather than quietly scanning with less than the user chose.
EngineSettings ReadEngineSettings(const std::string& program_folder);

// Reads the settings and attaches the system database and the daemon they choose to `engine`
// (its library in `program_folder`, temporary files in `native_temp_folder`). Raises tvx::Error
// when the settings ask for the daemon (Use=clamd) and it does not answer, or for the system
// database and nothing of it loads: a scan never runs with less than the user chose while
// reporting files clean.
std::shared_ptr<const ExtraSources> AttachEngineSources(TClamAV& engine,
                                                        const std::string& program_folder,
                                                        const std::string& native_temp_folder);

}  // namespace tvx
