// The verbs, each defined in its own file in this folder.
#pragma once

#include "cli/command.h"

namespace tvx {

}  // namespace tvx
