/*
 * Checks the INI profile reader and writer against files in a temporary folder, using Windows
 * profile rules. The fixture's Write replaces test.ini and returns its path, and Read returns its
 * raw bytes so that writes can be compared byte for byte. The reads cover section and key
 * matching, every accepted encoding and line end, value and listing limits counted in the file's
 * own units, and hostile input. The writes must keep every other byte, the encoding, the line ends
 * and the file mode, while refusing line breaks and unwritable targets with an Error.
 */
#include "platform/ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

// With a count of 0 the result is empty.
std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

class IniTest : public ::testing::Test {
 protected:
  // Every call overwrites the same file, so each case in a loop starts from its own content.
  std::string Write(std::string_view content) { return dir_.WriteFile("test.ini", content); }
  std::string Read() { return dir_.ReadFile("test.ini"); }

  testing::TempDir dir_;
};

TEST_F(IniTest, ReadsWithTheWindowsProfileRules) {
  std::string path = Write(
      "orphan=before any section\n"
      "; comment=1\n"
      "  [Main]  trailing text\n"
      "  Key1 = value one  \n"
      "key1=second\n"
      "Quoted=\"  spaced  \"\n"
      "Single='x'\n"
      "Mixed=\"x'\n"
      "Lone=\"\n"
      "Empty=\"\"\n"
      "Semi=a;b\n"
      "NoEquals\n"
      "Eq=a=b\n"
      "[other]\n"
      "k=o\n"
      "[MAIN]\n"
      "Late=1\n");
  struct Case {
    std::string section, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"main", "KEY1", "value one"},     // names ignore case; first occurrence wins; blanks trimmed
      {"Main", "\tkey1 ", "value one"},  // an asked key loses its blanks
      {" Main", "Key1", std::nullopt},   // an asked section keeps them: " AV2" of "AV1, AV2"
      {"Main ", "Key1", std::nullopt},
      {"Main", "Quoted", "  spaced  "},
      {"Main", "Single", "x"},
      {"Main", "Mixed", "\"x'"},
      {"Main", "Lone", "\""},
      {"Main", "Empty", ""},
      {"Main", "Semi", "a;b"},
      {"Main", "NoEquals", std::nullopt},
      {"Main", "Eq", "a=b"},
      {"Main", "Late", std::nullopt},  // only the first [Main] is searched
      {"Main", "; comment", std::nullopt},
      {"", "orphan", std::nullopt},
      {"other", "k", "o"},
      {"missing", "k", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IniLookup(path, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  // IniReadString falls back to its default both when the key is not found in the first [Main] and
  // when the file is missing.
  EXPECT_EQ(IniReadString(path, "Main", "Late", "dflt"), "dflt");
  EXPECT_EQ(IniReadString(dir_ / "missing.ini", "Main", "Key1", "dflt"), "dflt");
  // Key names keep the case from the file. Only the first "Key1" is listed, and lines with no '='
  // and comment lines give no key.
  EXPECT_THAT(IniKeys(path, "main"),
              ElementsAre("Key1", "Quoted", "Single", "Mixed", "Lone", "Empty", "Semi", "Eq"));
  // The later [MAIN] is not listed a second time, and the lines before the first section form no
  // section.
  EXPECT_THAT(IniSections(path), ElementsAre("Main", "other"));
  EXPECT_TRUE(IniKeys(dir_ / "missing.ini", "main").empty());
  EXPECT_TRUE(IniKeys(path, " main").empty());
}

TEST_F(IniTest, EveryEncodingAndLineEndReadsAlike) {
  const std::string utf8_lf =
      "[\xE8\xAE\xBE\xE7\xBD\xAE]\n"             // [设置]
      "\xE5\x90\x8D=\xE4\xB8\xAD\xE6\x96\x87\n"  // 名=中文
      "[b]\n"
      "k=v";
  // Replaces every LF with the given line end, so each variant holds the same text.
  auto with_ends = [&](std::string_view end) {
    std::string out;
    for (char c : utf8_lf) out += c == '\n' ? std::string(end) : std::string(1, c);
    return out;
  };
  // The variants cover no final line end, LF, CRLF and lone CR, plus marked UTF-8, UTF-16LE with a
  // stray last byte, and unmarked GBK. Every one must give the same lookups and section list.
  const std::string variants[] = {
      utf8_lf,
      utf8_lf + "\n",
      with_ends("\r\n"),
      with_ends("\r"),
      "\xEF\xBB\xBF" + with_ends("\r\n"),
      "\xFF\xFE" + EncodeUtf16Le(with_ends("\r\n")),
      "\xFF\xFE" + EncodeUtf16Le(with_ends("\r")) + "\x01",  // odd byte count
      EncodeGbk(with_ends("\r\n")),
  };
  for (const std::string& bytes : variants) {
    std::string path = Write(bytes);
    EXPECT_EQ(IniLookup(path, "\xE8\xAE\xBE\xE7\xBD\xAE", "\xE5\x90\x8D"),
              "\xE4\xB8\xAD\xE6\x96\x87")
        << bytes;
    // Asking in uppercase still finds the section "b" and the key "k".
    EXPECT_EQ(IniLookup(path, "B", "K"), "v") << bytes;
    EXPECT_THAT(IniSections(path), ElementsAre("\xE8\xAE\xBE\xE7\xBD\xAE", "b")) << bytes;
  }
}

TEST_F(IniTest, LongValuesAreCutAt2047UnitsOfTheFilesOwnEncoding) {
  const std::string kZhong = "\xE4\xB8\xAD";      // 中: 3 UTF-8 bytes, 2 GBK bytes, 1 unit
  const std::string kSmile = "\xF0\x9F\x98\x80";  // 4 UTF-8 bytes, 2 UTF-16 units
  struct Case {
    TextEncoding encoding;
    std::string prefix;
    std::string character;
    size_t expected_count;  // of `character` after the prefix
  };
  // For example, in UTF-8, "ab" plus 681 copies of a 3-byte character is 2045 bytes; one more
  // would need 2048, so the whole character is dropped. In UTF-16, "ab" plus 1022 surrogate pairs
  // is 2046 units, and the next pair would reach 2048.
  const Case cases[] = {
      {TextEncoding::kUtf8, "", "a", 2047},
      {TextEncoding::kUtf8, "a", kZhong, 682},   // 1 + 682 * 3 = 2047
      {TextEncoding::kUtf8, "ab", kZhong, 681},  // 2048 would split the 682nd
      {TextEncoding::kGbk, "a", kZhong, 1023},   // 1 + 1023 * 2 = 2047 GBK bytes
      {TextEncoding::kGbk, "ab", kZhong, 1022},
      {TextEncoding::kUtf16Le, "", kZhong, 2047},
      {TextEncoding::kUtf16Le, "ab", kSmile, 1022},  // never half a surrogate pair
  };
  for (const Case& c : cases) {
    // 3000 copies exceed the 2047-unit limit in every encoding, so each value is cut.
    std::string text = "[s]\r\nk=\"" + c.prefix + Repeat(c.character, 3000) + "\"\r\n";
    // Each file is the encoding's own mark followed by the text in that encoding.
    std::string path = Write(std::string(ByteOrderMark(c.encoding)) + EncodeText(text, c.encoding));
    EXPECT_EQ(IniLookup(path, "s", "k"), c.prefix + Repeat(c.character, c.expected_count))
        << c.prefix << c.character;
  }
}

TEST_F(IniTest, KeyListingHoldsWholeNamesWithin16384UnitsAndEachNameOnce) {
  // "a" is left out because names ignore case and "A" came first.
  std::string text = "[s]\r\nb=1\r\nA=2\r\nc=3\r\na=4\r\n";
  EXPECT_THAT(IniKeys(Write(text), "S"), ElementsAre("b", "A", "c"));

  // 3000 names of 4 characters: 6 GBK bytes, 8 UTF-8 bytes; a NUL after each and one at the end.
  const std::string kJian = "\xE9\x94\xAE";  // 键
  text = "[s]\r\n";
  // Each name is one CJK character and four digits: 7 UTF-8 bytes plus a NUL is 8. With the
  // closing NUL, 16383 bytes remain, so 16383 / 8 = 2047 names fit. In GBK, 6 + 1 = 7 bytes per
  // name gives 2340.
  for (int i = 0; i < 3000; ++i) text += kJian + std::to_string(1000 + i) + "=v\r\n";
  TextList utf8_keys = IniKeys(Write(text), "s");
  ASSERT_EQ(utf8_keys.size(), 16383u / 8);
  // The last name kept has index 2046, so it is 1000 + 2046 = 3046.
  EXPECT_EQ(utf8_keys.back(), kJian + std::to_string(1000 + 16383 / 8 - 1));
  EXPECT_EQ(IniKeys(Write(EncodeGbk(text)), "s").size(), 16383u / 7);
}

TEST_F(IniTest, HostileBytesReadWithoutHarm) {
  // A NUL ends the line's content, as for the Windows reader working on C strings.
  std::string path = Write("[s]\nk=val\0ue\n[t\0]\nafter=1\n\0hidden=1\nm=2"s);
  EXPECT_EQ(IniLookup(path, "s", "k"), "val");
  EXPECT_EQ(IniLookup(path, "s", "after"), "1");  // "[t" has no ']' and opens nothing
  EXPECT_EQ(IniLookup(path, "s", "hidden"), std::nullopt);
  EXPECT_EQ(IniLookup(path, "s", "m"), "2");

  // A 10 MiB junk line and a 10 MiB value must neither stop the reader nor hide the keys that
  // follow.
  std::string huge(10 << 20, 'x');
  path = Write(huge + "\n[s]\nbig=" + huge + "\r\nk=v");
  EXPECT_EQ(IniLookup(path, "s", "big")->size(), 2047u);
  EXPECT_EQ(IniLookup(path, "s", "k"), "v");
  EXPECT_THAT(IniKeys(path, "s"), ElementsAre("big", "k"));

  // These bytes are not valid UTF-8, so the file is decoded as GBK, and the expected value is what
  // that decoding gives for them.
  path = Write("[s]\r\nk=\xFF\xFF\xFF\r\n");  // not UTF-8: read as GBK
  EXPECT_EQ(IniLookup(path, "s", "k"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

  // A link, a folder and a FIFO read as missing files.
  std::string target = Write("[s]\nk=v\n");
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "link.ini").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  for (const char* name : {"link.ini", "fifo.ini", ""}) {
    EXPECT_EQ(IniReadString(dir_ / name, "s", "k", "d"), "d") << name;
  }
}

TEST_F(IniTest, TypedReadsFollowTheValueEncoding) {
  struct Case {
    std::string text;
    int expected;  // with default 3
  };
  // Hex is read as 32 bits, so 0xFFFFFFFF gives -1, while a value wider than 32 bits, trailing
  // junk, a sign alone, or a decimal outside the int range gives the default. Quotes around a
  // value are removed before it is parsed.
  const Case cases[] = {
      {"0x2", 2},
      {"0X1f", 31},
      {"0xFFFFFFFF", -1},
      {"0x100000000", 3},
      {"two", 3},
      {"0x", 3},
      {"0xZZ", 3},
      {"-0", 0},
      {"+7", 7},
      {"12ab", 3},
      {"99999999999", 3},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", 3},
      {"", 3},
      {"\"42\"", 42},
      {"-", 3},
      {"- 1", 3},
  };
  for (const Case& c : cases) {
    std::string path = Write("[Settings]\nUserChoice=" + c.text + "\n");
    EXPECT_EQ(IniReadInt(path, "Settings", "UserChoice", 3), c.expected) << c.text;
  }
  std::string path = Write("[Settings]\nfive=5\nzero=0\nword=yes\n");
  // Any nonzero number reads as true and 0 reads as false.
  EXPECT_TRUE(IniReadBool(path, "Settings", "five", false));
  EXPECT_FALSE(IniReadBool(path, "Settings", "zero", true));
  EXPECT_TRUE(IniReadBool(path, "Settings", "word", true));
  EXPECT_FALSE(IniReadBool(path, "Settings", "missing", false));
  EXPECT_EQ(IniReadInt(dir_ / "missing.ini", "Settings", "x", 3), 3);

  // New keys go after the section's last line and use the file's LF ends. IniWriteBool writes 1 or
  // 0, so writing false to "zero" leaves its line as it was.
  IniWriteInt(path, "Settings", "n", -5);
  IniWriteBool(path, "Settings", "b", true);
  IniWriteBool(path, "Settings", "zero", false);
  EXPECT_EQ(Read(), "[Settings]\nfive=5\nzero=0\nword=yes\nn=-5\nb=1\n");
}

TEST_F(IniTest, WritingKeepsEveryOtherByte) {
  const std::string original =
      "; top\r\n"
      "[a]\r\n"
      "  Key = old ; c\r\n"
      "other=1\r\n"
      "\r\n"
      "[A]\r\n"
      "added=second section\r\n"
      "[b]\r\n"
      "k=2";
  struct Case {
    std::string section, key, value, expected;
  };
  // A replaced line takes the key name as spelled in the file and drops its blanks and trailing
  // comment. A new key goes after the section's last key line, before the blank line. The key in
  // [b] is added after the final line, which has no line end, so a CRLF is put before it and none
  // after. A missing section is added at the end, with CRLF around it.
  const Case cases[] = {
      {"A", "KEY", "new",
       "; top\r\n[a]\r\nKey=new\r\nother=1\r\n\r\n[A]\r\nadded=second section\r\n[b]\r\nk=2"},
      {"a", "added", "v",
       "; top\r\n[a]\r\n  Key = old ; c\r\nother=1\r\nadded=v\r\n\r\n[A]\r\n"
       "added=second section\r\n[b]\r\nk=2"},
      {"b", "x", "y",
       "; top\r\n[a]\r\n  Key = old ; c\r\nother=1\r\n\r\n[A]\r\n"
       "added=second section\r\n[b]\r\nk=2\r\nx=y"},
      {"c", "x", "y", original + "\r\n[c]\r\nx=y\r\n"},
  };
  for (const Case& c : cases) {
    std::string path = Write(original);
    IniWriteString(path, c.section, c.key, c.value);
    EXPECT_EQ(Read(), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(IniLookup(path, c.section, c.key), c.value);
  }

  std::string path = Write(original);
  // Deleting removes the whole matching line. Deleting an absent key changes nothing, and deleting
  // from a missing file does not create it.
  IniDeleteKey(path, "a", "key");
  EXPECT_EQ(Read(), "; top\r\n[a]\r\nother=1\r\n\r\n[A]\r\nadded=second section\r\n[b]\r\nk=2");
  IniDeleteKey(path, "a", "absent");
  IniDeleteKey(dir_ / "none.ini", "a", "absent");
  EXPECT_NE(access((dir_ / "none.ini").c_str(), F_OK), 0);
}

TEST_F(IniTest, WritingKeepsEncodingAndLineEnds) {
  const std::string kValue = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  struct Case {
    std::string before;
    std::string after;
  };
  // UTF-16 output drops the stray last byte. A new section in a UTF-16 file with LF ends also gets
  // LF ends.
  const Case cases[] = {
      {"[s]\nk=1\n", "[s]\nk=1\nn=" + kValue + "\n"},
      {"[s]\rk=1", "[s]\rk=1\rn=" + kValue},
      {"[s]\rk=1\n\n[t]\r", "[s]\rk=1\nn=" + kValue + "\n\n[t]\r"},  // mixed: no CR before an LF
      {"\xEF\xBB\xBF[s]\r\n", "\xEF\xBB\xBF[s]\r\nn=" + kValue + "\r\n"},
      {EncodeGbk("[s]\r\nk=\xE9\x94\xAE\r\n"),
       EncodeGbk("[s]\r\nk=\xE9\x94\xAE\r\nn=" + kValue + "\r\n")},
      {"\xFF\xFE" + EncodeUtf16Le("[s]\r\nk=1\r\n") + "\x01",
       "\xFF\xFE" + EncodeUtf16Le("[s]\r\nk=1\r\nn=" + kValue + "\r\n")},
      {"\xFF\xFE" + EncodeUtf16Le("[t]\nk=1"),
       "\xFF\xFE" + EncodeUtf16Le("[t]\nk=1\n[s]\nn=" + kValue + "\n")},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.before);
    IniWriteString(path, "s", "n", kValue);
    EXPECT_EQ(Read(), c.after) << c.before;
    EXPECT_EQ(IniLookup(path, "s", "n"), kValue);
  }

  std::string fresh = dir_ / "new.ini";
  // A new file is written as unmarked UTF-8 with CRLF line ends.
  IniWriteString(fresh, "s", "k", "v");
  EXPECT_EQ(dir_.ReadFile("new.ini"), "[s]\r\nk=v\r\n");
}

TEST_F(IniTest, WritingRefusesLineBreaksAndUnwritableTargets) {
  std::string path = Write("[s]\nk=v\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct Case {
    std::string section, key, value;
  };
  // A CR, LF or NUL in the section, the key or the value is refused, so a value cannot inject a
  // new line or a new section.
  const Case refused[] = {
      {"s", "k", "a\r\n[evil]\r\nx=1"},
      {"s", "k", "a\nb"},
      {"s", "k", "a\0b"s},
      {"s\n", "k", "v"},
      {"s", "k\r", "v"},
      {"s", "\0"s, "v"},
  };
  for (const Case& c : refused) {
    EXPECT_THROW(IniWriteString(path, c.section, c.key, c.value), Error) << c.value;
    EXPECT_THROW(IniWriteString(dir_ / "none.ini", c.section, c.key, c.value), Error);
  }
  // A refused write changes neither the existing file nor creates the missing one.
  EXPECT_EQ(Read(), "[s]\nk=v\n");
  EXPECT_NE(access((dir_ / "none.ini").c_str(), F_OK), 0);

  IniWriteString(path, "s", "k", "w");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the file's mode is kept

  ASSERT_EQ(symlink(path.c_str(), (dir_ / "link.ini").c_str()), 0);
  dir_.MakeDir("folder.ini");
  // A missing parent folder, a link and a folder all throw an Error naming the target, and the
  // file behind the link keeps the value written before.
  for (const std::string& target :
       {dir_ / "no/such/folder.ini", dir_ / "link.ini", dir_ / "folder.ini"}) {
    try {
      IniWriteString(target, "s", "k", "v");
      ADD_FAILURE() << "wrote " << target;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "Unable to write to " + target);
    }
  }
  EXPECT_EQ(Read(), "[s]\nk=w\n");
}

}  // namespace
}  // namespace tvx
