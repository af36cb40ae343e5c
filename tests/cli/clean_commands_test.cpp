/*
 * Runs tvx's cleaning verbs clean, kill and rm as child processes on a test machine. It checks
 * their tab-separated or JSON output, their exit status and their effect on files, processes and
 * the registry. The definitions are read from C:\\Temp\\KERNEL.DLL, written before each run. clean
 * goes through RunTvxAlone, which returns nothing where no separate process namespace is
 * available, and the test is then skipped. The last test shows that a deletion queued with
 * DeleteFileAtRestart is carried out by the next verb that changes files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/attributes.h"
#include "platform/pending_delete.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/scan_fixtures.h"
#include "support/test_machine.h"
#include "support/tvx_alone.h"

extern char** environ;

namespace tvx {
namespace {

using testing::PathExists;
using testing::RunTvxAlone;

using testing::ChildProcess;
using testing::StartChild;
using testing::TestMachine;
using testing::TvxRun;
using testing::UniqueProgramName;

TEST(CleanCommandTest, CleansAVirusAndPrintsEachAction) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  m.temp().WriteFile("drives/E/run.vbs", "x");
  m.temp().WriteFile("drives/E/keep.txt", "x");
  m.temp().WriteFile("drives/C/Temp/KERNEL.DLL",
                     "[VirusName]\nName=EVIL,OTHER\n[EVIL]\nFileToDelete=E:\\*.vbs\n"
                     "Immunity=E:\\AUTORUN.INF\nRegOperate=2\n"
                     "Reg1=regaddvalue,HKCU\\Software,Marker,REG_SZ,x\n");

  // A name the definitions do not know stops everything before anything is done.
  TvxRun run = m.RunTvx({"clean", "EVIL", "NOSUCH"});
  // An unknown name fails with status 2 before any step runs, so run.vbs is still there.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("'NOSUCH' is not a virus"), std::string::npos) << run.err;
  EXPECT_TRUE(PathExists(m.Native('E', "run.vbs")));
  // clean without a virus name is a usage error.
  EXPECT_EQ(m.RunTvx({"clean"}).status, 2);

  std::optional<TvxRun> alone = RunTvxAlone(m, {"clean", "evil"});
  if (!alone) GTEST_SKIP() << "no process namespace here";
  // Reg2 is missing: the clean stops there with an error, after printing what it did.
  EXPECT_EQ(alone->status, 2);
  // Each line holds the name as typed, the action, the target in upper case and a detail; a
  // deletion has an empty detail.
  EXPECT_EQ(alone->out,
            "evil\tdeleted\tE:\\*.VBS\t\n"
            "evil\tregistry\tREGADDVALUE,HKCU\\SOFTWARE,MARKER,REG_SZ,X\tapplied\n");
  // The error names the virus and the registry line that is missing.
  EXPECT_NE(alone->err.find("tvx: evil Reg2: "), std::string::npos) << alone->err;
  EXPECT_FALSE(PathExists(m.Native('E', "run.vbs")));
  EXPECT_TRUE(PathExists(m.Native('E', "keep.txt")));
  // Immunity comes after the registry lines, so the failure leaves no AUTORUN.INF folder.
  EXPECT_FALSE(PathExists(m.Native('E', "AUTORUN.INF")));  // the step after the failure

  m.temp().WriteFile("drives/C/Temp/KERNEL.DLL",
                     "[VirusName]\nName=EVIL\n[EVIL]\nImmunity=E:\\AUTORUN.INF\n");
  alone = RunTvxAlone(m, {"clean", "--json", "EVIL"});
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->status, 0) << alone->err;
  // In JSON output each backslash of the target is doubled.
  EXPECT_EQ(alone->out,
            "{\"virus\":\"EVIL\",\"action\":\"immunized\",\"target\":\"E:\\\\AUTORUN.INF\","
            "\"detail\":\"\"}\n");
}

TEST(KillCommandTest, EndsTheNamedProcesses) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  std::string name = UniqueProgramName("killme");
  ChildProcess child = StartChild(m.temp().MakeDir("drives/E/dir"), name);
  ASSERT_GT(child.pid(), 0);

  // An upper-case name finds the lower-case process. The line holds the name asked for, the pid
  // and the process's own name.
  TvxRun run = m.RunTvx({"kill", UpperCase(name)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, UpperCase(name) + "\t" + std::to_string(child.pid()) + "\t" + name + "\n");
  EXPECT_TRUE(child.WaitEnded());

  // Once the process has ended, the same name finds nothing and the status is 1.
  EXPECT_EQ(m.RunTvx({"kill", name}).status, 1);
  EXPECT_EQ(m.RunTvx({"kill"}).status, 2);
}

TEST(RmCommandTest, DeletesFilesAsTheCleaningDoes) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  std::string file = m.temp().WriteFile("drives/E/virus.exe", "x");
  m.temp().WriteFile("drives/E/a.tmp", "x");
  m.temp().WriteFile("drives/E/b.tmp", "x");
  ASSERT_TRUE(SetFileAttributes(
      m.machine(), file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  // E:\\VIRUS.EXE reaches virus.exe despite its read-only, hidden and system bits. The missing
  // file sets status 1 but prints no line.
  TvxRun run = m.RunTvx({"rm", "E:\\VIRUS.EXE", "E:\\missing.exe"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "E:\\VIRUS.EXE\tdeleted\n");
  EXPECT_FALSE(PathExists(file));

  // Without --mask a '*' is part of a name; with it the last component is a mask.
  EXPECT_EQ(m.RunTvx({"rm", "E:\\*.tmp"}).status, 1);
  // Without --mask, "*.tmp" was taken as a literal name that does not exist, so a.tmp is still
  // here.
  EXPECT_TRUE(PathExists(m.Native('E', "a.tmp")));
  run = m.RunTvx({"rm", "--mask", "--json", "E:\\*.TMP"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The path is echoed as given, in upper case with its mask.
  EXPECT_EQ(run.out, "{\"path\":\"E:\\\\*.TMP\",\"result\":\"deleted\"}\n");
  EXPECT_FALSE(PathExists(m.Native('E', "a.tmp")));
  EXPECT_FALSE(PathExists(m.Native('E', "b.tmp")));
  EXPECT_EQ(m.RunTvx({"rm"}).status, 2);
}

// A deletion left for the next start is carried out by the next verb that changes files, never
// by one that only reads.
TEST(PendingDeleteCommandTest, VerbsThatChangeFilesCarryOutDeletesLeftForTheNextStart) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  std::string held = m.temp().WriteFile("drives/E/held.exe", "x");
  ASSERT_TRUE(DeleteFileAtRestart(m.machine(), "E:\\held.exe"));

  // drives only reads, so the queued deletion is still waiting.
  EXPECT_EQ(m.RunTvx({"drives"}).status, 0);
  EXPECT_TRUE(PathExists(held));
  // rm fails on the missing file, yet the queued deletion runs first.
  EXPECT_EQ(m.RunTvx({"rm", "E:\\missing.exe"}).status, 1);
  EXPECT_FALSE(PathExists(held));
  // Carrying out the queue also removes the PendingFileRenameOperations value.
  EXPECT_FALSE(m.machine()
                   .registry()
                   .GetValue(RegRoot::kLocalMachine,
                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                             "PendingFileRenameOperations")
                   .has_value());
}

}  // namespace
}  // namespace tvx
