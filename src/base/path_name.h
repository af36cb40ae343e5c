// The parts of a path written in either view ('\' or '/' between names).
#pragma once

#include <span>
#include <string_view>

#include "base/ascii.h"

namespace tvx {

// The text after the last '\' or '/' (the whole text when there is none).
inline std::string_view FileNamePart(std::string_view path) {
  size_t split = path.find_last_of("\\/");
  return split == std::string_view::npos ? path : path.substr(split + 1);
}

// True when the name's extension (from its last '.') is one of `extensions` (each written with
// its dot), letter case ignored.
inline bool ExtensionIsOneOf(std::string_view name, std::span<const std::string_view> extensions) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  for (std::string_view known : extensions) {
    if (EqualsNoCase(name.substr(dot), known)) return true;
  }
  return false;
}

}  // namespace tvx
