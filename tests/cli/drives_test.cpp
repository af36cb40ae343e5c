#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;
using testing::TvxRun;

TEST(DrivesCommandTest, ListsEveryDriveWithTypeAndState) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE, false}});
  TvxRun run = m.RunTvx({"drives"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Plain folders mapped as drives have no volume of their own.
  EXPECT_EQ(run.out, "C\tfixed\tready\t-\t" + m.drive_root('C') + "\n" +
                         "E\tremovable\tready\t-\t" + m.drive_root('E') + "\n" +
                         "F\tremovable\tnot-ready\t-\t" + m.drive_root('F') + "\n");

  run = m.RunTvx({"drives", "--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("{\"letter\":\"E\",\"type\":\"removable\",\"state\":\"ready\","
                         "\"uuid\":\"\",\"folder\":\"" +
                         m.drive_root('E') + "\"}\n"),
            std::string::npos)
      << run.out;
}

TEST(DrivesCommandTest, BrokenHostFileAndExtraArgumentsAreErrors) {
  TestMachine m({{'C', DRIVE_FIXED}}, "[Drives]\nZ=floppy,/z\n");
  TvxRun run = m.RunTvx({"drives"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("tvx: " + m.host_file() + ":", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("unknown drive type 'floppy'"), std::string::npos);

  TestMachine ok;
  EXPECT_EQ(ok.RunTvx({"drives", "extra"}).status, 2);
}

// A misspelt section or key maps nothing; each is named with the host file and its line, and
// the verb still runs with what the file does say.
TEST(DrivesCommandTest, UnknownHostFileSectionsAndKeysAreNamedWithTheirLine) {
  TestMachine m({{'C', DRIVE_FIXED}},
                "[Drive]\nE=removable,/media/usb0\n[System]\nLanguage=0x0804\n");
  TvxRun run = m.RunTvx({"drives"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("tvx: warning: " + m.host_file() + ":"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("unknown section [Drive] is ignored"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("unknown key 'Language' in [System] is ignored"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "C\tfixed\tready\t-\t" + m.drive_root('C') + "\n");
}

}  // namespace
}  // namespace tvx
