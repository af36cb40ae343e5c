/*
 * Tests the .ini settings store. ReadSetting gives each named user setting from UserSettings.ini
 * or its table default. The typed helpers parse values and write them in the program folder. When
 * that folder is read-only, UserSettings.ini writes move to a per-user copy under XDG_CONFIG_HOME.
 * The copy is seeded from the installed file and then serves both reads and writes.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "config_env.h"

namespace tvx {
namespace {

using testing::ConfigEnv;
using testing::ReadOnlyFolder;

TEST(Settings, MissingFileGivesTheTableDefaults) {
  ConfigEnv env;
  struct Case {
    std::string_view key;
    int value;
  } cases[] = {{kNeedShowSelDiag, 1}, {kUserChoice, 3}, {kEntireUSBDrive, 0},
               {kAutoScanUSB, 1},     {kHideIcon, 0},   {kBlockPlugInstall, 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadSetting(env.ctx, c.key), c.value) << c.key;
  // The table holds exactly the settings checked above, so a new setting needs a case here.
  EXPECT_EQ(UserSettingsTable().size(), std::size(cases));
  EXPECT_THROW(ReadSetting(env.ctx, "NoSuchSetting"), Error);
}

TEST(Settings, StoredTextsReadAsNumbersOrDefaults) {
  ConfigEnv env;
  struct Case {
    const char* text;
    int as_int;    // read with default 3
    bool as_bool;  // read with default true
  } cases[] = {
      {"0x2", 2, true},   {"two", 3, true},         {"0x", 3, true},   {"0xZZ", 3, true},
      {"-0", 0, false},   {"99999999999", 3, true}, {"5", 5, true},    {"0", 0, false},
      {"0X1f", 31, true}, {"0xFFFFFFFF", -1, true}, {"12ab", 3, true}, {"", 3, true},
  };
  // Numbers are decimal or 0x/0X hex, and 0xFFFFFFFF fits 32 bits and comes out as -1. Leftover
  // text, an empty value or a number past 32 bits reads as the default. A bool is true for any
  // nonzero number.
  for (const Case& c : cases) {
    WriteIniString(env.ctx, "Settings", "Value", c.text, kUserSettingsFile);
    EXPECT_EQ(ReadIniInt(env.ctx, "Settings", "Value", kUserSettingsFile, 3), c.as_int) << c.text;
    EXPECT_EQ(ReadIniBool(env.ctx, "Settings", "Value", kUserSettingsFile, true), c.as_bool)
        << c.text;
  }
}

TEST(Settings, WritesGoToTheProgramFolder) {
  ConfigEnv env;
  WriteIniInt(env.ctx, "Settings", "UserChoice", kUserSettingsFile, 2);
  WriteIniBool(env.ctx, "ShowDiag", "UnLockFlash", kUserSettingsFile, false);
  // Sections follow the order of first write, lines end in CRLF, and the per-user folder is not
  // created.
  EXPECT_EQ(env.test_machine.temp().ReadFile("prog/UserSettings.ini"),
            "[Settings]\r\nUserChoice=2\r\n[ShowDiag]\r\nUnLockFlash=0\r\n");
  EXPECT_EQ(ReadSetting(env.ctx, kUserChoice), 2);
  EXPECT_FALSE(std::filesystem::exists(env.xdg));
  // A file name leaving the program folder and a value holding a newline are refused. A read from
  // a subfolder name gives the default.
  EXPECT_THROW(WriteIniInt(env.ctx, "S", "K", "../UserSettings.ini", 1), Error);
  EXPECT_THROW(WriteIniString(env.ctx, "S", "K", "a\nb", kUserSettingsFile), Error);
  EXPECT_EQ(ReadIniString(env.ctx, "S", "K", "dflt", "sub/x.ini"), "dflt");
}

TEST(Settings, ReadOnlyProgramFolderMovesTheSettingsToTheUserCopy) {
  ConfigEnv env;
  env.test_machine.temp().WriteFile("prog/UserSettings.ini",
                                    "[Settings]\r\nHideIcon=1\r\nUserChoice=1\r\n");
  {
    ReadOnlyFolder read_only(env.program_folder);
    WriteSetting(env.program_folder, kUserChoice, 2);
    // The copy starts from the installed settings: nothing set there is lost.
    EXPECT_EQ(ReadSetting(env.ctx, kHideIcon), 1);
    EXPECT_EQ(ReadSetting(env.ctx, kUserChoice), 2);
    // The file name matches without regard to case and resolves to the per-user copy.
    EXPECT_EQ(SettingsReadPath(env.program_folder, "usersettings.ini"),
              env.xdg + "/tornavex/UserSettings.ini");
    // Files without a per-user copy report the refused write.
    try {
      WriteIniString(env.ctx, "A", "B", "C", "Other.ini");
      ADD_FAILURE() << "write to a read-only folder succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + env.program_folder + "Other.ini");
    }
  }
  EXPECT_EQ(env.test_machine.temp().ReadFile("prog/UserSettings.ini"),
            "[Settings]\r\nHideIcon=1\r\nUserChoice=1\r\n");
  // Once the copy exists it stays the one read and written.
  WriteSetting(env.program_folder, kEntireUSBDrive, 1);
  // With the folder writable again the copy still exists, so writes keep going there and the
  // installed file stays unchanged.
  EXPECT_EQ(ReadIniBool(env.ctx, "Settings", "EntireUSBDrive", "UserSettings.ini", false), true);
  EXPECT_EQ(env.test_machine.temp().ReadFile("prog/UserSettings.ini"),
            "[Settings]\r\nHideIcon=1\r\nUserChoice=1\r\n");
}

TEST(Settings, NeitherFolderWritableRaisesTheWriteError) {
  ConfigEnv env;
  ReadOnlyFolder read_only_program(env.program_folder);
  ReadOnlyFolder read_only_config(env.xdg);
  try {
    WriteIniBool(env.ctx, "Settings", "HideIcon", kUserSettingsFile, true);
    ADD_FAILURE() << "write succeeded";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to write to "), std::string::npos) << e.what();
  }
  // The failed write changed nothing, so the default 0 is still read.
  EXPECT_EQ(ReadSetting(env.ctx, kHideIcon), 0);
}

}  // namespace
}  // namespace tvx
