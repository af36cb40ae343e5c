#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "data/clamav.h"
#include "support/pe_builder.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::Eicar;

namespace fs = std::filesystem;
using testing::TestMachine;

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A program folder with the build's engine library and encrypted data files, so `tvx walk`
// prepares and uses the shipped sample data as the program does.
class WalkCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ProgramDataBuilt()) {
      GTEST_SKIP() << "the program folder has no engine library or data files";
    }
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
    testing::CopyProgramData(program_);
  }

  testing::TvxRun Tvx(std::vector<std::string> args) {
    args.insert(args.begin(), "walk");
    return testing::RunTvxWith(program_, ui_, std::move(args));
  }

  std::string Put(const std::string& relative, const std::string& content) {
    return machine_.temp().WriteFile("drives/E/" + relative, content);
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  std::string program_;
};

TEST_F(WalkCommandTest, ReportsEngineFindingsAndFolderProgramsInLowerCase) {
  Put("Autorun/EICAR.COM", Eicar());
  Put("Photos.exe", testing::FolderIconProgram());
  Put("Music/Holiday.exe", testing::FolderIconProgram());
  Put("Music/song.txt", "la la la\n");
  Put("setup.exe", testing::DiscIconProgram());

  testing::TvxRun run = Tvx({"E:\\", "-r"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(SortedLines(run.out), (std::vector<std::string>{
                                      "e:\\autorun\\eicar.com\tTvx.Test.EICAR",
                                      "e:\\music\\holiday.exe\tTrojan.Folder.Virus",
                                      "e:\\photos.exe\tTrojan.Folder.Virus",
                                  }));

  // Without -r the sub-folders are not entered.
  run = Tvx({"E:\\"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "e:\\photos.exe\tTrojan.Folder.Virus\n");

  run = Tvx({"E:\\Music", "--json"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "{\"path\":\"e:\\\\music\\\\holiday.exe\",\"finding\":\"Trojan.Folder.Virus\"}\n");
  // The run's counts close the output.
  EXPECT_NE(run.out.find("{\"examined\":2,"), std::string::npos) << run.out;

  // Every file stays where it was: the walk only reports.
  EXPECT_TRUE(fs::exists(machine_.Native('E', "Photos.exe")));
}

TEST_F(WalkCommandTest, CleanFolderAndErrors) {
  Put("docs/letter.txt", "Dear ...\n");
  Put("setup.exe", testing::DiscIconProgram());
  testing::TvxRun run = Tvx({"E:\\", "-r"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  run = Tvx({"E:\\missing"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("tvx: E:\\missing: no such folder", 0), 0u) << run.err;
  EXPECT_EQ(Tvx({}).status, 2);
  EXPECT_EQ(Tvx({"E:\\", "C:\\"}).status, 2);
}

}  // namespace
}  // namespace tvx
