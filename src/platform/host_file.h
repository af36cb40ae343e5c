// What the host file's reader passed over, for the faces to show.
#pragma once

#include <string>
#include <vector>

namespace tvx {

// The lines of the host file that were ignored (an unknown section or key), each as
// "FILE:LINE: what"; a misspelt section maps nothing, so the faces name them. Raises tvx::Error
// as ParseHostFile does.
std::vector<std::string> HostFileWarnings(const std::string& path);

}  // namespace tvx
