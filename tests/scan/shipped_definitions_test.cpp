// The shipped definitions in the drive cleans: an Autorun.inf that names a worm's file takes
// the family's files, while Windows' own files and the programs an install drive keeps in its
// root stay, whatever the Autorun.inf names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "clean/clean_env.h"
#include "scan/drive_scan.h"
#include "support/scan_fixtures.h"

namespace tvx {
namespace {

using testing::CleanEnv;
using testing::PathExists;
using testing::ShippedDefinitions;

TEST(ShippedDefinitions, AnArrivingDriveKeepsTheProgramsAnInstallDriveCarries) {
  CleanEnv env;
  env.ctx.messages = {{76, "Deleted: "}};
  env.WriteDefinitions(ShippedDefinitions());
  // No icon file: the Autorun.inf is suspicious, so the root programs are held against the
  // definitions' file names.
  env.Write('E', "autorun.inf", "[autorun]\r\nopen=setup.exe\r\nicon=setup.exe,0\r\n");
  const char* owners[] = {"setup.exe",  "autorun.exe", "run.exe",  "info.exe",    "music.exe",
                          "system.exe", "driver.exe",  "data.exe", "password.exe"};
  for (const char* name : owners) env.Write('E', name, "the owner's");
  env.Write('E', "cqdis.exe", "amvo's copy");
  env.Write('E', "RavMon.exe", "RJump's copy");

  TextList report = CleanArrivedDrive(env.ctx, "E:\\");
  std::sort(report.begin(), report.end());
  EXPECT_EQ(report, (TextList{"E:\\Autorun.inf", "E:\\RavMon.exe", "E:\\cqdis.exe"}));
  for (const char* name : owners) EXPECT_TRUE(PathExists(env.Native('E', name))) << name;
}

TEST(ShippedDefinitions, AWormNamedLikeAWindowsProgramNeverTakesTheProgram) {
  CleanEnv env;
  env.ctx.messages = {{76, "Deleted: "}};
  env.WriteDefinitions(ShippedDefinitions());
  const char* system[] = {"svchost.exe", "csrss.exe", "lsass.exe", "services.exe", "smss.exe",
                          "ctfmon.exe",  "ntdll.dll", "cmd.exe",   "aaaamon.dll"};
  for (const char* name : system)
    env.Write('C', std::string("Windows/System32/") + name, "Windows");
  env.Write('C', "Windows/explorer.exe", "Windows");
  std::string fake = env.Write('C', "Program Files/Microsoft Common/svchost.exe", "AutoRun-OE");
  env.Write('E', "autorun.inf",
            "[autorun]\r\nshellexecute=svchost.exe\r\nshell\\open\\command=lsass.exe\r\n"
            "shell\\explore\\command=Explorer.exe\r\nshell\\1\\command=RECYCLED\\CTFMON.EXE\r\n"
            "shell\\2\\command=services.exe\r\n");
  env.Write('E', "svchost.exe", "worm");

  CleanArrivedDrive(env.ctx, "E:\\");
  EXPECT_FALSE(PathExists(fake));
  EXPECT_FALSE(PathExists(env.Native('E', "svchost.exe")));
  for (const char* name : system) {
    EXPECT_TRUE(PathExists(env.Native('C', std::string("Windows/System32/") + name))) << name;
  }
  EXPECT_TRUE(PathExists(env.Native('C', "Windows/explorer.exe")));
}

}  // namespace
}  // namespace tvx
