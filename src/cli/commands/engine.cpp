// `tvx engine`: the signatures the scans use, where they come from and how many there are.
#include <string>

#include "cli/commands/commands.h"
#include "cli/engine_loader.h"
#include "data/clamav.h"
#include "data/engine_sources.h"
#include "platform/clamd_client.h"

namespace tvx {

extern const char kEngineUsage[] =
    "tvx engine [--json]\n"
    "Loads the scanning engine as a scan does and lists its signature sources, one per line:\n"
    "the source ('own', 'ClamAV database', 'clamd'), its state ('loaded', 'in use', 'off',\n"
    "'not answering'), the number of signatures ('-' when the source does not say) and where it\n"
    "comes from (a folder, or the daemon's socket and version). Section [Engine] of\n"
    "UserSettings.ini chooses: Use=own|clamd|auto, ClamdSocket=PATH, SystemDatabase=0|1,\n"
    "SystemDatabaseFolder=FOLDER.";

int RunEngine(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  std::shared_ptr<TClamAV> engine = LoadPreparedEngine(env);
  env.Row({{"source", "own"},
           {"state", "loaded"},
           {"signatures", std::to_string(engine->signature_count())},
           {"from", engine->DBDir()}});
  std::shared_ptr<const ExtraSources> extra = engine->extra_sources();
  const TClamAV* system = extra ? extra->system_engine() : nullptr;
  const EngineSettings settings = extra ? extra->settings() : EngineSettings{};
  env.Row({{"source", kSystemDatabaseSource},
           {"state", system ? "loaded" : "off"},
           {"signatures", system ? std::to_string(system->signature_count()) : "-"},
           {"from", system ? system->DBDir() : settings.system_database_folder}});
  const ClamdClient* clamd = extra ? extra->clamd() : nullptr;
  std::string state = clamd ? "in use" : settings.use == EngineUse::kOwn ? "off" : "not answering";
  std::string from = clamd ? clamd->socket_path() + " " + clamd->Version().value_or("")
                     : extra && !extra->clamd_socket().empty() ? extra->clamd_socket()
                                                               : ClamdSocketFromConfig();
  env.Row({{"source", kClamdSource}, {"state", state}, {"signatures", "-"}, {"from", from}});
  return 0;
}

}  // namespace tvx
