// Test helpers that work below an open folder, for trees deeper than a whole path may name.
#pragma once

#include <string>

namespace tvx::testing {

// Removes `name` of the open folder `dir` with everything below it, through handles only.
void RemoveTreeAt(int dir, const std::string& name);

}  // namespace tvx::testing
