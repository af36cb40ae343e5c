#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tvx {
namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";

TEST(Utf8, ValidityFollowsTheStrictRules) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii\r\n", true},
      {kChineseUtf8, true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"a\0b"s, true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE4\xB8", false},          // cut short
      {"\x80", false},              // lone continuation
      {kChineseGbk, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(SanitizeUtf8("a\xC0\x80z"), "a" + kReplacement + kReplacement + "z");
}

TEST(Gbk, DecodesAndEncodesChineseText) {
  EXPECT_EQ(DecodeGbk("ab" + kChineseGbk), "ab" + kChineseUtf8);
  EXPECT_EQ(EncodeGbk("ab" + kChineseUtf8), "ab" + kChineseGbk);
  EXPECT_EQ(DecodeGbk("\x80"), "\xE2\x82\xAC");  // the euro sign of code page 936
}

TEST(Gbk, UndecodableBytesBecomeReplacementsAndKeepLineBreaks) {
  // A lead byte before a line break must not swallow it: line structure survives decoding.
  EXPECT_EQ(DecodeGbk("a\x81\nb"), "a" + kReplacement + "\nb");
  EXPECT_EQ(DecodeGbk("\xFF" + kChineseGbk), kReplacement + kChineseUtf8);
  EXPECT_EQ(DecodeGbk("end\xD6"), "end" + kReplacement);
  EXPECT_EQ(DecodeGbk("a\0b"s), "a\0b"s);
}

TEST(Gbk, CharactersGbkLacksBecomeOneQuestionMarkEach) {
  EXPECT_EQ(EncodeGbk("x\xF0\x9F\x98\x80y"), "x?y");                   // U+1F600
  EXPECT_EQ(EncodeGbk("\xD7\x90" + kChineseUtf8), "?" + kChineseGbk);  // Hebrew alef
  EXPECT_EQ(EncodeGbk("bad\xFFutf8"), "bad?utf8");
}

TEST(Utf16, RoundTripsAndRepairsDamagedInput) {
  const std::string smile_utf8 = "\xF0\x9F\x98\x80";
  const std::string smile_utf16 = "\x3D\xD8\x00\xDE"s;
  const std::string text_utf16 = "A\0"s + "\x2D\x4E"s + smile_utf16;  // A中😀
  EXPECT_EQ(DecodeUtf16Le(text_utf16), "A\xE4\xB8\xAD" + smile_utf8);
  EXPECT_EQ(EncodeUtf16Le("A\xE4\xB8\xAD" + smile_utf8), text_utf16);

  EXPECT_EQ(DecodeUtf16Le("A\0B"s), "A");  // odd byte dropped
  EXPECT_EQ(DecodeUtf16Le("\x3D\xD8"
                          "A\0"s),
            kReplacement + "A");                        // lone high surrogate
  EXPECT_EQ(DecodeUtf16Le("\x00\xDE"s), kReplacement);  // lone low surrogate
  EXPECT_EQ(DecodeUtf16Le("\x3D\xD8"s), kReplacement);  // high at the end
  EXPECT_EQ(EncodeUtf16Le("\xFF"), "\xFD\xFF");
}

// Data of any bytes (a registry value through a .reg file) must come back byte for byte.
TEST(Utf16, KeptStrayBytesComeBackExactly) {
  const std::string mixed =
      "a\xFF\xE4\xB8\xAD\x80\xC0\xAF"
      "b";  // stray, 中, strays, overlong
  const std::string utf16 = EncodeUtf16Le(mixed, StrayBytes::kKeep);
  EXPECT_EQ(utf16.substr(2, 2), "\xFF\xDC"s);  // the stray byte as a lone low surrogate
  EXPECT_EQ(DecodeUtf16Le(utf16, StrayBytes::kKeep), mixed);
  EXPECT_EQ(DecodeUtf16Le(utf16),
            "a" + kReplacement + "\xE4\xB8\xAD" + kReplacement + kReplacement + kReplacement + "b");
  // A real surrogate pair and a lone high surrogate are no stray bytes.
  EXPECT_EQ(DecodeUtf16Le("\x3D\xD8\x00\xDE"s, StrayBytes::kKeep), "\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeUtf16Le("\x3D\xD8"s, StrayBytes::kKeep), kReplacement);
}

TEST(FileText, DetectsTheEncodingFromTheBytes) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::string text;
  };
  const Case cases[] = {
      {"", TextEncoding::kUtf8, ""},
      {"k=" + kChineseUtf8, TextEncoding::kUtf8, "k=" + kChineseUtf8},
      {"\xEF\xBB\xBFk=" + kChineseUtf8, TextEncoding::kUtf8Bom, "k=" + kChineseUtf8},
      {"\xFF\xFEk\0=\0\x2D\x4E"s, TextEncoding::kUtf16Le, "k=\xE4\xB8\xAD"},
      {"k=" + kChineseGbk, TextEncoding::kGbk, "k=" + kChineseUtf8},
  };
  for (const Case& c : cases) {
    DecodedText decoded = TextFromFileBytes(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(decoded.text, c.text) << c.bytes;
    EXPECT_EQ(std::string(ByteOrderMark(c.encoding)) + EncodeText(decoded.text, c.encoding),
              c.bytes)
        << "round trip of " << c.bytes;
  }
  DecodedText damaged = TextFromFileBytes("\xEF\xBB\xBF\xFF");
  EXPECT_EQ(damaged.encoding, TextEncoding::kUtf8Bom);
  EXPECT_EQ(damaged.text, kReplacement);
}

}  // namespace
}  // namespace tvx
