// The verbs, each defined in its own file in this folder.
#pragma once

#include "cli/command.h"

namespace tvx {

// drives.cpp
extern const char kDrivesUsage[];
int RunDrives(CommandEnv& env, std::vector<std::string>& args);

// attrib.cpp
extern const char kAttribUsage[];
int RunAttrib(CommandEnv& env, std::vector<std::string>& args);

// ps.cpp
extern const char kPsUsage[];
int RunPs(CommandEnv& env, std::vector<std::string>& args);

}  // namespace tvx
