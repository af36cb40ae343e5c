/*
 * Checks how a startup command line is reduced to a program path, and how registry startup entries
 * are listed and matched against file codes. The first test covers the text helpers alone.
 * StartupScanTest writes Run and load values into the test machine's registry and files onto drive
 * C:. It then compares what FindStartupPrograms, FindStartupEntries and ListStartupEntries return.
 */
#include "detect/startup.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

TEST(StartupPathTest, ExtractsTheProgramACommandLineStarts) {
  struct Case {
    std::string command;
    std::string program;
  };
  // Found paths come back lower-cased. Where no program is found, the expected text is a marker
  // such as None, Skip or empty. The loop also requires IsProgramPath to accept a result exactly
  // when it contains :\.
  const Case cases[] = {
      {"C:\\Windows\\system32\\rundll32.exe C:\\x.dll,Run", "c:\\x.dll"},
      {"\"C:\\Program Files\\A\\a.exe\" /s", "c:\\program files\\a\\a.exe"},
      {"C:\\a.exe C:\\docs\\b.txt", "None"},
      {"c:\\tools\\a.tmp C:\\b.exe", "c:\\b.exe"},
      {"C:\\A.EXE -x", "c:\\a.exe"},
      {"notepad.exe", "None"},
      {"", "None"},
      // The bare host word: the library that follows it.
      {"rundll32.exe C:\\x.dll,Run", "c:\\x.dll"},
      {"RunDll32.exe c:\\lib\\y.dll", "c:\\lib\\y.dll"},
      {"rundll32.exe shell32.dll,Control_RunDLL", "None"},
      {"rundll32.exe C:\\docs\\a.txt", "None"},
      // A drive-rooted path to no program, and an extension before the drive, name no file.
      {"C:\\docs\\b.txt", "Skip"},
      {"x.exe C:\\y", ""},
  };
  for (const Case& c : cases) {
    std::string program = ExtractProgramPath(c.command);
    EXPECT_EQ(program, c.program) << c.command;
    EXPECT_EQ(IsProgramPath(program), c.program.find(":\\") != std::string::npos) << c.command;
  }
  EXPECT_EQ(FirstProgramPath("rundll32.exe C:\\X.dll,Run"), "c:\\x.dll");
  // FirstProgramPath keeps the first drive path even when a later one ends in .exe.
  EXPECT_EQ(FirstProgramPath("C:\\a.dll and D:\\b.exe"), "c:\\a.dll");
  // Commas, spaces and tabs all separate items. Runs of separators give no empty items, and case
  // is kept.
  EXPECT_EQ(SplitLoadList(" C:\\a.exe,,C:\\b.exe\tc.exe "),
            (TextList{"C:\\a.exe", "C:\\b.exe", "c.exe"}));
}

class StartupScanTest : public ::testing::Test {
 protected:
  // Opens the key with creation allowed, so a value can go under a key the machine lacks. A
  // failing ASSERT here ends only this helper.
  void SetValue(RegRoot root, std::string_view path, const RegValue& value) {
    auto key = m_.machine().registry().OpenKey(root, path, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue(value));
  }

  TestMachine m_;
};

TEST_F(StartupScanTest, FindsEntriesWhoseProgramHasAListedCode) {
  const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  m_.temp().WriteFile("drives/C/tools/virus.exe", "abc");  // code 352441C2
  m_.temp().WriteFile("drives/C/tools/ok.exe", "ok");
  m_.temp().WriteFile("drives/C/lib/bad.dll", "abc");
  // Written quoted and in mixed case, yet expected as its lower-cased path.
  SetValue(RegRoot::kLocalMachine, kRun,
           RegValue::MakeString("quoted", "\"C:\\Tools\\Virus.exe\" /s"));
  SetValue(RegRoot::kLocalMachine, kRun, RegValue::MakeString("ok", "C:\\tools\\ok.exe"));
  SetValue(RegRoot::kLocalMachine, kRun, RegValue::MakeDword("number", 5));
  SetValue(RegRoot::kLocalMachine, kRun,
           RegValue::MakeMultiString("multi", {"C:\\tools\\virus.exe"}));
  // Its program file does not exist.
  SetValue(RegRoot::kLocalMachine, kRun, RegValue::MakeString("gone", "C:\\gone.exe"));
  // A user value that runs a library through the bare rundll32 word, typed as an expandable
  // string.
  SetValue(RegRoot::kCurrentUser, kRun,
           RegValue::MakeString("lib", "rundll32.exe C:\\lib\\bad.dll,Run", REG_EXPAND_SZ));
  SetValue(RegRoot::kCurrentUser, kRun,
           RegValue::MakeString("doc", "C:\\tools\\virus.exe C:\\docs\\b.txt"));
  // The load value holds two programs, and each becomes an entry of its own.
  SetValue(RegRoot::kCurrentUser, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
           RegValue::MakeString("load", "C:\\tools\\ok.exe,C:\\tools\\virus.exe"));
  Machine& machine = m_.machine();

  // Codes match regardless of case. The three hits come in scan order: the machine Run key, the
  // user Run key, then the load value's second item. The DWORD and multi-string values are
  // skipped, and the doc command yields no program.
  EXPECT_EQ(FindStartupPrograms(machine, {"352441c2"}),
            (TextList{"c:\\tools\\virus.exe", "c:\\lib\\bad.dll", "c:\\tools\\virus.exe"}));
  std::vector<StartupEntry> found = FindStartupEntries(machine, {"0000", "352441C2"});
  // The unused code 0000 adds nothing, so the same three entries return.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].key_path,
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows");
  EXPECT_EQ(found[2].value_name, "load");
  // The command is the single load item, not the whole comma-separated value.
  EXPECT_EQ(found[2].command, "C:\\tools\\virus.exe");
  // A code listed twice lists its entries twice.
  EXPECT_EQ(FindStartupPrograms(machine, {"352441C2", "352441C2"}).size(), 6u);

  // Missing programs and "None" entries have no code, and an empty code matches nothing.
  EXPECT_TRUE(FindStartupPrograms(machine, {""}).empty());
  // An empty list finds nothing. The seven entries listed below are three text values of the
  // machine Run key, two of the user Run key and the load value's two items.
  EXPECT_TRUE(FindStartupPrograms(machine, {}).empty());
  // Every text entry is listed, numbers and lists of texts are not.
  EXPECT_EQ(ListStartupEntries(machine).size(), 7u);
}

TEST_F(StartupScanTest, MissingKeysHaveNoEntriesAndAreNotCreated) {
  const std::string kWindows = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
  Registry& registry = m_.machine().registry();
  // With both user keys deleted, the list is expected to be empty.
  ASSERT_TRUE(registry.DeleteKey(RegRoot::kCurrentUser,
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
  ASSERT_TRUE(registry.DeleteKey(RegRoot::kCurrentUser, kWindows));
  EXPECT_TRUE(ListStartupEntries(m_.machine()).empty());
  // Listing only reads: the deleted Windows key stays absent afterwards.
  EXPECT_FALSE(registry.KeyExists(RegRoot::kCurrentUser, kWindows));
}

}  // namespace
}  // namespace tvx
