/*
 * Tests reading, applying and writing registry files in the registry editor's text format.
 * ParseRegFile turns bytes into key and value entries plus skipped line numbers, and ApplyRegFile
 * writes those entries into a Registry and returns the line numbers it could not apply.
 * ExportRegFile writes a key tree back as bytes. The cases cover both headers in UTF-16LE and
 * UTF-8, every value form and deletion, broken lines skipped while the rest imports, and an export
 * reimported into unused stores.
 */
#include "platform/reg_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

// All tests here work under the local machine root.
constexpr RegRoot kLM = RegRoot::kLocalMachine;

// Makes UTF-16LE text with a byte order mark by adding a zero byte after each character, e.g. "A"
// becomes FF FE 41 00; the input must be 7-bit ASCII.
std::string Utf16(std::string_view ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class RegFileTest : public ::testing::Test {
 protected:
  // Each call gives a registry on its own pair of store files named after name, apart from
  // registry_, so an import can be checked in stores nothing else has written.
  Registry Fresh(const std::string& name) {
    return Registry(dir_ / (name + "-m.db"), dir_ / (name + "-u.db"));
  }
  TempDir dir_;
  // Declared after dir_, so the folder exists before the store paths are built from it.
  Registry registry_{dir_ / "m.db", dir_ / "u.db"};
};

// The same body must parse identically under all four headers, the UTF-16 one being decoded first.
// One key line and two values give three entries.
TEST_F(RegFileTest, ReadsBothHeadersInEveryEncoding) {
  const std::string body =
      "\r\n[HKEY_LOCAL_MACHINE\\Software\\Enc]\r\n\"name\"=\"value\"\r\n\"n\"=dword:0000002a\r\n";
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"utf-16le", Utf16("Windows Registry Editor Version 5.00\r\n" + body)},
      {"utf-8 bom", "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n" + body},
      {"utf-8", "Windows Registry Editor Version 5.00\n" + body},
      {"regedit4", "REGEDIT4\r\n" + body},
  };
  for (const Case& c : cases) {
    RegFile file = ParseRegFile(c.bytes);
    EXPECT_TRUE(file.skipped_lines.empty()) << c.label;
    ASSERT_EQ(file.entries.size(), 3u) << c.label;
    EXPECT_EQ(file.entries[0].kind, RegFileEntry::Kind::kCreateKey);
    EXPECT_EQ(file.entries[0].path, "Software\\Enc");
    EXPECT_EQ(file.entries[1].value, RegValue::MakeString("name", "value")) << c.label;
    EXPECT_EQ(file.entries[2].value, RegValue::MakeDword("n", 42)) << c.label;
  }
  // Empty input, an unknown version number, and text with no header are rejected with Error rather
  // than parsed.
  for (std::string_view bad :
       {"", "Windows Registry Editor Version 4.00\r\n", "[HKEY_LOCAL_MACHINE\\X]\r\n"}) {
    EXPECT_THROW(ParseRegFile(bad), Error) << bad;
  }
}

TEST_F(RegFileTest, ImportsEveryValueFormAndDeletion) {
  // Software\Old\Deep is made first so that the [-...] line has a whole tree to delete, which
  // shows that deletion takes subkeys.
  ASSERT_TRUE(registry_.OpenKey(kLM, "Software\\Old\\Deep", true));
  ASSERT_TRUE(registry_.SetValue(kLM, "Software\\Old\\Deep", RegValue::MakeDword("x", 1)));
  // The hex: value continues over a line ending in a backslash. "gone" is set and then removed by
  // =-, so it is missing from the expected list.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "; a comment\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Forms]\r\n"
      "@=\"default\"\r\n"
      "\"quoted \\\"name\\\"\"=\"C:\\\\dir\\\\a.exe \\\"arg\\\"\"\r\n"
      "\"d\" = dword:ffffffff\r\n"
      "\"bin\"=hex:00,01,\\\r\n"
      "    fe,FF\r\n"
      // "%a%" and "x","y" in UTF-16LE with their terminators.
      "\"exp\"=hex(2):25,00,61,00,25,00,00,00\r\n"
      "\"multi\"=hex(7):78,00,00,00,79,00,00,00,00,00\r\n"
      "\"none\"=hex(0):\r\n"
      "\"gone\"=\"soon\"\r\n"
      "\"gone\"=-\r\n";
  std::vector<size_t> skipped = ApplyRegFile(registry_, ParseRegFile(Utf16(text)));
  EXPECT_TRUE(skipped.empty());
  EXPECT_FALSE(registry_.KeyExists(kLM, "Software\\Old"));
  // Values read back in order of first write, which here is the file's order.
  const std::vector<RegValue> expected = {
      RegValue::MakeString("", "default"),
      RegValue::MakeString("quoted \"name\"", "C:\\dir\\a.exe \"arg\""),
      RegValue::MakeDword("d", 0xffffffff),
      RegValue::MakeBinary("bin", std::string("\x00\x01\xfe\xff", 4)),
      RegValue::MakeString("exp", "%a%", REG_EXPAND_SZ),
      RegValue::MakeMultiString("multi", {"x", "y"}),
      RegValue::MakeBinary("none", "", REG_NONE),
  };
  EXPECT_EQ(registry_.Values(kLM, "Software\\Forms"), expected);

  // REGEDIT4 writes text in hex as ANSI bytes.
  ApplyRegFile(registry_, ParseRegFile("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Forms]\r\n"
                                       "\"exp\"=hex(2):25,62,25,00\r\n"));
  // Under REGEDIT4, hex(2) bytes are taken as single-byte characters up to the zero terminator, so
  // four bytes give a three-character text.
  EXPECT_EQ(registry_.GetValue(kLM, "Software\\Forms", "exp")->data, "%b%");
}

TEST_F(RegFileTest, BrokenLinesAreSkippedAndCountedWhileTheRestImports) {
  std::string text =
      "Windows Registry Editor Version 5.00\n"    // 1
      "\"orphan\"=\"no key yet\"\n"               // 2
      "[HKEY_LOCAL_MACHINE\\Software\\Broken]\n"  // 3
      "\"ok1\"=\"kept\"\n"                        // 4
      "\"d\"=dword:123456789\n"                   // 5: nine digits
      "\"h\"=hex:01,zz\n"                         // 6
      "\"u\"=\"unterminated\n"                    // 7
      "just words\n"                              // 8
      "\"t\"=\"text\" trailing\n"                 // 9
      "\"big\"=\"" +
      std::string(1 << 20, 'a') +
      "\"\n"                                      // 10: over 1 MiB
      "[HKEY_NOWHERE\\Software\\X]\n"             // 11
      "\"under-unknown\"=\"x\"\n"                 // 12
      "[-HKEY_LOCAL_MACHINE\\Software]\n"         // 13: never deleted
      "[HKEY_LOCAL_MACHINE\\Software\\Broken]\n"  // 14
      "\"ok2\"=dword:1\n"                         // 15
      "\"" +
      std::string(16384, 'n') + "\"=\"name too long\"\n";  // 16
  std::vector<size_t> skipped = ApplyRegFile(registry_, ParseRegFile(text));
  EXPECT_EQ(skipped, (std::vector<size_t>{2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}));
  EXPECT_EQ(registry_.GetValue(kLM, "Software\\Broken", "ok1")->AsText(), "kept");
  EXPECT_EQ(registry_.GetValue(kLM, "Software\\Broken", "ok2")->AsDword(), 1u);
  // Only ok1 and ok2 exist, so none of the broken values was partly written.
  EXPECT_EQ(registry_.Values(kLM, "Software\\Broken").size(), 2u);
  // The refused deletion of Software left the standard Run key in place.
  EXPECT_TRUE(registry_.KeyExists(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
}

TEST_F(RegFileTest, ExportReimportsExactlyInRegeditForm) {
  auto key = registry_.OpenKey(kLM, "Software\\Round", true);
  ASSERT_TRUE(key);
  std::string long_binary;
  for (int i = 0; i < 300; ++i) long_binary += static_cast<char>(i);
  // The list spans every type, a string that is not UTF-8, an empty multi-string and a type 0x0b
  // value. The 300-byte binary is long enough that its hex must wrap over several lines.
  const std::vector<RegValue> values = {
      RegValue::MakeString("", "default"),
      RegValue::MakeString("sz \"q\" \\", "\xe4\xb8\xad \\ \"x\""),
      RegValue::MakeString("lines", "one\r\ntwo"),
      RegValue::MakeString("not-utf8", "\xb2\xe2\xca\xd4"),
      RegValue::MakeString("exp", "%windir%\\x", REG_EXPAND_SZ),
      RegValue::MakeDword("dw", 0x1f),
      RegValue::MakeMultiString("multi", {"a", "", "b"}),
      RegValue::MakeMultiString("multi-empty", {}),
      RegValue::MakeBinary("bin", long_binary),
      RegValue::MakeBinary("odd", "\x01\x02", 0x0b),
  };
  for (const RegValue& value : values) ASSERT_TRUE(key->SetValue(value));
  ASSERT_TRUE(key->OpenSubKey("Child\\Grandchild", true));
  ASSERT_TRUE(registry_.SetValue(kLM, "Software\\Round\\Child", RegValue::MakeDword("c", 5)));

  // The path is given in lower case, yet the header checked below shows the stored spelling
  // SOFTWARE\Round.
  std::string bytes = ExportRegFile(registry_, kLM, "software\\round");
  ASSERT_EQ(bytes.substr(0, 2), "\xff\xfe");
  RegFile parsed = ParseRegFile(bytes);
  EXPECT_TRUE(parsed.skipped_lines.empty());

  // Every line is CRLF-ended and fits 80 columns (UTF-16: two bytes a character).
  std::string text;
  // Keeps one byte per UTF-16 character after the two-byte mark, and any character above one byte
  // shows as '?'. That is enough for the line-end and width checks.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
  size_t start = 0;
  // Each line must be non-empty and end in CR before LF; the width is measured without the CR, so
  // at most 80 characters.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ASSERT_GT(end, start);
    EXPECT_EQ(text[end - 1], '\r');
    EXPECT_LE(end - 1 - start, 80u) << text.substr(start, end - start);
  }
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Round]\r\n@=\"default\"\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"dw\"=dword:0000001f\r\n"), std::string::npos);

  // Importing the parsed export into unused stores must skip nothing and reproduce the values in
  // order, the one child with its value, and the grandchild.
  Registry fresh = Fresh("fresh");
  EXPECT_TRUE(ApplyRegFile(fresh, parsed).empty());
  EXPECT_EQ(fresh.Values(kLM, "Software\\Round"), values);
  EXPECT_EQ(fresh.SubKeys(kLM, "Software\\Round"), std::vector<std::string>{"Child"});
  EXPECT_EQ(fresh.GetValue(kLM, "Software\\Round\\Child", "c")->AsDword(), 5u);
  EXPECT_TRUE(fresh.KeyExists(kLM, "Software\\Round\\Child\\Grandchild"));

  // A key that does not exist throws rather than exporting an empty file.
  EXPECT_THROW(ExportRegFile(registry_, kLM, "Software\\Missing"), Error);
}

}  // namespace
}  // namespace tvx
