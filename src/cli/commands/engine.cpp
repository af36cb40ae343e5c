// `tvx engine`: the signatures the scans use, where they come from and how many there are.
#include <string>

#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "data/clamav.h"
#include "data/engine_sources.h"
#include "platform/clamd_client.h"

namespace tvx {
namespace {

// The database date of clamd's VERSION text ("ClamAV 1.4.6/27480/Sat Dec 12 08:12:00 2026").
std::string DaemonDatabaseDate(const std::string& version) {
  // When there is no slash at all, find returns npos, and npos + 1 wraps to 0. The second search
  // then starts at the front of the text and also finds nothing, and the check on the next line
  // returns "-". With "A/B/C" the result is "C", everything after the second slash.
  size_t second_slash = version.find('/', version.find('/') + 1);
  if (version.find('/') == std::string::npos || second_slash == std::string::npos) return "-";
  return version.substr(second_slash + 1);
}

}  // namespace

extern const char kEngineUsage[] =
    "tvx engine [--json]\n"
    "Loads the scanning engine as a scan does and lists its signature sources, one per line:\n"
    "the source ('own', 'ClamAV database', 'clamd'), its state ('loaded', 'in use', 'off',\n"
    "'not answering', 'installed, unused', 'used by clamd', 'not installed'), the number of\n"
    "signatures ('-' when the source does not say), where it comes from (a folder, or the\n"
    "daemon's socket and version) and the date of its database ('-' when unknown). Section\n"
    "[Engine] of UserSettings.ini chooses: Use=own|clamd|auto, ClamdSocket=PATH,\n"
    "SystemDatabase=0|1|auto, SystemDatabaseFolder=FOLDER.";

int RunEngine(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  // The own engine is always reported as loaded, because LoadPreparedEngine returns it. Its row
  // never carries a date.
  std::shared_ptr<TClamAV> engine = LoadPreparedEngine(env);
  env.Row({{"source", "own"},
           {"state", "loaded"},
           {"signatures", std::to_string(engine->signature_count())},
           {"from", engine->DBDir()},
           {"date", "-"}});
  std::shared_ptr<const ExtraSources> extra = engine->extra_sources();
  // Without extra sources the settings fall back to their defaults and the system engine and clamd
  // pointers stay null. The two rows below then describe the unused state.
  const EngineSettings settings = extra ? extra->settings() : EngineSettings{};
  const TClamAV* system = extra ? extra->system_engine() : nullptr;
  const ClamdClient* clamd = extra ? extra->clamd() : nullptr;

  ClamavDatabaseInfo info = ReadClamavDatabaseInfo(settings.system_database_folder);
  // The order of the tests decides the state. A loaded system engine wins over everything else,
  // and an empty database date means nothing is installed. Only an installed, unloaded database is
  // then told apart by clamd use, by the setting being off, or by being simply unused.
  std::string state = system                                          ? "loaded"
                      : info.date.empty()                             ? "not installed"
                      : clamd                                         ? "used by clamd"
                      : settings.system_database == DatabaseUse::kOff ? "off"
                                                                      : "installed, unused";
  // The loaded engine's own count is preferred. Otherwise the count read from the database info is
  // used, and only when the database is installed.
  std::string signatures = system              ? std::to_string(system->signature_count())
                           : info.date.empty() ? "-"
                                               : std::to_string(info.signatures);
  env.Row({{"source", kSystemDatabaseSource},
           {"state", state},
           {"signatures", signatures},
           {"from", system ? system->DBDir() : settings.system_database_folder},
           {"date", info.date.empty() ? "-" : info.date}});

  // A daemon that gives no version yields an empty text. DaemonDatabaseDate then finds no slash
  // and the date shows "-".
  std::string version = clamd ? clamd->Version().value_or("") : "";
  state = clamd ? "in use" : settings.use == EngineUse::kOwn ? "off" : "not answering";
  // When clamd is not in use, the socket shown is the one the extra sources hold. If that is
  // missing or empty, it is the one named in the clamd configuration file.
  std::string from = clamd ? clamd->socket_path() + " " + version
                     : extra && !extra->clamd_socket().empty()
                         ? extra->clamd_socket()
                         : ClamdSocketFromConfig(settings.clamd_config);
  env.Row({{"source", kClamdSource},
           {"state", state},
           {"signatures", "-"},
           {"from", from},
           {"date", clamd ? DaemonDatabaseDate(version) : "-"}});
  return 0;
}

}  // namespace tvx
