/*
 * Tests language choice and message lookup. The language name comes from Lang/Lang.ini or, when
 * that holds no valid choice, from the system language id. GetLanguageFileName finds that name's
 * .ini in the Lang folder without regard to case. LoadLanguageStrings reads the file's [Strings]
 * section into ctx.messages, which GetLangString reads with placeholders expanded, so a change of
 * language needs a fresh load. A malformed file pins how the table reader treats bad keys,
 * repeats, long values and non-UTF-8 text, and the shipped files are checked for every listed
 * message and caption.
 */
#include "config/language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "config_env.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace tvx {
namespace {

using testing::ConfigEnv;

// The message numbers the program shows; every language file must hold each of them.
constexpr int kMessageNumbers[] = {3,  4,  5,  7,  9,  11, 12, 13, 15, 19, 20, 21, 28, 29, 31,
                                   32, 33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 53, 54, 56, 58,
                                   59, 60, 61, 62, 63, 68, 71, 74, 75, 76, 81, 83, 84};

// Binary mode keeps the CRLF line ends that the written Lang.ini is compared against byte for
// byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Ids sharing a low byte do not all get a name: 0x2C09 gives ENGLISH but 0x3009 gives none.
TEST(LanguageNames, SystemLanguageIdsAndMenuCodes) {
  struct Case {
    uint16_t id;
    const char* name;
  } id_cases[] = {
      {0x0804, "CHINESE_SIMPLIFIED"},
      {0x0404, "CHINESE_TRADITIONAL"},
      {0x0C04, "CHINESE_TRADITIONAL"},
      {0x1004, "CHINESE_TRADITIONAL"},
      {0x1404, ""},  // Macau: sublanguage 5 has no name
      {0x0004, ""},
      {0x0409, "ENGLISH"},
      {0x2C09, "ENGLISH"},
      {0x3009, ""},
      {0x0009, ""},
      {0x0407, "GERMAN"},
      {0x0400, "NEUTRAL"},
      {0x0438, "FAEROESE"},
      {0x0417, ""},
      {0x0439, ""},
      {0x0436, "AFRIKAANS"},
      {0x042A, "VIETNAMESE"},
      {0x03FF, ""},
  };
  for (const Case& c : id_cases) {
    EXPECT_EQ(LanguageNameFromLangId(c.id), c.name) << std::hex << c.id;
  }
  // Codes outside the named set give the empty name, including -1 and 109, one past the last
  // Chinese code.
  struct TagCase {
    int code;
    const char* name;
  } tag_cases[] = {
      {60, "ENGLISH"},
      {70, "ENGLISH"},
      {105, "CHINESE_TRADITIONAL"},
      {106, "CHINESE_SIMPLIFIED"},
      {107, "CHINESE_TRADITIONAL"},
      {108, "CHINESE_TRADITIONAL"},
      {4, ""},
      {9, ""},
      {54, "AFRIKAANS"},
      {1, "ARABIC"},
      {71, ""},
      {-1, ""},
      {109, ""},
  };
  for (const TagCase& c : tag_cases) EXPECT_EQ(LanguageNameFromTag(c.code), c.name) << c.code;
}

TEST(CurrentLanguage, FollowsTheSystemAndWritesTheChoiceWhenNoneIsMade) {
  for (const char* id : {"0x0804", "0x0C04", "0x1004"}) {
    ConfigEnv env(id);
    std::string expected =
        std::string(id) == "0x0804" ? "CHINESE_SIMPLIFIED" : "CHINESE_TRADITIONAL";
    EXPECT_EQ(GetCurrentLanguage(env.ctx), expected) << id;
    // The choice is written only when none was made, under [Default] with CRLF line ends.
    EXPECT_EQ(ReadAll(env.program_folder + "Lang/Lang.ini"),
              "[Default]\r\nLanguage=" + expected + "\r\n");
    EXPECT_EQ(GetLanguageFileName(env.ctx), env.program_folder + "Lang/" + expected + ".ini");
  }
  // Without the language folder nothing is written, and no language file is found.
  ConfigEnv bare("0x0804", /*with_lang_folder=*/false);
  EXPECT_EQ(GetCurrentLanguage(bare.ctx), "CHINESE_SIMPLIFIED");
  // Without a Lang folder the choice is not written and the folder is not created. With no
  // language file found, loading leaves the table empty.
  EXPECT_FALSE(std::filesystem::exists(bare.program_folder + "Lang"));
  LoadLanguageStrings(bare.ctx);
  EXPECT_TRUE(bare.ctx.messages.empty());
}

TEST(CurrentLanguage, ChoiceIsUsedAsWrittenAndFoundWithoutRegardToCase) {
  ConfigEnv env;
  env.test_machine.temp().WriteFile("prog/Lang/Lang.ini", "[default]\nlanguage = english\n");
  // Section and key match without regard to case and the spaces around = are dropped, but the
  // value comes back as written, in lower case.
  EXPECT_EQ(GetCurrentLanguage(env.ctx), "english");
  EXPECT_EQ(GetLanguageFileName(env.ctx), env.program_folder + "Lang/ENGLISH.ini");
  LoadLanguageStrings(env.ctx);
  EXPECT_EQ(GetLangString(env.ctx, 12), "Settings saved.");

  SetCurrentLanguage(env.program_folder, "CHINESE_SIMPLIFIED");
  // Messages stay in ctx.messages, so only a new load picks up the changed choice.
  LoadLanguageStrings(env.ctx);
  EXPECT_EQ(GetLangString(env.ctx, 12), "设置已保存。");
}

TEST(CurrentLanguage, NameThatIsAPathCountsAsNoChoice) {
  for (const char* hostile :
       {"../../etc/passwd", "..", "a/b", "..\\ENGLISH", "sub\\ENGLISH", "ENG\tLISH"}) {
    ConfigEnv env;
    env.test_machine.temp().WriteFile("prog/Lang/Lang.ini",
                                      std::string("[Default]\nLanguage=") + hostile + "\n");
    // A name that could leave the Lang folder or holds a control character is treated as no
    // choice, and the system default is written over it.
    EXPECT_EQ(GetCurrentLanguage(env.ctx), "CHINESE_SIMPLIFIED") << hostile;
    EXPECT_EQ(IniReadString(env.program_folder + "Lang/Lang.ini", "Default", "Language", ""),
              "CHINESE_SIMPLIFIED");
    EXPECT_THROW(SetCurrentLanguage(env.program_folder, hostile), Error) << hostile;
  }
}

TEST(LangString, ExpandsPlaceholdersAndGivesEmptyTextForMissingNumbers) {
  ConfigEnv env;
  env.ctx.messages = {
      {75, "Tvx ProductName<br>"}, {1, "ProductName<br>"}, {2, "productname<SPACE>x<Br>y<space>"}};
  EXPECT_EQ(GetRawLangString(env.ctx, 1), "ProductName<br>");
  // The product name goes in unexpanded; the later steps apply to the whole text.
  EXPECT_EQ(GetLangString(env.ctx, 1), "Tvx ProductName\r\n\r\n");
  EXPECT_EQ(GetLangString(env.ctx, 2), "Tvx ProductName\r\n x\r\ny ");
  EXPECT_EQ(GetLangString(env.ctx, 99), "");
  EXPECT_EQ(GetRawLangString(env.ctx, 99), "");
  // An unclosed tag stays as text: the first <br> becomes CRLF and the trailing "<br" is kept.
  EXPECT_EQ(ExpandLangText("<br><br", "P"), "\r\n<br");
}

TEST(MessageTable, HostileLanguageFileReadsWithoutHarm) {
  testing::TempDir dir;
  std::string big(10 << 20, 'x');
  std::string content =
      "7=before any section\n"
      "[other]\n8=not a message\n"
      "  [ Strings ]  ; comment\n"
      "garbage line without equals\n"
      "[broken\n"
      "9\n"
      "07=leading zero\n"
      "7 = \"quoted\" \n"
      "7=second occurrence\n"
      "-1=negative\n"
      "1234567890=too long\n"
      "abc=letters\n"
      "10=" +
      big +
      "\n"
      "11=\xB2\xE2\xCA\xD4\n";  // GBK bytes: the file is not UTF-8, so it is read as GBK
  content += std::string("12=a\0b\n", 7);
  content += "[strings]\n13=later repetition is not searched\n";
  std::string file = dir.WriteFile("X.ini", content);
  // Only the first [Strings] section counts, matched after trimming and without regard to case.
  // Keys must be plain decimal with no leading zero, so 07 is refused. That is why key 7 holds the
  // trimmed, unquoted "quoted" from the first accepted line, and not a later repeat.
  std::map<int, std::string> table = ReadMessageTable(file);
  EXPECT_EQ(table.count(8), 0u);
  EXPECT_EQ(table[7], "quoted");
  EXPECT_EQ(table.count(13), 0u);
  // A value is cut to 2047 bytes, however long its line is.
  EXPECT_EQ(table[10].size(), 2047u);
  EXPECT_EQ(table[11], "测试");
  EXPECT_EQ(table[12], "a");
  for (int key : {0, -1, 1234567890}) EXPECT_EQ(table.count(key), 0u) << key;
  // The four keys kept are 7, 10, 11 and 12.
  EXPECT_EQ(table.size(), 4u);

  dir.WriteFile("NoStrings.ini", "[MainForm]\nCaption=x\n");
  EXPECT_TRUE(ReadMessageTable(dir / "NoStrings.ini").empty());
  EXPECT_TRUE(ReadMessageTable(dir / "missing.ini").empty());
}

TEST(ShippedLanguageFiles, HoldEveryMessageAndEveryWindow) {
  for (const char* name : {"CHINESE_SIMPLIFIED.ini", "ENGLISH.ini"}) {
    std::string path = testing::ShippedLanguageFile(name);
    std::map<int, std::string> table = ReadMessageTable(path);
    for (int number : kMessageNumbers) {
      EXPECT_FALSE(table[number].empty()) << name << " lacks message " << number;
    }
    for (const char* window :
         {"MainForm", "frmSetting", "frmScanProcess", "frmSelChoice", "frmTipWithNoShowAgain",
          "frm_FixUSBFiles", "frm_ManualSelect", "frmPasswordNew"}) {
      EXPECT_FALSE(IniReadString(path, window, "Caption", "").empty()) << name << " " << window;
    }
    // A radio group without its items would show no choice at all.
    std::string items = IniReadString(path, "frmSelChoice", "rgChoice.Items.CommaText", "");
    EXPECT_FALSE(items.empty()) << name;
    EXPECT_TRUE(items.front() != '"' || items.back() == '"') << name << ": " << items;
    EXPECT_EQ(table[75], "Tornavex");
    // The drive pop-up is opened from the "X:\" it holds: message 54 follows the letter.
    EXPECT_EQ(table[54].substr(0, 2), ":\\") << name;
  }
  // The Chinese file is GBK, as language files of the system are.
  std::string chinese = ReadAll(testing::ShippedLanguageFile("CHINESE_SIMPLIFIED.ini"));
  EXPECT_FALSE(IsValidUtf8(chinese));
  EXPECT_EQ(ReadMessageTable(testing::ShippedLanguageFile("CHINESE_SIMPLIFIED.ini"))[36],
            "停止扫描");
}

}  // namespace
}  // namespace tvx
