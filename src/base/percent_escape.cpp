/*
 * Writes and reads the %XX form used in the record files' one-line values. PercentEscape always
 * escapes '%' itself as well as `specials`, so PercentUnescape can tell an escape from a literal
 * character, and unescaping the escaped text gives the input back.
 */
#include "base/percent_escape.h"

#include "base/ascii.h"

namespace tvx {

std::string PercentEscape(std::string_view text, std::string_view specials) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (c == '%' || specials.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> PercentUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must lie inside the text: for "ab%4" (size 4, '%' at 2), 2 + 2 >= 4 gives
    // nullopt.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = HexDigitValue(text[i + 1]);
    int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace tvx
