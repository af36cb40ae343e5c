/*
 * Converts text between UTF-8 and the on-disk encodings, and tells a file's encoding from its
 * bytes. DecodeUtf8At is shared by validation, sanitizing, GBK encoding and UTF-16 encoding, so
 * all of them agree on which bytes are invalid. GBK goes through iconv, with an ASCII-only
 * fallback when the converter cannot be opened.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace tvx {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character at `pos` and its length in bytes; kInvalid (length 1) for a byte that starts no
// valid sequence.
char32_t DecodeUtf8At(std::string_view text, size_t pos, size_t& length) {
  // Every invalid return leaves length at 1, so callers step over exactly one bad byte; callers
  // pass pos < text.size().
  length = 1;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  size_t need;
  char32_t code;
  // The second byte's bounds reject overlong forms, surrogates and values above U+10FFFF. E0 80 80
  // would spell U+0000, so E0 needs A0 or above. ED A0 80 would be U+D800, so ED needs 9F or
  // below. F4 90 80 80 would be U+110000.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kInvalid;
  }
  // A lead needing `need` continuation bytes requires need + 1 bytes from pos: E2 at pos 5 of a
  // 7-byte text leaves 2, too few.
  if (text.size() - pos <= need) return kInvalid;
  if (byte(1) < low || byte(1) > high) return kInvalid;
  for (size_t i = 1; i <= need; ++i) {
    if (!IsContinuation(byte(i))) return kInvalid;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  length = need + 1;
  return code;
}

// Callers pass at most U+10FFFF; U+20AC, for example, gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUtf16Unit(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

struct IconvCloser {
  void operator()(std::remove_pointer_t<iconv_t>* cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as (iconv_t)-1, not null, so it is turned into an empty handle that
  // callers can test.
  if (cd == reinterpret_cast<iconv_t>(-1)) return IconvHandle();
  return IconvHandle(cd);
}

// Converts `in` with `cd`; where a sequence cannot be converted (invalid, incomplete or without a
// counterpart) appends `replacement` and skips `skip(rest)` bytes of the input.
template <typename Skip>
std::string ConvertLenient(iconv_t cd, std::string_view in, std::string_view replacement,
                           Skip skip) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  char buffer[4096];
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    // iconv converts as much as fits in the buffer and advances in_ptr and in_left past what it
    // consumed, so the output is appended before its result is examined.
    size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<size_t>(out_ptr - buffer));
    if (result != static_cast<size_t>(-1)) continue;
    // A full buffer after some output means more to convert. With no output at all the input
    // cannot advance, so it is handled like a bad sequence.
    if (errno == E2BIG && out_ptr != buffer) continue;
    out += replacement;
    size_t n = skip(std::string_view(in_ptr, in_left));
    in_ptr += n;
    in_left -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t length;
    if (DecodeUtf8At(bytes, pos, length) == kInvalid) return false;
    pos += length;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t length;
    if (DecodeUtf8At(bytes, pos, length) == kInvalid) {
      AppendUtf8(out, kReplacement);
    } else {
      out.append(bytes.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

std::string DecodeGbk(std::string_view bytes) {
  IconvHandle cd = OpenIconv("UTF-8", "GBK");
  if (!cd) {
    // Without the converter only ASCII can be read faithfully.
    std::string out;
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        AppendUtf8(out, kReplacement);
      }
    }
    return out;
  }
  // One byte is skipped per failure, so a broken two-byte pair yields U+FFFD and conversion
  // resumes at its second byte.
  return ConvertLenient(cd.get(), bytes, "\xEF\xBF\xBD", [](std::string_view) { return 1; });
}

std::string EncodeGbk(std::string_view utf8) {
  // The length of the character that failed, so that one character becomes one '?'.
  auto skip_character = [](std::string_view rest) {
    size_t length;
    DecodeUtf8At(rest, 0, length);
    return length;
  };
  IconvHandle cd = OpenIconv("GBK", "UTF-8");
  if (!cd) {
    std::string out;
    for (size_t pos = 0; pos < utf8.size();) {
      size_t length = skip_character(utf8.substr(pos));
      // One character, valid or not, becomes one '?': C3 A9 has length 2 and gives a single '?',
      // and a stray 0xFF gives one too.
      out += static_cast<unsigned char>(utf8[pos]) < 0x80 ? utf8[pos] : '?';
      pos += length;
    }
    return out;
  }
  return ConvertLenient(cd.get(), utf8, "?", skip_character);
}

std::string DecodeUtf16Le(std::string_view bytes, StrayBytes stray) {
  std::string out;
  out.reserve(bytes.size());
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    char32_t code = unit(i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units) {
      char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // DC80..DCFF are the escapes EncodeUtf16Le makes with kKeep, one per byte 0x80..0xFF, so
    // subtracting 0xDC00 restores the byte.
    if (stray == StrayBytes::kKeep && code >= 0xDC80 && code <= 0xDCFF) {
      out += static_cast<char>(code - 0xDC00);
    } else {
      AppendUtf8(out, (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code);
    }
  }
  return out;
}

std::string EncodeUtf16Le(std::string_view utf8, StrayBytes stray) {
  std::string out;
  out.reserve(utf8.size() * 2);
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t length;
    char32_t code = DecodeUtf8At(utf8, pos, length);
    if (code == kInvalid) {
      // Invalid bytes are always 0x80 or above, since DecodeUtf8At returns each ASCII byte as
      // itself, so the escape lands in DC80..DCFF: 0xFF becomes DCFF.
      code = stray == StrayBytes::kKeep ? 0xDC00 + static_cast<unsigned char>(utf8[pos])
                                        : kReplacement;
    }
    pos += length;
    // U+1F600 minus 0x10000 is 0xF600: its top ten bits 0x3D give D83D and its low ten bits 0x200
    // give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUtf16Unit(out, 0xD800 + (code >> 10));
      AppendUtf16Unit(out, 0xDC00 + (code & 0x3FF));
    } else {
      AppendUtf16Unit(out, code);
    }
  }
  return out;
}

DecodedText TextFromFileBytes(std::string bytes) {
  std::string_view view(bytes);
  // The order decides: FF FE first, then the UTF-8 mark, then plain UTF-8 validity, and only bytes
  // failing all three are read as GBK. An empty file counts as kUtf8.
  if (view.starts_with("\xFF\xFE")) {
    return {DecodeUtf16Le(view.substr(2)), TextEncoding::kUtf16Le};
  }
  if (view.starts_with("\xEF\xBB\xBF")) {
    if (IsValidUtf8(view.substr(3))) {
      bytes.erase(0, 3);
      return {std::move(bytes), TextEncoding::kUtf8Bom};
    }
    return {SanitizeUtf8(view.substr(3)), TextEncoding::kUtf8Bom};
  }
  if (IsValidUtf8(view)) return {std::move(bytes), TextEncoding::kUtf8};
  return {DecodeGbk(view), TextEncoding::kGbk};
}

std::string EncodeText(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf16Le:
      return EncodeUtf16Le(utf8);
    case TextEncoding::kGbk:
      return EncodeGbk(utf8);
    case TextEncoding::kUtf8:
    case TextEncoding::kUtf8Bom:
      break;
  }
  // An invalid byte written into a UTF-8 file would turn the whole file into GBK on the next read.
  return SanitizeUtf8(utf8);
}

std::string_view ByteOrderMark(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8Bom:
      return "\xEF\xBB\xBF";
    case TextEncoding::kUtf16Le:
      return "\xFF\xFE";
    case TextEncoding::kUtf8:
    case TextEncoding::kGbk:
      break;
  }
  return "";
}

size_t Utf8LeadLength(char lead) {
  auto byte = static_cast<unsigned char>(lead);
  // Continuation bytes 80..BF fall below C0 and count as 1, like ASCII; every byte from F0 up,
  // F8..FF included, counts as 4.
  if (byte < 0xC0) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  return 4;
}

}  // namespace tvx
