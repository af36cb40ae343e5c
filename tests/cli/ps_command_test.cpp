/*
 * Starts a child program from drive E's root and checks that `tvx ps` lists it with its pid, name,
 * drive-letter path and criticality, both as tab-separated rows and as JSON lines. It also checks
 * that an extra argument is a usage error, with status 2 and a "tvx: " prefix.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ChildProcess;
using testing::StartChild;
using testing::TestMachine;
using testing::TvxRun;
using testing::UniqueProgramName;

TEST(PsCommandTest, ListsProgramFromDriveWithWindowsPath) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  // A unique name makes sure the row looked for belongs to this test's child.
  std::string name = UniqueProgramName("virus");
  ChildProcess child = StartChild(m.drive_root('E'), name);
  ASSERT_GT(child.pid(), 0);
  std::string pid = std::to_string(child.pid());

  TvxRun run = m.RunTvx({"ps"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The leading and trailing newlines make the match cover a whole row and rule out the first row.
  EXPECT_NE(run.out.find("\n" + pid + "\t" + name + "\tE:\\" + name + "\tnot-critical\n"),
            std::string::npos)
      << run.out;
  // Process 1 is always there.
  EXPECT_EQ(run.out.rfind("1\t", 0), 0u) << run.out;

  run = m.RunTvx({"ps", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // In JSON the pid is a string and the backslash is doubled.
  EXPECT_NE(run.out.find("{\"pid\":\"" + pid + "\",\"name\":\"" + name + "\",\"path\":\"E:\\\\" +
                         name + "\",\"critical\":\"not-critical\"}\n"),
            std::string::npos)
      << run.out;
}

TEST(PsCommandTest, ExtraArgumentIsAnError) {
  TestMachine m;
  TvxRun run = m.RunTvx({"ps", "extra"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("tvx: ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace tvx
