// The error a failed command raises up to the command boundary, carrying the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace tvx {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace tvx
