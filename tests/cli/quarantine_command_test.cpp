#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "base/ui.h"
#include "platform/attributes.h"
#include "support/pe_builder.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;
using testing::TvxRun;

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TVX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of "field" in a JSON line that holds `marker`; "" when there is none.
std::string JsonField(const std::string& out, const std::string& marker, const std::string& field) {
  size_t at = out.find(marker);
  if (at == std::string::npos) return "";
  size_t begin = out.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string line = out.substr(begin, out.find('\n', at) - begin);
  size_t key = line.find("\"" + field + "\":\"");
  if (key == std::string::npos) return "";
  key += field.size() + 4;
  return line.substr(key, line.find('"', key) - key);
}

class QuarantineCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
  }
  TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_, ui_, std::move(args));
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  std::string program_;
  ScriptedUi ui_;
};

// The sample drive's clean: everything it removes is listed, and the program disguised as a
// folder comes back byte for byte, with its mode and attributes.
TEST_F(QuarantineCommandTest, TheDemoDrivesRemovalsAreListedAndPhotosExeComesBackWhole) {
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  testing::CopyProgramData(program_);
  machine_.temp().WriteFile("program/Lang.ini", "[Language]\nCurrent=ENGLISH\n");
  machine_.temp().WriteFile("drives/E/autorun.inf", ReadSource("resources/demo/autorun.inf"));
  machine_.temp().WriteFile("drives/E/sample.vbs", ReadSource("resources/demo/sample.vbs"));
  machine_.temp().WriteFile("drives/E/Documents/minutes.txt", "Minutes of the May meeting.\n");
  machine_.temp().MakeDir("drives/E/Photos");
  const std::string program = testing::FolderIconProgram();
  const std::string photos = machine_.temp().WriteFile("drives/E/Photos.exe", program);
  chmod(photos.c_str(), 0754);
  ASSERT_TRUE(SetFileAttributes(machine_.machine(), photos, FILE_ATTRIBUTE_ARCHIVE));

  TvxRun scan = Tvx({"scan", "--removable"});
  ASSERT_EQ(scan.status, 1) << scan.out << scan.err;
  ASSERT_FALSE(testing::PathExists(photos)) << scan.out;

  TvxRun list = Tvx({"quarantine", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  for (const char* path : {"E:\\\\Photos.exe", "E:\\\\sample.vbs", "E:\\\\autorun.inf"}) {
    EXPECT_NE(list.out.find(std::string("\"path\":\"") + path + "\""), std::string::npos)
        << path << "\n"
        << list.out;
  }
  const std::string id = JsonField(list.out, "\"E:\\\\Photos.exe\"", "id");
  ASSERT_FALSE(id.empty()) << list.out;

  TvxRun restore = Tvx({"quarantine", "restore", id});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, id + "\trestored\tE:\\Photos.exe\t\n");
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Photos.exe"), program);
  struct stat st {};
  ASSERT_EQ(lstat(photos.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  EXPECT_EQ(GetFileAttributes(machine_.machine(), photos) & kStoredAttributes,
            FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/Documents/minutes.txt"),
            "Minutes of the May meeting.\n");
}

TEST_F(QuarantineCommandTest, RestoreDeleteAndPurgeReportFailuresByExitStatus) {
  machine_.temp().WriteFile("drives/E/a.exe", "a");
  machine_.temp().WriteFile("drives/E/b.exe", "b");
  // A dry run lists what would go and touches nothing.
  TvxRun dry = Tvx({"rm", "--dry-run", "--mask", "E:\\*.exe"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out.find("E:\\a.exe\twould-delete\n") != std::string::npos &&
                dry.out.find("E:\\b.exe\twould-delete\n") != std::string::npos,
            true)
      << dry.out;
  EXPECT_EQ(Tvx({"rm", "--dry-run", "E:\\missing.exe"}).status, 1);
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/a.exe"), "a");
  TvxRun rm = Tvx({"rm", "E:\\a.exe", "E:\\b.exe"});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(rm.out, "E:\\a.exe\tdeleted\nE:\\b.exe\tdeleted\n");

  TvxRun list = Tvx({"quarantine", "list"});
  ASSERT_EQ(list.status, 0);
  const std::string a = list.out.substr(0, list.out.find('\t'));
  const std::string b = list.out.substr(list.out.find('\n') + 1, a.size());
  EXPECT_NE(list.out.find("\tE:\\a.exe\t\ttvx rm\n"), std::string::npos) << list.out;

  machine_.temp().WriteFile("drives/E/a.exe", "new");
  TvxRun refused = Tvx({"quarantine", "restore", a});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("nothing was overwritten"), std::string::npos) << refused.err;
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/a.exe"), "new");

  EXPECT_EQ(Tvx({"quarantine", "delete", "--dry-run", a}).out, a + "\twould-delete\tE:\\a.exe\n");
  EXPECT_EQ(Tvx({"quarantine", "purge", "--all", "--dry-run"}).out,
            a + "\twould-delete\tE:\\a.exe\n" + b + "\twould-delete\tE:\\b.exe\n");
  EXPECT_EQ(Tvx({"quarantine", "delete", a}).status, 0);
  EXPECT_EQ(Tvx({"quarantine", "delete", a}).status, 1);
  EXPECT_EQ(Tvx({"quarantine", "delete", "--dry-run", a}).status, 1);
  TvxRun purge = Tvx({"quarantine", "purge", "--all"});
  EXPECT_EQ(purge.status, 0);
  EXPECT_EQ(purge.out, b + "\tdeleted\tE:\\b.exe\n");
  EXPECT_EQ(Tvx({"quarantine", "list"}).out, "");

  for (std::vector<std::string> wrong : {std::vector<std::string>{"quarantine"},
                                         {"quarantine", "restore"},
                                         {"quarantine", "x"},
                                         {"quarantine", "purge", "--older-than", "0"}}) {
    EXPECT_EQ(Tvx(wrong).status, 2) << wrong.back();
  }
}

TEST_F(QuarantineCommandTest, UndoListsRunsAndPutsBackWhatTheyRemoved) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_EQ(Tvx({"regscript", "regaddvalue," + key + ",worm,REG_SZ,E:\\run.exe"}).status, 0);
  ASSERT_EQ(Tvx({"regscript", "regdeletevalue," + key + ",worm"}).status, 0);
  EXPECT_EQ(Tvx({"reg", "query", key}).out.find("WORM"), std::string::npos);

  TvxRun runs = Tvx({"undo"});
  ASSERT_EQ(runs.status, 0);
  // Two runs of one change each, the deletion last.
  ASSERT_EQ(std::count(runs.out.begin(), runs.out.end(), '\n'), 2) << runs.out;
  const std::string run = runs.out.substr(runs.out.find('\n') + 1, runs.out.find('\t'));
  TvxRun undo = Tvx({"undo", run});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(undo.out.starts_with("restored\tHKEY_CURRENT_USER\\")) << undo.out;
  EXPECT_TRUE(undo.out.ends_with("\\WORM\t\n")) << undo.out;
  EXPECT_NE(Tvx({"reg", "query", key}).out.find("WORM"), std::string::npos);
  EXPECT_EQ(Tvx({"undo", "no-such-run"}).status, 2);
}

}  // namespace
}  // namespace tvx
