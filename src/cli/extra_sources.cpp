/*
 * Attaches the signature sources chosen in the user's settings to a loaded engine and reports
 * them. The time taken to load a system database always goes to stderr. The clamd connection, or
 * why it failed, goes only through Status. A failure is mentioned only under the automatic engine
 * setting. The attached sources are returned to the caller.
 */
#include "cli/extra_sources.h"

#include <ostream>

#include "base/context.h"
#include "config/engine_settings.h"
#include "data/clamav.h"
#include "data/engine_sources.h"
#include "platform/clamd_client.h"
#include "platform/machine.h"

namespace tvx {

std::shared_ptr<const ExtraSources> AttachExtraSources(CommandEnv& env, TClamAV& engine) {
  std::shared_ptr<const ExtraSources> extra =
      AttachEngineSources(engine, env.context().machine(), env.program_folder(), true);
  if (const TClamAV* system = extra->system_engine()) {
    // Loading the whole database takes seconds: always said, as clamscan says it.
    env.err << "tvx: ClamAV database " << system->DBDir() << ": " << system->signature_count()
            << " signatures, loaded in " << extra->database_load_time().count() << " ms\n";
  }
  if (const ClamdClient* clamd = extra->clamd()) {
    // A clamd whose version cannot be read is shown with "?" in place of the version.
    env.Status("clamd at " + clamd->socket_path() + ": " + clamd->Version().value_or("?"));
  } else if (extra->settings().use == EngineUse::kAuto && !extra->clamd_problem().empty()) {
    env.Status(extra->clamd_problem() + "; scanning without it");
  }
  return extra;
}

}  // namespace tvx
