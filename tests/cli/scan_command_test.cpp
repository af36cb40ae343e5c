#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/pe_builder.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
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
  EXPECT_NE(run.out.find(R"({"path":"E:\\w.vbs","threat":"autorun","location":"removable",)"
                         R"("action":"removed","outcome":"done"})"),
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
  EXPECT_NE(run.out.find(R"({"path":"E:\\w.vbs","threat":"autorun","location":"removable",)"
                         R"("action":"removed","outcome":"removed-not-kept"})"),
            std::string::npos)
      << run.out;

  testing::TvxRun list = testing::RunTvxWith(program_, ui_, {"quarantine", "list", "--json"});
  EXPECT_EQ(list.out.find("w.vbs"), std::string::npos) << list.out;
}

// The arrival clean's dry run names what it would remove, by the definition behind it, in the
// names on disk, and leaves every file where it is.
TEST_F(ScanCommandTest, CleanDriveDryRunListsWhatWouldGoAndTouchesNothing) {
  machine_.temp().WriteFile("drives/E/Autorun.inf", "[AutoRun]\r\nshellexecute=sxs.exe\r\n");
  machine_.temp().WriteFile("drives/E/sxs.exe", "worm");
  testing::TvxRun run = testing::RunTvxWith(program_, ui_, {"clean-drive", "E:", "--dry-run"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "E:\\Autorun.inf\tSXS\nE:\\sxs.exe\tSXS\n");
  EXPECT_EQ(machine_.temp().ReadFile("drives/E/sxs.exe"), "worm");
  EXPECT_TRUE(testing::PathExists(machine_.Native('E', "Autorun.inf")));
}

TEST_F(ScanCommandTest, RefusesUnknownArguments) {
  EXPECT_EQ(testing::RunTvxWith(program_, ui_, {"scan", "--bogus"}).status, 2);
  EXPECT_EQ(testing::RunTvxWith(program_, ui_, {"scan", "--fixed", "E:"}).status, 2);
  EXPECT_EQ(testing::RunTvxWith(program_, ui_, {"scan", "no/such/folder"}).status, 2);
}

// The current folder for the length of a test, for relative arguments.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// A stick mounted somewhere the machine has no drive for, with an autorun worm, an EICAR file
// in a sub-folder, a program disguised as a folder and the owner's document.
class ScanFolderTest : public ScanCommandTest {
 protected:
  void SetUp() override {
    ScanCommandTest::SetUp();
    if (IsSkipped()) return;
    stick_ = machine_.temp().MakeDir("media/STICK");
    machine_.temp().WriteFile("media/STICK/autorun.inf",
                              "[AutoRun]\nshellexecute=wscript.exe Worm.vbs\n");
    machine_.temp().WriteFile("media/STICK/Worm.vbs", "worm");
    machine_.temp().WriteFile("media/STICK/Photos/EICAR.com", testing::Eicar());
    machine_.temp().WriteFile("media/STICK/Holiday.exe", testing::FolderIconProgram());
    machine_.temp().WriteFile("media/STICK/Documents/a.txt", "mine");
  }
  std::string stick_;
};

TEST_F(ScanFolderTest, CleansTheWholeFolderAsARemovableDriveAndNamesEachThreat) {
  CurrentFolder here(machine_.temp().path());
  testing::TvxRun run = testing::RunTvxWith(program_, ui_, {"scan", "media/STICK", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  std::map<std::string, std::string> threats;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json row = nlohmann::json::parse(line);
    if (row.contains("examined")) continue;  // the closing counts
    EXPECT_EQ(row["location"], "removable") << line;
    EXPECT_EQ(row["action"], "removed") << line;
    threats[row["path"]] = row["threat"];
  }
  // Each printed with its real, absolute name: what `ls` and `xargs tvx rm` find.
  EXPECT_EQ(threats[stick_ + "/Photos/EICAR.com"], "Tvx.Test.EICAR") << run.out;
  EXPECT_EQ(threats[stick_ + "/Holiday.exe"], "Trojan.Folder.Virus") << run.out;
  EXPECT_EQ(threats[stick_ + "/Worm.vbs"], "autorun") << run.out;
  for (const char* gone : {"Photos/EICAR.com", "Holiday.exe", "Worm.vbs", "autorun.inf"}) {
    EXPECT_FALSE(testing::PathExists(stick_ + "/" + gone)) << gone;
  }
  EXPECT_EQ(machine_.temp().ReadFile("media/STICK/Documents/a.txt"), "mine");

  // What was removed is gone for good: the second run finds a clean folder.
  testing::TvxRun again = testing::RunTvxWith(program_, ui_, {"scan", stick_});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "");
}

TEST_F(ScanFolderTest, DryRunListsWhatWouldGoAndTouchesNothing) {
  testing::TvxRun run = testing::RunTvxWith(program_, ui_, {"scan", stick_ + "/", "--dry-run"});
  EXPECT_EQ(run.status, 1) << run.err;
  for (const char* listed : {"/Photos/EICAR.com\t", "/Holiday.exe\t", "/Worm.vbs\t"}) {
    EXPECT_NE(run.out.find(stick_ + listed), std::string::npos) << listed << run.out;
  }
  EXPECT_NE(run.out.find("would be removed"), std::string::npos) << run.out;
  for (const char* kept : {"Photos/EICAR.com", "Holiday.exe", "Worm.vbs", "autorun.inf"}) {
    EXPECT_TRUE(testing::PathExists(stick_ + "/" + kept)) << kept;
  }
  testing::TvxRun list = testing::RunTvxWith(program_, ui_, {"quarantine", "list"});
  EXPECT_EQ(list.out, "");
}

// A program of terabytes that holds no data blocks: the scan reads none of it, ends at once and
// says the file was not examined.
TEST_F(ScanCommandTest, HugeSparseFileEndsTheScanAtOnceAndIsNotExamined) {
  const std::string folder = machine_.temp().MakeDir("media/HUGE");
  machine_.temp().WriteFile("media/HUGE/notes.txt", "mine");
  const std::string huge = machine_.temp().WriteFile("media/HUGE/Backup.exe", "");
  ASSERT_EQ(truncate(huge.c_str(), 4LL << 40), 0);

  const auto start = std::chrono::steady_clock::now();
  testing::TvxRun run = testing::RunTvxWith(program_, ui_, {"scan", folder, "--json"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("1 file was too large to be examined ("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Backup.exe)"), std::string::npos) << run.err;
  const nlohmann::json left =
      nlohmann::json::parse(run.out.substr(0, run.out.find('\n')))["incomplete"];
  EXPECT_EQ(left["too_large"], 1) << run.out;
  EXPECT_TRUE(testing::PathExists(huge));

  testing::TvxRun single = testing::RunTvxWith(program_, ui_, {"scanfile", huge});
  EXPECT_EQ(single.status, 2);
  EXPECT_NE(single.err.find("not examined (too large)"), std::string::npos) << single.err;
}

// No drive to scan, or a drive without its medium, is no clean result.
TEST(ScanIncompleteTest, NothingScannedIsIncompleteNotClean) {
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  struct Case {
    std::vector<testing::TestDrive> drives;
    std::string host_lines;
    std::string warning;
    bool no_drive;
  };
  const Case cases[] = {
      // A misspelt section maps no removable drive at all.
      {{{'C', DRIVE_FIXED}},
       "[Drive]\nE=removable,/media/usb0\n",
       "there was no drive to scan",
       true},
      {{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE, false}},
       "",
       "1 drive was not ready (E:\\)",
       false},
  };
  for (const Case& c : cases) {
    TestMachine machine(c.drives, c.host_lines);
    machine.SetHostEnvironment();
    const std::string program = machine.temp().MakeDir("program") + "/";
    testing::CopyProgramData(program);
    ScriptedUi ui;
    testing::TvxRun run = testing::RunTvxWith(program, ui, {"scan", "--removable", "--json"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("tvx: incomplete"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    // Nothing was found: the first JSON line says what was left, the counts close the output.
    const nlohmann::json left =
        nlohmann::json::parse(run.out.substr(0, run.out.find('\n')))["incomplete"];
    EXPECT_EQ(left["no_drive"], c.no_drive) << run.out;
    EXPECT_EQ(left["drives_not_ready"], c.no_drive ? 0 : 1) << run.out;
  }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// The memory phase removes the very object it judged. Between its verdicts and its removals it
// ends the command shells; the moment the shell here ends, a user swaps the folder of a finding
// for a link to another user's folder. The removal then leads nowhere: the other user's file of
// the same name stays, and so does the finding, now in a folder the scan never judged.
TEST(MemoryScanCommandTest, AFolderSwappedForALinkAfterTheVerdictLeadsTheRemovalNowhere) {
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  struct Case {
    const char* name;
    const char* swap;  // run the moment the shell is ended
    bool finding_removed;
  };
  const Case cases[] = {
      {"folder swapped for a link", "mv x x.judged && ln -s ../alice x", false},
      {"left alone", "true", true},
  };
  for (const Case& c : cases) {
    TestMachine m({{'C', DRIVE_FIXED}});
    const std::string finding =
        m.temp().WriteFile("drives/C/Users/mallory/x/Holiday.exe", testing::FolderIconProgram());
    m.temp().WriteFile("drives/C/Users/alice/Holiday.exe", "alice's own program");
    const std::string shell = m.temp().MakeDir("bin") + "/cmd.exe";
    fs::copy_file("/bin/sleep", shell);
    const std::string script = "'" + shell + "' 20 & shell=$!; \"$TVX\" scan --memory --json & " +
                               "tvx=$!; wait $shell; cd '" + m.Native('C', "Users/mallory") +
                               "' && " + c.swap + "; wait $tvx";
    std::optional<testing::TvxRun> run = m.RunAlone(script);
    if (!run) GTEST_SKIP() << "no process namespace here";
    EXPECT_EQ(run->status, 1) << c.name << run->out << run->err;
    EXPECT_NE(run->out.find(R"("path":"C:\\Users\\mallory\\x\\Holiday.exe",)"
                            R"("threat":"Trojan.Folder.Virus")"),
              std::string::npos)
        << c.name << run->out;
    EXPECT_EQ(run->out.find(R"("outcome":"failed")") != std::string::npos, !c.finding_removed)
        << c.name << run->out;
    EXPECT_EQ(m.temp().ReadFile("drives/C/Users/alice/Holiday.exe"), "alice's own program")
        << c.name;
    const std::string judged =
        c.finding_removed ? finding : m.Native('C', "Users/mallory/x.judged/Holiday.exe");
    EXPECT_EQ(testing::PathExists(judged), !c.finding_removed) << c.name << run->out;
  }
}

}  // namespace
}  // namespace tvx
