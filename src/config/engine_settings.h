// Which signatures the engine uses beside our own: section "Engine" of UserSettings.ini.
//   [Engine]
//   Use=own|clamd|auto            own: ours only; clamd: also the daemon (it must answer);
//                                 auto (default): also the daemon when it answers
//   ClamdSocket=/run/clamav/clamd.ctl   default: LocalSocket of the machine's clamd.conf
//   SystemDatabase=0|1|auto       also load the database freshclam keeps; auto (default): when
//                                 no daemon is used and the database is there
//   SystemDatabaseFolder=/var/lib/clamav
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/engine_sources.h"

namespace tvx {

class Machine;

inline constexpr std::string_view kEngineSection = "Engine";

// The settings of `program_folder` (native, trailing '/') on `machine` (its clamd.conf and
// database folder); an unknown Use or SystemDatabase raises tvx::Error naming it, rather than
// quietly scanning with less than the user chose.
EngineSettings ReadEngineSettings(const Machine& machine, const std::string& program_folder);

// Reads the settings and attaches the system database and the daemon they choose to `engine`
// (its library in `program_folder`, temporary files in the machine's private temporary folder).
// `load_database_on_auto`: whether SystemDatabase=auto loads the database (the command line) or
// only notes it as unused (the desktop program). Raises tvx::Error when the settings ask for the
// daemon (Use=clamd) and it does not answer, when whatever answers at the daemon's socket fails
// the trust check (whatever Use says), or when the system database is asked for and nothing of it
// loads: a scan never runs with less than the user chose while reporting files clean.
std::shared_ptr<const ExtraSources> AttachEngineSources(TClamAV& engine, const Machine& machine,
                                                        const std::string& program_folder,
                                                        bool load_database_on_auto);

}  // namespace tvx
