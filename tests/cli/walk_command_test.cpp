#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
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

TEST_F(WalkCommandTest, ReportsEngineFindingsAndFolderProgramsByTheirRealNames) {
  Put("Autorun/EICAR.COM", Eicar());
  Put("Photos.exe", testing::FolderIconProgram());
  Put("Music/Holiday.exe", testing::FolderIconProgram());
  Put("Music/song.txt", "la la la\n");
  Put("setup.exe", testing::DiscIconProgram());

  const std::vector<std::string> expected = {
      "E:\\Autorun\\EICAR.COM\tTvx.Test.EICAR",
      "E:\\Music\\Holiday.exe\tTrojan.Folder.Virus",
      "E:\\Photos.exe\tTrojan.Folder.Virus",
  };
  testing::TvxRun run = Tvx({"E:\\", "-r"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(SortedLines(run.out), expected);
  run = Tvx({"E:\\", "--recursive"});
  EXPECT_EQ(SortedLines(run.out), expected);

  // Without -r the sub-folders are not entered.
  run = Tvx({"E:\\"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "E:\\Photos.exe\tTrojan.Folder.Virus\n");

  run = Tvx({"E:\\Music", "--json"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "{\"path\":\"E:\\\\Music\\\\Holiday.exe\",\"threat\":\"Trojan.Folder.Virus\"}\n");
  // The run's counts close the output.
  EXPECT_NE(run.out.find("{\"examined\":2,"), std::string::npos) << run.out;

  // A relative folder is taken from the current one; findings come with their absolute path.
  const fs::path saved = fs::current_path();
  fs::current_path(machine_.drive_root('E'));
  run = Tvx({"Music"});
  fs::current_path(saved);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, machine_.Native('E', "Music/Holiday.exe") + "\tTrojan.Folder.Virus\n");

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
  EXPECT_EQ(Tvx({"no/such/folder"}).status, 2);
  EXPECT_EQ(run.err.rfind("tvx: E:\\missing: no such folder", 0), 0u) << run.err;
  EXPECT_EQ(Tvx({}).status, 2);
  EXPECT_EQ(Tvx({"E:\\", "C:\\"}).status, 2);
}

// `tvx scanfile` judges one file as the walk does, through the same verdict cache: a program
// whose icon is a folder's is found though the engine passes it, and the walk after it takes
// both answers from the cache. A relative path is taken from the current folder.
TEST_F(WalkCommandTest, ScanfileGivesTheWalksVerdict) {
  Put("Music/Holiday.exe", testing::FolderIconProgram());
  Put("setup.exe", testing::DiscIconProgram());
  const fs::path saved = fs::current_path();
  fs::current_path(machine_.drive_root('E'));
  testing::TvxRun run =
      testing::RunTvxWith(program_, ui_, {"scanfile", "Music/Holiday.exe", "setup.exe"});
  fs::current_path(saved);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "Music/Holiday.exe\tTrojan.Folder.Virus\nsetup.exe\tOK\n");

  run = Tvx({"E:\\", "-r", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string counts = run.out.substr(run.out.rfind('{'));
  const nlohmann::json row = nlohmann::json::parse(counts);
  EXPECT_EQ(row["from_cache"], 2) << run.out;
  EXPECT_EQ(row["to_engine"], 0) << run.out;
}

// A name that is no UTF-8, or holds a control character, is printed one way: each such byte
// as \\xHH, in text and JSON alike, so a line never breaks and the JSON stays valid.
TEST_F(WalkCommandTest, NamesThatAreNoTextAreEscapedTheSameInTextAndJson) {
  const std::string folder = machine_.temp().MakeDir("outside");
  machine_.temp().WriteFile("outside/bad\xFF\nname.exe", testing::FolderIconProgram());

  testing::TvxRun run = Tvx({folder});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, folder + "/bad\\xff\\x0aname.exe\tTrojan.Folder.Virus\n");

  run = Tvx({folder, "--json"});
  const nlohmann::json row = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
  EXPECT_EQ(row["path"], folder + "/bad\\xff\\x0aname.exe");
}

}  // namespace
}  // namespace tvx
