/*
 * Tests recovery of hidden entries at the root of removable drives: finding them, dropping the
 * system's own names, spotting executables named after hidden folders, deleting those executables,
 * the recovery window's unhide and copy choices, copying out without overwriting, and the recover
 * command. The fixture builds a test machine with fixed C: and removable E: and F:, whose files
 * live under drives/<letter>/ in a temp folder. A ScriptedUi records each window shown and hands
 * out queued answers. Waits are recorded rather than slept, so timing can be checked without
 * pausing.
 */
#include "scan/hidden_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "cli/command.h"
#include "platform/attributes.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::RecordingJob;

namespace fs = std::filesystem;
using testing::TestMachine;

// Both bits together, as set on entries such as System Volume Information; Hidden() below sees
// these entries as hidden too.
constexpr uint32_t kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Taken by value so temporaries can be passed; sorting makes comparisons independent of directory
// and search order.
TextList Sorted(TextList list) {
  std::sort(list.begin(), list.end());
  return list;
}

class HiddenRecoveryTest : public ::testing::Test {
 protected:
  // ctx_ is built from m_ and ui_, which are declared above it and so constructed first; the
  // program folder ends in a slash.
  HiddenRecoveryTest() : ctx_(m_.machine(), ui_, m_.temp().MakeDir("program") + "/") {
    // The tests check these texts: 7 as the closing message's caption, 76 as the prefix of each
    // deletion report row, 83 as the folder chooser's caption and 84 as the closing message.
    ctx_.messages = {
        {7, "Tornavex"}, {76, "Deleted: "}, {83, "Choose a folder"}, {84, "Recovered."}};
  }

  // Creates a file, or a folder for a trailing '/', below a drive's folder with the attributes.
  void Make(char letter, std::string_view relative, uint32_t attributes = 0,
            std::string_view content = "data") {
    std::string name(relative);
    const std::string base = std::string("drives/") + letter + "/";
    // relative must not be empty, since back() is read before anything else.
    if (name.back() == '/') {
      name.pop_back();
      m_.temp().MakeDir(base + name);
    } else {
      m_.temp().WriteFile(base + name, content);
    }
    // Zero keeps the default attributes; attributes are set on the native path, without the
    // trailing slash.
    if (attributes != 0) {
      ASSERT_TRUE(SetFileAttributes(m_.machine(), m_.Native(letter, name), attributes)) << name;
    }
  }
  uint32_t Attributes(const std::string& native) { return GetFileAttributes(m_.machine(), native); }
  bool Hidden(const std::string& native) {
    return (Attributes(native) & FILE_ATTRIBUTE_HIDDEN) != 0;
  }
  bool Exists(const std::string& native) {
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    struct stat st {};
    return lstat(native.c_str(), &st) == 0;
  }
  // The names in a native folder, sorted.
  TextList Names(const std::string& native) {
    TextList names;
    // directory_iterator leaves out "." and ".." and gives no fixed order, so the names are
    // sorted.
    for (const auto& entry : fs::directory_iterator(native)) {
      names.push_back(entry.path().filename().string());
    }
    return Sorted(names);
  }
  // The waits asked for.
  RecoveryWait RecordWaits() {
    // The lambda captures this, so it must not outlive the fixture; recovery passes each pause to
    // it instead of sleeping.
    return [this](std::chrono::milliseconds pause) { waits_.push_back(pause); };
  }

  // Only E: and F: are removable, so only they are checked by RecoverHiddenFilesOnRemovableDrives.
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  Context ctx_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(HiddenRecoveryTest, OffersTheHiddenRootEntriesButNotTheSystemsOwn) {
  Make('E', "System Volume Information/", kHiddenSystem);
  Make('E', "recycler/", kHiddenSystem);  // the skip list ignores letter case
  Make('E', "AUTORUN.INF/", kHiddenSystem | FILE_ATTRIBUTE_READONLY);  // an immunity folder
  Make('E', "Photos/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Photos/deep.jpg", FILE_ATTRIBUTE_HIDDEN);  // below the root: not an entry
  Make('E', "notes.txt", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Music/");
  Make('F', "Desktop.ini", kHiddenSystem);
  Make('C', "Private/", FILE_ATTRIBUTE_HIDDEN);  // a fixed drive is never offered

  // Every hidden root entry is returned, system ones included, each with an "E:\" prefix whether
  // the drive is given as "E:" or "E:\"; Music is not hidden and deep.jpg lies below the root.
  EXPECT_EQ(Sorted(FindHiddenEntries(m_.machine(), "E:")),
            (TextList{"E:\\AUTORUN.INF", "E:\\Photos", "E:\\System Volume Information",
                      "E:\\notes.txt", "E:\\recycler"}));
  // Filtering drops recycler, System Volume Information and AUTORUN.INF by name, leaving only the
  // user's two entries.
  EXPECT_EQ(Sorted(FilterSystemNames(FindHiddenEntries(m_.machine(), "E:\\"))),
            (TextList{"E:\\Photos", "E:\\notes.txt"}));

  RecordingJob job;
  RecoverHiddenFilesOnRemovableDrives(ctx_, job.job, RecordWaits());
  // F: holds only Desktop.ini, which is filtered out; C: is skipped as fixed.
  ASSERT_EQ(ui_.Count("recovery"), 1) << "F: holds only a system file, C: is not removable";
  const std::string& offered = ui_.shown[0].text;
  // Each offered entry ends in a newline, and the two may come in either order.
  EXPECT_TRUE(offered == "E:\\Photos\nE:\\notes.txt\n" || offered == "E:\\notes.txt\nE:\\Photos\n")
      << offered;
  // Cancel: nothing changes and nothing more is shown.
  EXPECT_TRUE(Hidden(m_.Native('E', "Photos")));
  EXPECT_EQ(ui_.shown.size(), 1u);
  EXPECT_TRUE(waits_.empty());
  // A drive with nothing left after filtering gives false.
  EXPECT_FALSE(ShowHiddenFileRecovery(ctx_, "F:\\", job.job));
}

TEST_F(HiddenRecoveryTest, FindsExecutablesStandingInForHiddenFolders) {
  Make('E', "Photos/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Photos.exe");  // imitates a hidden folder
  Make('E', "work/", kHiddenSystem);
  Make('E', "WORK.EXE");  // the folder is found in any letter case
  Make('E', "Music/");
  Make('E', "Music.exe");  // the folder is visible
  Make('E', "notes", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "notes.exe");  // a hidden file is no folder
  Make('E', "Games/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Games.exe/");  // a folder is no executable
  Make('E', "setup.exe");

  // Only Photos.exe and WORK.EXE qualify: a root file whose stem names a hidden folder, in any
  // letter case; Music is visible, notes is a file, Games.exe is a folder and setup.exe has no
  // matching folder.
  EXPECT_EQ(Sorted(FindDisguisedExecutables(m_.machine(), "E:\\")),
            (TextList{"E:\\Photos.exe", "E:\\WORK.EXE"}));
  // Gives a lowercase key without ".exe", e.g. "E:\Photos.EXE" becomes "e:\photos".
  EXPECT_EQ(StripExeExtension("E:\\Photos.EXE"), "e:\\photos");
}

// The fixed fake names are looked for on the drive being handled only, and "...exe" never makes
// the whole drive visible.
TEST_F(HiddenRecoveryTest, RemovesFakeExecutablesOfTheDriveHandledOnly) {
  Make('E', "Photos/", kHiddenSystem);
  Make('E', "Photos/a.jpg", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Photos.exe", FILE_ATTRIBUTE_READONLY);
  Make('E', "New Folder/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "New Folder.exe");
  Make('E', "...exe");
  Make('E', "secret.txt", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Private/", FILE_ATTRIBUTE_HIDDEN);
  Make('F', "Notepad.exe");
  Make('F', "Notepad/", FILE_ATTRIBUTE_HIDDEN);

  TextList executables = FindDisguisedExecutables(m_.machine(), "E:\\");
  // Deletes the executables found, read-only ones included, and the fixed fake name "...exe" on E:
  // only. It unhides the folders they stood for and everything below them, while unrelated hidden
  // entries such as secret.txt and Private stay hidden.
  TextList report = RemoveFakeExecutables(ctx_, executables, "E:\\");
  EXPECT_EQ(Sorted(report), (TextList{"Deleted: E:\\...exe", "Deleted: E:\\New Folder.exe",
                                      "Deleted: E:\\Photos.exe"}));
  EXPECT_EQ(Names(m_.drive_root('E')), (TextList{"New Folder", "Photos", "Private", "secret.txt"}));
  EXPECT_FALSE(Hidden(m_.Native('E', "Photos")));
  EXPECT_FALSE(Hidden(m_.Native('E', "Photos/a.jpg")));
  EXPECT_FALSE(Hidden(m_.Native('E', "New Folder")));
  EXPECT_TRUE(Hidden(m_.Native('E', "secret.txt")));
  EXPECT_TRUE(Hidden(m_.Native('E', "Private")));
  EXPECT_TRUE(Exists(m_.Native('F', "Notepad.exe"))) << "another drive is not touched";
  EXPECT_TRUE(Hidden(m_.Native('F', "Notepad")));

  // With an empty list and "...exe" already gone, nothing is deleted and the report is empty.
  EXPECT_TRUE(RemoveFakeExecutables(ctx_, {}, "E:\\").empty());
}

TEST_F(HiddenRecoveryTest, RecoverNowUnhidesAndCopiesAsTicked) {
  struct Case {
    const char* name;
    RecoveryAnswer answer;
    std::optional<std::string> folder;  // the folder choice's answer
    bool unhidden_in_place;
    bool copied;
    bool closing_message;
  };
  const std::string out = m_.temp().MakeDir("out");
  // Each answer is {recover, ?, copy_out}. "Both, folder cancelled" unhides in place but copies
  // nothing, since the chooser gives no folder. "Copy only" copies into out and opens it. Both
  // still end with the closing message, while "neither ticked" and "cancel" do nothing and show no
  // message.
  const std::vector<Case> cases = {
      {"both, folder cancelled", {true, true, true}, std::nullopt, true, false, true},
      {"copy only", {true, false, true}, out, false, true, true},
      {"neither ticked", {true, false, false}, std::nullopt, false, false, false},
      {"cancel", {false, true, true}, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // out is emptied and the entries are made again, so each case starts with hidden entries and
    // an empty destination.
    fs::remove_all(out);
    fs::create_directory(out);
    Make('E', "Docs/", FILE_ATTRIBUTE_HIDDEN);
    Make('E', "Docs/a.txt", FILE_ATTRIBUTE_HIDDEN, "a");
    Make('E', "b.txt", kHiddenSystem, "b");
    // A fresh ScriptedUi restarts the counts and the shown list, so shown[1] is the folder chooser
    // and shown[2] the opened folder.
    ui_ = ScriptedUi();
    waits_.clear();
    ui_.recovery_answers.push_back(c.answer);
    ui_.folder_answers.push_back(c.folder);

    RecordingJob job;
    EXPECT_TRUE(ShowHiddenFileRecovery(ctx_, "E:\\", job.job, RecordWaits()));
    // Each entry unhidden or copied is a row of the job.
    size_t unhidden_rows = 0;
    size_t copied_rows = 0;
    for (const FindingRow& row : job.acted) {
      unhidden_rows += row.action == FindingAction::kUnhidden ? 1 : 0;
      // A copy row counts only when its outcome is kDone; the bool adds as 0 or 1.
      copied_rows += row.action == FindingAction::kCopied && row.outcome == FindingOutcome::kDone;
    }
    EXPECT_EQ(unhidden_rows, c.unhidden_in_place ? 2u : 0u);
    EXPECT_EQ(copied_rows, c.copied ? 2u : 0u);
    EXPECT_EQ(!Hidden(m_.Native('E', "Docs")), c.unhidden_in_place);
    EXPECT_EQ(!Hidden(m_.Native('E', "Docs/a.txt")), c.unhidden_in_place);
    EXPECT_EQ(!Hidden(m_.Native('E', "b.txt")), c.unhidden_in_place);
    // The folder chooser is shown only when recover and copy_out are both ticked.
    EXPECT_EQ(ui_.Count("folder"), c.answer.recover && c.answer.copy_out ? 1 : 0);
    if (ui_.Count("folder") == 1) {
      EXPECT_EQ(ui_.shown[1].caption, "Choose a folder");
    }
    if (c.copied) {
      EXPECT_EQ(Names(out), (TextList{"Docs", "b.txt"}));
      EXPECT_EQ(m_.temp().ReadFile("out/Docs/a.txt"), "a");
      EXPECT_FALSE(Hidden(out + "/Docs"));
      EXPECT_FALSE(Hidden(out + "/Docs/a.txt"));
      EXPECT_FALSE(Hidden(out + "/b.txt"));
      ASSERT_EQ(ui_.Count("open"), 1);
      EXPECT_EQ(ui_.shown[2].text, out);
    } else {
      EXPECT_TRUE(Names(out).empty());
      EXPECT_EQ(ui_.Count("open"), 0);
    }
    EXPECT_EQ(ui_.Count("message"), c.closing_message ? 1 : 0);
    if (c.closing_message) {
      EXPECT_EQ(ui_.shown.back().caption, "Tornavex");
      EXPECT_EQ(ui_.shown.back().text, "Recovered.");
      // The closing message comes after a single wait of 2 seconds.
      EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
    } else {
      EXPECT_TRUE(waits_.empty());
    }
  }
}

// Copying out keeps whatever the chosen folder already held, as it was.
TEST_F(HiddenRecoveryTest, CopiesNeverOverwriteOrUnhideWhatTheDestinationHeld) {
  Make('E', "Docs/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Docs/new.txt", FILE_ATTRIBUTE_HIDDEN, "from the drive");
  Make('E', "Docs/a*b?.txt", FILE_ATTRIBUTE_HIDDEN, "odd name");
  Make('E', "Docs/Sub/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Docs/Sub/deep.txt", FILE_ATTRIBUTE_HIDDEN, "deep");
  Make('E', "report.doc", FILE_ATTRIBUTE_HIDDEN, "drive report");
  // The chosen folder (a Windows-view path on C:) already holds a Docs and a report.doc.
  Make('C', "Recovered/Docs/mine.txt", FILE_ATTRIBUTE_HIDDEN, "mine");
  Make('C', "Recovered/report.doc", 0, "my report");
  Make('C', "Recovered/report (2).doc", 0, "my second report");
  Make('C', "Recovered/private.txt", FILE_ATTRIBUTE_HIDDEN, "private");

  // A stopped job copies nothing.
  RecordingJob stopped;
  // The stop is requested before the call, so the first call copies nothing; the second passes no
  // job.
  stopped.stop.request_stop();
  CopyHiddenEntries(ctx_, {"E:\\Docs", "E:\\report.doc"}, "C:\\Recovered", &stopped.job);
  EXPECT_EQ(Names(m_.Native('C', "Recovered")),
            (TextList{"Docs", "private.txt", "report (2).doc", "report.doc"}));

  // A name already taken gets the next free " (n)": report.doc and report (2).doc exist, so the
  // drive's copy becomes report (3).doc, and Docs becomes Docs (2). The missing entry is skipped
  // without blocking the others.
  CopyHiddenEntries(ctx_, {"E:\\Docs", "E:\\report.doc", "E:\\missing"}, "C:\\Recovered");
  const std::string dest = m_.Native('C', "Recovered");
  EXPECT_EQ(Names(dest), (TextList{"Docs", "Docs (2)", "private.txt", "report (2).doc",
                                   "report (3).doc", "report.doc"}));
  EXPECT_EQ(m_.temp().ReadFile("drives/C/Recovered/report.doc"), "my report");
  EXPECT_EQ(m_.temp().ReadFile("drives/C/Recovered/report (2).doc"), "my second report");
  EXPECT_EQ(m_.temp().ReadFile("drives/C/Recovered/report (3).doc"), "drive report");
  EXPECT_EQ(Names(dest + "/Docs"), (TextList{"mine.txt"}));
  EXPECT_EQ(Names(dest + "/Docs (2)"), (TextList{"Sub", "a*b?.txt", "new.txt"}));
  EXPECT_EQ(m_.temp().ReadFile("drives/C/Recovered/Docs (2)/a*b?.txt"), "odd name");
  EXPECT_EQ(m_.temp().ReadFile("drives/C/Recovered/Docs (2)/Sub/deep.txt"), "deep");
  for (const char* copied :
       {"Docs (2)", "Docs (2)/new.txt", "Docs (2)/Sub/deep.txt", "report (3).doc"}) {
    EXPECT_FALSE(Hidden(dest + "/" + copied)) << copied;
  }
  EXPECT_TRUE(Hidden(dest + "/Docs/mine.txt"));
  EXPECT_TRUE(Hidden(dest + "/private.txt"));
  // The drive itself is left as it was.
  EXPECT_TRUE(Hidden(m_.Native('E', "Docs/new.txt")));
}

// Links on the drive are never followed out of it, special files never read, and a destination
// inside the folder copied does not copy itself.
TEST_F(HiddenRecoveryTest, CopiesOnlyTheDrivesOwnFiles) {
  const std::string outside = m_.temp().MakeDir("outside");
  m_.temp().WriteFile("outside/secret.txt", "secret");
  Make('E', "Docs/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Docs/keep.txt", 0, "keep");
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), m_.Native('E', "Docs/file-link").c_str()),
            0);
  ASSERT_EQ(symlink(outside.c_str(), m_.Native('E', "Docs/folder-link").c_str()), 0);
  ASSERT_EQ(mkfifo(m_.Native('E', "Docs/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(outside.c_str(), m_.Native('E', "Outlink").c_str()), 0);

  const std::string dest = m_.temp().MakeDir("dest");
  std::string copied_to;
  // copied_to receives the folder actually created, in the form the destination was given, native
  // here.
  EXPECT_TRUE(CopyFolder(ctx_, "E:\\Docs", dest, &copied_to));
  EXPECT_EQ(copied_to, dest + "/Docs");
  EXPECT_EQ(Names(dest + "/Docs"), (TextList{"keep.txt"}));
  // A link at the root is not treated as a folder, so CopyFolder returns false.
  EXPECT_FALSE(CopyFolder(ctx_, "E:\\Outlink", dest)) << "a link is no folder to copy";
  // A link to a file gives an empty copied_to and creates nothing in dest.
  EXPECT_EQ(CopyHiddenEntry(ctx_, "E:\\Docs\\file-link", dest).copied_to, "");
  EXPECT_EQ(Names(dest), (TextList{"Docs"}));

  Make('E', "Docs/Backup/");
  // The destination lies inside the folder copied. The copy holds an empty Backup and keep.txt, so
  // the new copy is not copied into itself, and copied_to keeps the Windows-view form given.
  EXPECT_TRUE(CopyFolder(ctx_, "E:\\Docs", "E:\\Docs\\Backup", &copied_to));
  EXPECT_EQ(copied_to, "E:\\Docs\\Backup\\Docs");
  EXPECT_EQ(Names(m_.Native('E', "Docs/Backup/Docs")), (TextList{"Backup", "keep.txt"}));
  EXPECT_TRUE(Names(m_.Native('E', "Docs/Backup/Docs/Backup")).empty());
}

TEST_F(HiddenRecoveryTest, RecoverCommandCopiesOutOrUnhidesInPlace) {
  m_.SetHostEnvironment();
  auto tvx = [&](std::vector<std::string> args, std::string* out) {
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    CommandEnv env(out_stream, err_stream, false);
    env.set_ui(&ui_);
    int status = RunTvx(env, std::move(args));
    *out = out_stream.str();
    return status;
  };
  Make('E', "Docs/", FILE_ATTRIBUTE_HIDDEN);
  Make('E', "Docs/a.txt", FILE_ATTRIBUTE_HIDDEN, "a");
  Make('E', "Thumbs.db", FILE_ATTRIBUTE_HIDDEN);
  const std::string dest = m_.temp() / "rescue/new";

  std::string out;
  // With --to, each entry is copied into a destination that does not exist yet. Each output line
  // is source, action and destination, separated by tabs.
  EXPECT_EQ(tvx({"recover", "E:", "--to", dest}, &out), 0);
  EXPECT_EQ(out, "E:\\Docs\tcopied\t" + dest + "/Docs\n");
  EXPECT_EQ(m_.temp().ReadFile("rescue/new/Docs/a.txt"), "a");
  EXPECT_TRUE(Hidden(m_.Native('E', "Docs"))) << "a copy leaves the drive as it was";

  // A lowercase letter with no colon is accepted. Without --to, entries are unhidden in place,
  // while Thumbs.db stays hidden as a system name.
  EXPECT_EQ(tvx({"recover", "e"}, &out), 0);
  EXPECT_EQ(out, "E:\\Docs\tunhidden\t\n");
  EXPECT_FALSE(Hidden(m_.Native('E', "Docs/a.txt")));
  EXPECT_TRUE(Hidden(m_.Native('E', "Thumbs.db")));

  EXPECT_EQ(tvx({"recover", "E:\\"}, &out), 0);
  EXPECT_EQ(out, "") << "nothing left to recover";
  // An unknown drive gives status 2, while an empty result above gives 0.
  EXPECT_EQ(tvx({"recover", "Q:"}, &out), 2);
}

}  // namespace
}  // namespace tvx
