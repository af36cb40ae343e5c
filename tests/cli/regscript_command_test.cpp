/*
 * Runs the `regscript` and `expand` subcommands on a TestMachine and checks their printed lines
 * and the registry afterwards. A script argument splits on '$' into lines, and each line is echoed
 * in upper case with "applied" or "skipped". A value under a missing key is skipped. A line with
 * bad data fails the whole run with 2 and nothing is printed. `expand` prints each expanded path
 * on its own line; %disk% gives one path per drive except F, which is declared with false.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;
using testing::TvxRun;

TEST(RegscriptCommandTest, RunsScriptsAndSingleLines) {
  TestMachine m;
  // The third line names a key that is never added, so it is skipped, yet the status stays 0.
  TvxRun run = m.RunTvx({"regscript",
                         "regaddkey,hkcu\\software,tvx$"
                         "regaddvalue,hkcu\\software\\tvx,n,reg_sz,abc$"
                         "regaddvalue,hkcu\\software\\missing,n,reg_sz,abc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "REGADDKEY,HKCU\\SOFTWARE,TVX\tapplied\n"
            "REGADDVALUE,HKCU\\SOFTWARE\\TVX,N,REG_SZ,ABC\tapplied\n"
            "REGADDVALUE,HKCU\\SOFTWARE\\MISSING,N,REG_SZ,ABC\tskipped\n");

  // One line may hold '$' as the start of hexadecimal data.
  run = m.RunTvx(
      {"regscript", "--line", "--json", "regaddvalue,hkcu\\software\\tvx,d,reg_dword,$ff"});
  // With --line the whole argument is one line, so "$ff" is hex data, not a line break. --json
  // prints one object per line.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"line\":\"REGADDVALUE,HKCU\\\\SOFTWARE\\\\TVX,D,REG_DWORD,$FF\",\"result\":"
            "\"applied\"}\n");

  Registry& registry = m.machine().registry();
  EXPECT_EQ(registry.GetValue(RegRoot::kCurrentUser, "Software\\TVX", "N")->AsText(), "ABC");
  // $FF read as hex is 255.
  EXPECT_EQ(registry.GetValue(RegRoot::kCurrentUser, "Software\\TVX", "D")->AsDword(), 255u);
}

TEST(RegscriptCommandTest, WrongLinesAndCallsAreErrors) {
  TestMachine m;
  // The first line is bad, so the second line's key must not exist afterwards either.
  TvxRun run = m.RunTvx(
      {"regscript", "regaddvalue,hkcu\\software,n,reg_dword,12AB$regaddkey,hkcu\\software,x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("tvx: Registry script line 1 ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("'12AB' is not a 32-bit whole number"), std::string::npos) << run.err;
  EXPECT_FALSE(m.machine().registry().KeyExists(RegRoot::kCurrentUser, "Software\\X"));

  // No script, two scripts, or `expand` without a path are usage errors.
  EXPECT_EQ(m.RunTvx({"regscript"}).status, 2);
  EXPECT_EQ(m.RunTvx({"regscript", "a", "b"}).status, 2);
  EXPECT_EQ(m.RunTvx({"expand"}).status, 2);
}

TEST(ExpandCommandTest, PrintsOnePathPerLine) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE, false}});
  TvxRun run = m.RunTvx({"expand", "%disk%\\autorun.inf", "bare.exe", "%SystemRoot%\\x.dll"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "C:\\autorun.inf\nE:\\autorun.inf\nC:\\Windows\\System32\\x.dll\n");

  run = m.RunTvx({"expand", "--json", "%windir%"});
  EXPECT_EQ(run.out, "{\"path\":\"C:\\\\Windows\\\\\"}\n");
}

}  // namespace
}  // namespace tvx
