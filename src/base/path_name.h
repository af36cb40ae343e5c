// The parts of a path written in either view ('\' or '/' between names).
#pragma once

#include <string_view>

namespace tvx {

// The text after the last '\' or '/' (the whole text when there is none).
inline std::string_view FileNamePart(std::string_view path) {
  size_t split = path.find_last_of("\\/");
  return split == std::string_view::npos ? path : path.substr(split + 1);
}

}  // namespace tvx
