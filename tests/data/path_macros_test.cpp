/*
 * Checks how path entries with percent macros become concrete paths on a simulated machine.
 * System, Windows, program-files and temporary folder macros map to fixed C: locations, matched
 * case-insensitively, with the text after the macro kept as written. %disk% yields one path per
 * qualifying drive. An entry already rooted at a drive letter passes through unchanged, and any
 * other entry is dropped. The fixture's drive table determines every result below.
 */
#include "data/path_macros.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// A: a ready removable (floppy) drive, C: and D: fixed, E: removable and ready, F: a removable
// slot without a medium, G: a CD-ROM drive.
class PathMacrosTest : public ::testing::Test {
 protected:
  // The drives are listed out of letter order (E before D), yet %disk% gives C:, D:, E: in letter
  // order. Removable A:, F: without a medium and the CD-ROM G: are left out.
  TestMachine m_{{{'A', DRIVE_REMOVABLE},
                  {'C', DRIVE_FIXED},
                  {'E', DRIVE_REMOVABLE},
                  {'D', DRIVE_FIXED},
                  {'F', DRIVE_REMOVABLE, false},
                  {'G', DRIVE_CDROM}}};
};

TEST_F(PathMacrosTest, EachEntryExpandsOrIsDropped) {
  struct Case {
    std::string entry;
    TextList paths;
  };
  const Case cases[] = {
      {"%systemroot%\\winlogon.exe", {"C:\\Windows\\System32\\winlogon.exe"}},
      {"%SYSTEMROOT%\\WINLOGON.EXE", {"C:\\Windows\\System32\\WINLOGON.EXE"}},
      {"%WinDir%\\a\\b.dll", {"C:\\Windows\\a\\b.dll"}},
      {"%programfiles%\\x\\y.exe", {"C:\\Program Files\\x\\y.exe"}},
      {"%temp%", {"C:\\Temp\\"}},
      {"%TEMP%\\a.tmp", {"C:\\Temp\\a.tmp"}},
      {"%disk%\\autorun.inf", {"C:\\autorun.inf", "D:\\autorun.inf", "E:\\autorun.inf"}},
      {"%Disk%", {"C:\\", "D:\\", "E:\\"}},
      {"E:\\x.exe", {"E:\\x.exe"}},
      {"%temp%x\\y:\\z", {"%temp%x\\y:\\z"}},  // no macro, but drive-rooted somewhere
      {"%tempx%\\a.exe", {}},
      {"autorun.inf", {}},
      {"\\autorun.inf", {}},
      {"", {}},
  };
  // Each entry is expanded alone, so one that matches no rule gives an empty list rather than an
  // error.
  for (const Case& c : cases)
    EXPECT_EQ(ExpandPathMacros(m_.machine(), {c.entry}), c.paths) << c.entry;
}

TEST_F(PathMacrosTest, ExpansionKeepsTheEntryOrder) {
  // Results are appended in entry order, and a dropped entry ("bare") leaves no gap. Z: is not in
  // the drive table but still passes through unchanged.
  EXPECT_EQ(ExpandPathMacros(m_.machine(), {"%windir%\\1", "bare", "%disk%\\2", "Z:\\3"}),
            (TextList{"C:\\Windows\\1", "C:\\2", "D:\\2", "E:\\2", "Z:\\3"}));
}

TEST_F(PathMacrosTest, SpecialFoldersEndWithABackslash) {
  EXPECT_EQ(GetSpecialFolder(m_.machine(), CSIDL_SYSTEM), "C:\\Windows\\System32\\");
  EXPECT_EQ(GetSpecialFolder(m_.machine(), CSIDL_WINDOWS), "C:\\Windows\\");
  EXPECT_EQ(GetSpecialFolder(m_.machine(), CSIDL_PROGRAM_FILES), "C:\\Program Files\\");
  // An id other than the three above gives an empty string.
  EXPECT_EQ(GetSpecialFolder(m_.machine(), 0x1C), "");
}

TEST(DiskMacroTest, FixedDriveAIsLocal) {
  TestMachine m({{'A', DRIVE_FIXED}, {'B', DRIVE_REMOVABLE}});
  // Removable A: is left out in the fixture, but fixed A: counts here, and so does removable B:.
  EXPECT_EQ(ExpandDiskMacro(m.machine(), "x"), (TextList{"A:\\x", "B:\\x"}));
}

}  // namespace
}  // namespace tvx
