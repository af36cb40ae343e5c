// ASCII-only letter case: the case rules of file names, process names, list items and passwords.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

char AsciiUpper(char c);
char AsciiLower(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// The value of a hexadecimal digit in either case, or -1.
int HexDigitValue(char c);
// Position of `needle` in `text` ignoring case, or npos.
size_t FindNoCase(std::string_view text, std::string_view needle);

}  // namespace tvx
