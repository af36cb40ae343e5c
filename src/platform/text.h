// Text encodings of the files the program reads and writes: UTF-8 inside, GBK (code page 936)
// and UTF-16LE on disk, and the rule that tells a file's encoding from its bytes.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

enum class TextEncoding {
  kUtf8,     // UTF-8 without a byte-order mark (also plain ASCII)
  kUtf8Bom,  // UTF-8 after EF BB BF
  kUtf16Le,  // UTF-16 little-endian after FF FE
  kGbk,      // GBK: every file whose bytes are not valid UTF-8
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// Replaces every byte that is not part of a valid UTF-8 sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// GBK bytes to UTF-8; each byte that starts no valid GBK character becomes U+FFFD. Never throws.
std::string DecodeGbk(std::string_view bytes);
// UTF-8 to GBK; a character GBK lacks (and each invalid UTF-8 byte) becomes '?'.
std::string EncodeGbk(std::string_view utf8);

// What becomes of bytes that are not UTF-8 on their way through UTF-16.
enum class StrayBytes {
  kReplace,  // U+FFFD
  // Each travels as the lone low surrogate U+DC80..U+DCFF and comes back as the same byte, so
  // data of any bytes survives the round trip (registry values through a .reg file).
  kKeep,
};

// UTF-16LE bytes (no byte-order mark) to UTF-8: an odd trailing byte is dropped, an unpaired
// surrogate becomes U+FFFD (with kKeep, U+DC80..U+DCFF become their byte).
std::string DecodeUtf16Le(std::string_view bytes, StrayBytes stray = StrayBytes::kReplace);
// UTF-8 to UTF-16LE bytes without a byte-order mark.
std::string EncodeUtf16Le(std::string_view utf8, StrayBytes stray = StrayBytes::kReplace);

struct DecodedText {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::kUtf8;
};

// A file's bytes as UTF-8 text: UTF-16LE with its byte-order mark, UTF-8 with its byte-order mark
// (invalid bytes become U+FFFD), valid UTF-8, and anything else as GBK.
DecodedText TextFromFileBytes(std::string bytes);

// UTF-8 text in a file's encoding, without a byte-order mark.
std::string EncodeText(std::string_view utf8, TextEncoding encoding);
// The byte-order mark a file of this encoding starts with ("" for kUtf8 and kGbk).
std::string_view ByteOrderMark(TextEncoding encoding);

// The length of the UTF-8 sequence a lead byte announces (1 for ASCII and stray bytes); callers
// clamp it to the text that is left.
size_t Utf8LeadLength(char lead);

}  // namespace tvx
