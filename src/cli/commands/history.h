// history.cpp: the run history verb (declared apart from commands.h, which every verb includes).
#pragma once

#include "cli/command.h"

namespace tvx {

extern const char kHistoryUsage[];
int RunHistory(CommandEnv& env, std::vector<std::string>& args);

}  // namespace tvx
