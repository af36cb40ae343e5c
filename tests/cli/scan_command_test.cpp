#include <gtest/gtest.h>

#include <string>

#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

class ScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
    testing::CopyProgramData(program_);
    machine_.temp().WriteFile("program/Lang.ini", "[Language]\nCurrent=ENGLISH\n");
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  std::string program_;
  ScriptedUi ui_;
};

TEST_F(ScanCommandTest, RemovesTheWormOfARemovableDriveAndPrintsThePageRows) {
  machine_.temp().WriteFile("drives/E/autorun.inf", "[AutoRun]\nshellexecute=wscript.exe w.vbs\n");
  machine_.temp().WriteFile("drives/E/w.vbs", "worm");
  std::string document = machine_.temp().WriteFile("drives/E/Documents/a.txt", "mine");

  testing::TvxRun run = testing::RunTvxWith(program_, ui_, {"scan", "--removable", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find(R"({"name":"E:\\w.vbs","location":"Removable drive","result":"Removed"})"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Documents/a.txt"), "mine");

  testing::TvxRun again = testing::RunTvxWith(program_, ui_, {"scan", "--removable"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "");
}

TEST_F(ScanCommandTest, AFileTheQuarantineCannotKeepIsRemovedAndReportedAsNotKept) {
  // A size cap of 0 takes no file: the cleaning still goes ahead.
  machine_.temp().WriteFile("program/UserSettings.ini", "[Quarantine]\nMaxSizeMB=0\n");
  machine_.temp().WriteFile("drives/E/autorun.inf", "[AutoRun]\nshellexecute=wscript.exe w.vbs\n");
  machine_.temp().WriteFile("drives/E/w.vbs", "worm");

  testing::TvxRun run = testing::RunTvxWith(program_, ui_, {"scan", "--removable", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(testing::PathExists(machine_.temp() / "drives/E/w.vbs"));
  EXPECT_NE(run.out.find(R"({"name":"E:\\w.vbs","location":"Removable drive","result":"Removed",)"
                         R"("outcome":"removed-not-kept"})"),
            std::string::npos)
      << run.out;

  testing::TvxRun list = testing::RunTvxWith(program_, ui_, {"quarantine", "list", "--json"});
  EXPECT_EQ(list.out.find("w.vbs"), std::string::npos) << list.out;
}

TEST_F(ScanCommandTest, RefusesUnknownArguments) {
  EXPECT_EQ(testing::RunTvxWith(program_, ui_, {"scan", "E:"}).status, 2);
}

}  // namespace
}  // namespace tvx
