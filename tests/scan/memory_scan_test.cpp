#include "scan/memory_scan.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>

#include "base/context.h"
#include "config/config_env.h"
#include "data/file_code.h"
#include "detect/pe_icon.h"
#include "support/pe_builder.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::PathExists;
using testing::RecordingJob;
using testing::ShippedDefinitions;

namespace fs = std::filesystem;
using testing::FakeProcessTable;
using testing::TestMachine;

// The sample worm files the shipped definitions list by code.
constexpr char kSxsBody[] = "TVX-SAMPLE sxs.exe autorun worm";
constexpr char kAmvoBody[] = "TVX-SAMPLE amvo.exe autorun worm";
constexpr char kFolderWormBody[] = "TVX-SAMPLE folder-icon disguised worm";

// System drive C: (with Windows, System32 and Temp), removable D:, the definitions in the
// temporary folder as the program leaves them there, a scripted user.
class MemoryScanTest : public ::testing::Test {
 protected:
  MemoryScanTest()
      : machine_({{'C', DRIVE_FIXED}, {'D', DRIVE_REMOVABLE}}),
        xdg_("XDG_CONFIG_HOME", machine_.temp() / "xdg"),
        ctx_(machine_.machine(), ui_, machine_.temp().MakeDir("prog") + "/") {}

  std::string Put(char letter, std::string_view relative, std::string_view content = "x") {
    return machine_.temp().WriteFile(std::string("drives/") + letter + "/" + std::string(relative),
                                     content);
  }
  std::string Native(char letter, std::string_view relative) const {
    return machine_.Native(letter, relative);
  }
  void Define(std::string_view ini) { Put('C', "Temp/KERNEL.DLL", ini); }

  TestMachine machine_;
  testing::ScopedEnv xdg_;
  ScriptedUi ui_;
  Context ctx_;
  FakeProcessTable table_;
  RecordingJob sink_;
  ScanState state_;
};

TEST(MemoryScanRules, CodeEntriesAndExaminedFiles) {
  CodeEntries entries =
      ParseCodeEntries("abc\\x.exe=1a2b3c4d,\\drop=Setup.exe,NOSLASH=12,X\\label,");
  EXPECT_EQ(entries.names, (TextList{"ABC", "", "", "X"}));
  EXPECT_EQ(entries.codes, (TextList{"1A2B3C4D", "SETUP.EXE", "12", "X\\LABEL"}));
  EXPECT_TRUE(ParseCodeEntries("None").codes.empty());

  const struct {
    std::string name;
    bool examined;
  } cases[] = {
      {"a.exe", true},
      {"RUN.VBS", true},
      {"x.Fnr", true},
      {"w.js", true},
      {"x.scr", false},
      {"a.exe.lnk", false},
      {"exe", false},
      {"a:b.exe", false},
      {"a\\b.txt", false},
      {"a?.bat", false},
      {std::string(256, 'n') + ".exe", true},
      {std::string(257, 'n') + ".exe", false},    // 261 characters
      {std::string(128, '\xE4') + ".txt", true},  // bytes of multi-byte characters count once
  };
  for (const auto& c : cases) EXPECT_EQ(IsMemoryScanFile(c.name), c.examined) << c.name;
}

// The shipped definitions on a machine where three of their viruses are active.
TEST_F(MemoryScanTest, FindsAndCleansTheActiveViruses) {
  Define(ShippedDefinitions());
  Put('C', "Windows/System32/sxs.exe", kSxsBody);                  // SXS: its sign file
  Put('D', "amvo.exe", kAmvoBody);                                 // AMVO: by process code
  std::string ravmon = Put('C', "Users/Bob/AppData/RAVMONE.EXE");  // RAVMON: by file name
  std::string scr = Put('C', "folder.scr", kFolderWormBody);       // listed code, other type
  std::string kept = Put('C', "Users/Bob/notes.txt", "my notes");
  int amvo = table_.Add("amvo.exe", "D:\\amvo.exe");
  int cmd = table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  int notepad = table_.Add("notepad.exe", "C:\\Windows\\notepad.exe");

  TextList notes;
  TextList result = MemoryScan(ctx_, table_, state_, sink_.job, &notes);

  EXPECT_EQ(result, (TextList{"SXS", "AMVO", "RAVMON"}));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2], "RavMonE.exe 伪装成瑞星监控程序");
  EXPECT_FALSE(PathExists(Native('C', "Windows/System32/sxs.exe")));
  EXPECT_FALSE(PathExists(ravmon));
  EXPECT_TRUE(PathExists(scr));
  EXPECT_TRUE(PathExists(kept));
  EXPECT_FALSE(table_.Running(amvo));
  EXPECT_FALSE(table_.Running(cmd));
  EXPECT_TRUE(table_.Running(notepad));
  // The matches stay in the job's state for the cleaning that follows.
  EXPECT_NE(std::find_if(state_.code_matches.begin(), state_.code_matches.end(),
                         [](const CodeMatch& m) { return m.virus_name == "AMVO"; }),
            state_.code_matches.end());
  // Each virus cleaned is a row of the job.
  ASSERT_EQ(sink_.acted.size(), 3u);
  EXPECT_EQ(sink_.acted[2].threat, "RAVMON");
  EXPECT_EQ(sink_.acted[2].action, FindingAction::kVirusCleaned);
  EXPECT_EQ(sink_.acted[2].note, notes[2]);
  EXPECT_NE(std::find(sink_.progress.begin(), sink_.progress.end(), "C:\\Users\\Bob\\notes.txt"),
            sink_.progress.end());
}

TEST_F(MemoryScanTest, WithoutVirusNamesNothingIsWalked) {
  Define("[Files]\nVirusFileCode=X\\a=a.exe\n[Processes]\nVirusProcessCode=X\\b=1234\n");
  Put('C', "a.exe");
  table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  state_.code_matches = {{"OLD", "C:\\old.exe"}};

  std::vector<FileThreat> found;
  EXPECT_TRUE(FindPresentViruses(ctx_, state_, table_, sink_.job, found).empty());
  EXPECT_EQ(table_.snapshots, 0);
  EXPECT_TRUE(sink_.progress.empty());
  ASSERT_EQ(state_.code_matches.size(), 1u);
  EXPECT_EQ(state_.code_matches[0].virus_name, "OLD");
}

// What the file verdict finds during this scan is ended and deleted; nothing else is.
TEST_F(MemoryScanTest, RemovesOnlyWhatThisScanFound) {
  Define("[VirusName]\nName=NOTHING\n");
  std::string program = testing::FolderIconProgram();
  auto icon =
      ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  ASSERT_TRUE(icon);
  ctx_.folder_icon_codes = {
      FileCode(machine_.machine(), machine_.temp().WriteFile("folder.ico", IconFileBytes(*icon)))};
  std::string disguised = Put('C', "Users/Docs.exe", program);
  std::string old = Put('C', "old.exe", "the user's program");
  int docs = table_.Add("Docs.exe", "C:\\Users\\Docs.exe");
  int old_process = table_.Add("old.exe", "C:\\old.exe");

  TextList notes;
  TextList result = MemoryScan(ctx_, table_, state_, sink_.job, &notes);

  // Found twice (running program and file of the drive), listed once.
  EXPECT_EQ(result, TextList{"C:\\Users\\Docs.exe"});
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(PathExists(disguised));
  EXPECT_FALSE(table_.Running(docs));
  EXPECT_TRUE(PathExists(old));
  EXPECT_TRUE(table_.Running(old_process));
  EXPECT_FALSE(sink_.findings.empty());
  ASSERT_EQ(sink_.acted.size(), 1u);
  EXPECT_EQ(sink_.acted[0].path, "C:\\Users\\Docs.exe");
  EXPECT_EQ(sink_.acted[0].action, FindingAction::kFileRemoved);
}

TEST_F(MemoryScanTest, GeneratedEntriesComeFromTheMachine) {
  Put('D', "rising.exe", "rising on D");
  Put('C', "auto.exe", "auto on C");
  Put('D', "auto.exe", "auto on D");
  Put('D', "autorun.inf", "[autorun]\nshellexecute=setup.exe\n");
  Put('D', "setup.exe", "setup");
  Put('C', "Program Files/Common Files/Microsoft Shared/MSInfo/setup.dll", "library");
  Put('C', "autorun.inf", "[autorun]\nshell\\open\\command=worm.exe\n");
  Put('C', "worm.exe", "worm");
  Machine& m = machine_.machine();

  CodeEntries entries = GeneratedCodeEntries(ctx_, state_);
  EXPECT_EQ(entries.names, (TextList{"rising", "random", "auto", "未知病毒"}));
  EXPECT_EQ(
      entries.codes,
      (TextList{FileCode(m, "D:\\rising.exe"),
                FileCode(m, "C:\\Program Files\\Common Files\\Microsoft Shared\\MSInfo\\setup.dll"),
                FileCode(m, "C:\\auto.exe"), FileCode(m, "C:\\worm.exe")}));

  // The generated codes take part in the walk of the system drive.
  Define("[VirusName]\nName=AUTO\n[AUTO]\nSign=None\n");
  std::vector<FileThreat> found;
  BuildCodeMatches(ctx_, state_, table_, sink_.job, found);
  auto credited = [&](std::string_view name, std::string_view path) {
    return std::any_of(
        state_.code_matches.begin(), state_.code_matches.end(),
        [&](const CodeMatch& match) { return match.virus_name == name && match.sign == path; });
  };
  EXPECT_TRUE(credited("auto", "C:\\auto.exe"));
  EXPECT_TRUE(credited("未知病毒", "C:\\worm.exe"));
}

// An empty rising.exe has the code every empty file has: it must not credit them all.
TEST_F(MemoryScanTest, EmptyGeneratedFileCreditsNothing) {
  Put('C', "rising.exe", "");
  std::string empty_doc = Put('C', "Users/todo.txt", "");
  Define("[VirusName]\nName=RISING\n[RISING]\nSign=None\nFileToDelete=None\n");

  CodeEntries entries = GeneratedCodeEntries(ctx_, state_);
  EXPECT_EQ(entries.names, TextList{"未知病毒"});
  EXPECT_EQ(entries.codes, TextList{""});
  EXPECT_TRUE(MemoryScan(ctx_, table_, state_, sink_.job, nullptr).empty());
  EXPECT_TRUE(PathExists(empty_doc));
}

// Links lead nowhere: neither a linked folder nor a linked file outside the drive is read.
TEST_F(MemoryScanTest, WalkDoesNotFollowLinks) {
  std::string outside = machine_.temp().MakeDir("outside");
  machine_.temp().WriteFile("outside/sxs.exe", kSxsBody);
  fs::create_directory_symlink(outside, Native('C', "linked"));
  fs::create_symlink(outside + "/sxs.exe", Native('C', "sxs.exe"));
  Put('C', "Users/sxs.exe", kSxsBody);
  CodeEntries entries{{"SXS", "BYNAME"},
                      {FileCode(machine_.machine(), outside + "/sxs.exe"), "SXS.EXE"}};

  SystemDriveWalkResult walk = WalkSystemDrive(ctx_, entries, sink_.job);
  ASSERT_EQ(walk.matches.size(), 2u);
  for (const CodeMatch& match : walk.matches) EXPECT_EQ(match.sign, "C:\\Users\\sxs.exe");
  EXPECT_EQ(walk.counts.files_examined, 1u);
}

// Another file system mounted inside the system drive is not entered. Runs in a child with a
// private mount namespace, so the machine's mounts never change.
TEST_F(MemoryScanTest, WalkStaysOnItsFileSystem) {
  std::string mount_point = machine_.temp().MakeDir("drives/C/media");
  Put('C', "Users/a.txt", "mine");
  CodeEntries entries{{"ANY"}, {"A.TXT"}};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    std::ofstream(mount_point + "/a.txt") << "other drive";
    SystemDriveWalkResult walk = WalkSystemDrive(ctx_, entries, sink_.job);
    _exit(walk.matches.size() == 1 && walk.matches[0].sign == "C:\\Users\\a.txt" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The job's stop ends the walk before the next file; what was matched so far is kept.
TEST_F(MemoryScanTest, StopEndsTheWalkAtTheNextFile) {
  for (const char* name : {"a.txt", "b.txt", "Users/c.txt", "Users/d.txt"}) Put('C', name);
  sink_.on_progress = [&](const std::string&) { sink_.stop.request_stop(); };
  CodeEntries entries{{"ANY"}, {FileCode(machine_.machine(), Native('C', "a.txt"))}};

  SystemDriveWalkResult walk = WalkSystemDrive(ctx_, entries, sink_.job);
  EXPECT_TRUE(walk.stopped);
  EXPECT_EQ(walk.counts.files_examined, 1u);
  EXPECT_EQ(sink_.progress.size(), 1u);
  EXPECT_EQ(walk.matches.size(), 1u);
}

// A sparse file of terabytes holds no data: the walk reads none of it for its code, goes on at
// once and says the file was not examined.
TEST_F(MemoryScanTest, HugeSparseFileIsNotReadAndCountsAsNotExamined) {
  Put('C', "Users/small.txt", "mine");
  const std::string huge = Put('C', "Users/huge.txt", "");
  ASSERT_EQ(truncate(huge.c_str(), 4LL << 40), 0);
  CodeEntries entries{{"ANY"}, {FileCode(machine_.machine(), Native('C', "Users/small.txt"))}};

  const auto start = std::chrono::steady_clock::now();
  SystemDriveWalkResult walk = WalkSystemDrive(ctx_, entries, sink_.job);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(walk.counts.files_examined, 2u);
  EXPECT_EQ(walk.counts.too_large_unread, 1u);
  EXPECT_EQ(walk.counts.too_large_paths, std::vector<std::string>{"C:\\Users\\huge.txt"});
  ASSERT_EQ(walk.matches.size(), 1u);
  EXPECT_EQ(walk.matches[0].sign, "C:\\Users\\small.txt");
  EXPECT_EQ(FileCode(machine_.machine(), huge), "0000") << "the code of a file not read";
}

}  // namespace
}  // namespace tvx
