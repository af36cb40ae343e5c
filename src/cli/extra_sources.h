// The signatures beside our own that the user chose ([Engine] of UserSettings.ini), attached to a
// loaded engine.
#pragma once

#include <memory>

#include "cli/command.h"

namespace tvx {

class ExtraSources;
class TClamAV;

// AttachEngineSources (config/engine_settings.h) for a verb, with a status line for each source.
std::shared_ptr<const ExtraSources> AttachExtraSources(CommandEnv& env, TClamAV& engine);

}  // namespace tvx
