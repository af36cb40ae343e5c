/*
 * Runs the detection commands autorun, startup and ps on a machine with a fixed C: and a removable
 * E:, both folders under the test's temp directory. autorun reads a drive root's autorun.inf and
 * lists the targets that stay on that drive, or with --virus-code reports the codes from the fixed
 * drives. startup matches Run entries in the machine's registry against file codes, and ps lists
 * processes with their paths. For autorun --virus-code and startup, status 1 means a match and 0
 * none; bad input gives 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/child_process.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ChildProcess;
using testing::StartChild;
using testing::TestMachine;
using testing::TvxRun;

class DetectCommandsTest : public ::testing::Test {
 protected:
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
};

TEST_F(DetectCommandsTest, AutorunListsTheTargetsOfADriveRoot) {
  m_.temp().WriteFile(
      "drives/E/autorun.inf",
      "[autorun]\r\nshellexecute=..\\..\\etc\\passwd\r\n"
      "shell\\open\\command=C:\\Windows\\x.exe\r\nshell\\x\\command=run.exe /s\r\n");
  // Only shell\x\command stays on E:. The shellexecute path that climbs out with .. and the
  // absolute C:\Windows target are not listed, and the INF file itself comes last.
  const std::string expected = "E:\\run.exe\nE:\\Autorun.inf\n";
  // The root may be given as E:\, as lower-case e:, as a bare letter or as the drive's native
  // folder.
  for (const std::string& root : std::vector<std::string>{"E:\\", "e:", "E", m_.drive_root('E')}) {
    TvxRun run = m_.RunTvx({"autorun", root});
    EXPECT_EQ(run.status, 0) << root << run.err;
    EXPECT_EQ(run.out, expected) << root;
  }
  TvxRun run = m_.RunTvx({"autorun", "--json", "E:"});
  EXPECT_EQ(run.out, "{\"path\":\"E:\\\\run.exe\"}\n{\"path\":\"E:\\\\Autorun.inf\"}\n");

  // A missing drive, a subfolder and a folder that is no drive are all refused.
  for (const std::string& bad : std::vector<std::string>{"Q:", "E:\\sub", m_.temp().path()}) {
    run = m_.RunTvx({"autorun", bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(run.err.rfind("tvx: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(m_.RunTvx({"autorun"}).status, 2);
}

TEST_F(DetectCommandsTest, AutorunVirusCodeComesFromTheFixedDrives) {
  TvxRun run = m_.RunTvx({"autorun", "--virus-code"});
  EXPECT_EQ(run.status, 0) << run.err;
  // With no autorun.inf on the fixed drives nothing is printed and the status is 0.
  EXPECT_EQ(run.out, "");

  m_.temp().WriteFile("drives/C/Autorun.inf", "[autorun]\nshellexecute=wscript.exe go.vbs\n");
  m_.temp().WriteFile("drives/C/go.vbs", "abc");
  run = m_.RunTvx({"autorun", "--virus-code"});
  EXPECT_EQ(run.status, 1) << run.err;
  // The script named by shellexecute is the file whose code is printed; its content "abc" gives
  // the same code as in the filecode tests.
  EXPECT_EQ(run.out, "352441C2\n");
}

TEST_F(DetectCommandsTest, StartupFindsEntriesByCode) {
  m_.temp().WriteFile("drives/C/x/v.exe", "abc");
  auto run_key = m_.machine().registry().OpenKey(
      RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false);
  ASSERT_TRUE(run_key);
  // One entry quotes the program and passes an option; the other runs the same program, unquoted,
  // on a document.
  ASSERT_TRUE(run_key->SetValue(RegValue::MakeString("v", "\"C:\\x\\v.exe\" -q")));
  ASSERT_TRUE(run_key->SetValue(RegValue::MakeString("doc", "C:\\x\\v.exe C:\\a.txt")));
  const std::string line =
      "c:\\x\\v.exe\t352441C2\tHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
      "Run\tv\n";

  // Codes match without regard to case. Only v is listed, with its path lower-cased, its code, the
  // key and the value name; doc shows None with no code in the full list below.
  TvxRun run = m_.RunTvx({"startup", "352441c2", "12345678"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, line);

  run = m_.RunTvx({"startup", "12345678"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  // Without codes every entry is listed.
  run = m_.RunTvx({"startup"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, line +
                         "None\t\tHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                         "CurrentVersion\\Run\tdoc\n");
}

TEST_F(DetectCommandsTest, PsMarksSystemProgramsCritical) {
  // A child run from C:\Windows\System32 under the name spoolsv.exe has to be listed with its
  // Windows path and marked critical.
  ChildProcess child = StartChild(m_.Native('C', "Windows/System32"), "spoolsv.exe");
  ASSERT_GT(child.pid(), 0);
  TvxRun run = m_.RunTvx({"ps"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n" + std::to_string(child.pid()) +
                         "\tspoolsv.exe\tC:\\Windows\\System32\\spoolsv.exe\tcritical\n"),
            std::string::npos)
      << run.out;
  // Process 1, listed first, is never ended.
  std::string first = run.out.substr(0, run.out.find('\n'));
  // The first line must be process 1, and it must be marked critical.
  EXPECT_TRUE(first.starts_with("1\t") && first.ends_with("\tcritical")) << first;
}

}  // namespace
}  // namespace tvx
