// Names and paths as the program shows them, in text, JSON and reports alike.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

// A name or path as `tvx` and the reports show it, in text and in JSON alike: valid UTF-8 passes
// unchanged; each byte that is not part of valid UTF-8, and each control character (U+0000 to
// U+001F and U+007F), is written as \xHH (two lower-case hex digits). So a line never breaks inside
// a name and a JSON string always holds valid UTF-8.
std::string DisplayText(std::string_view text);

}  // namespace tvx
