#include "cli/extra_sources.h"

#include "base/context.h"
#include "config/engine_settings.h"
#include "data/clamav.h"
#include "data/engine_sources.h"
#include "platform/clamd_client.h"
#include "platform/machine.h"

namespace tvx {

std::shared_ptr<const ExtraSources> AttachExtraSources(CommandEnv& env, TClamAV& engine) {
  std::shared_ptr<const ExtraSources> extra =
      AttachEngineSources(engine, env.program_folder(), env.context().machine().NativeTempFolder());
  if (const TClamAV* system = extra->system_engine()) {
    env.Status("ClamAV database " + system->DBDir() + ", " +
               std::to_string(system->signature_count()) + " signatures");
  }
  if (const ClamdClient* clamd = extra->clamd()) {
    env.Status("clamd at " + clamd->socket_path() + ": " + clamd->Version().value_or("?"));
  } else if (extra->settings().use == EngineUse::kAuto) {
    env.Status(extra->clamd_problem() + "; scanning without it");
  }
  return extra;
}

}  // namespace tvx
