// One-line values in the program's own record files: '%' and the characters a record's syntax
// needs are written as %XX.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvx {

// `text` with '%' and every character of `specials` written as %XX (upper-case hex).
std::string PercentEscape(std::string_view text, std::string_view specials);
// The text back; nullopt for a '%' not followed by two hex digits.
std::optional<std::string> PercentUnescape(std::string_view text);

}  // namespace tvx
