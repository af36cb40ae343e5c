/*
 * Checks how a device arrival is handled. It covers which letter of a mask is taken, how the drive
 * is scanned through a JobControl, which windows the scripted UI is asked to show, what is deleted
 * and which settings are stored. ArrivalTest builds a machine with several drive kinds and a
 * Context whose folder-icon code comes from the builder's sample program, so copying that program
 * onto a drive plants a file the scan reports without an engine. RecordingView observes a job and
 * can stop it or move the drive mid-scan. A final test spawns the built watch command and plugs a
 * drive in by renaming a folder.
 */
#include "guard/arrival.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/context.h"
#include "base/job.h"
#include "base/ui.h"
#include "config/config_env.h"
#include "config/settings.h"
#include "data/file_code.h"
#include "detect/pe_icon.h"
#include "platform/attributes.h"
#include "platform/device_watch.h"
#include "platform/registry.h"
#include "support/pe_builder.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

// The environment handed to the spawned watch process.
extern char** environ;

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TestMachine;

// Letters map to mask bits from A at bit 0. For example, Bit('E') is 1 << 4 = 16.
constexpr uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

bool Exists(const std::string& native) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(native.c_str(), &st) == 0;
}

// A job that counts the files scanned and can act in the middle of the scan (the scan window's
// cancel button is its stop; a drive pulled out).
class RecordingView : public JobEvents {
 public:
  void OnPhase(JobPhase phase) override { phases.push_back(phase); }
  // Counts each file reported and lets a test act on that path, for example by requesting a stop.
  void OnProgress(const JobProgress& job_progress) override {
    ++progress;
    if (on_progress) on_progress(job_progress.path);
  }
  void OnEnded(JobEnd end, const std::string&) override {
    ++ended;
    // Only the last end is kept here; ended counts how many ends arrived.
    stopped = end == JobEnd::kStopped;
  }

  std::vector<JobPhase> phases;
  int progress = 0;
  int ended = 0;
  bool stopped = false;
  std::function<void(const std::string&)> on_progress;
  std::stop_source stop;
  // Built from stop's token and this view, so it must be declared after stop. A test stops the
  // scan with stop.request_stop().
  JobControl job{stop.get_token(), this};
};

// Removable drives E:, F: and G:, a CD-ROM H: and an empty slot I:, with the folder-icon code of
// the sample disguised program known, so that a copy of it is an infected file without an engine.
class ArrivalTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order. tm_ comes first because the folder, the XDG variable
  // and ctx_ use its temporary directory and machine, and ui_ precedes ctx_, which is built with
  // it.
  ArrivalTest()
      : tm_({{'C', DRIVE_FIXED},
             {'E', DRIVE_REMOVABLE},
             {'F', DRIVE_REMOVABLE},
             {'G', DRIVE_REMOVABLE},
             {'H', DRIVE_CDROM},
             {'I', DRIVE_REMOVABLE, false}}),
        program_folder_(tm_.temp().MakeDir("prog") + "/"),
        xdg_("XDG_CONFIG_HOME", tm_.temp() / "xdg"),
        ctx_(tm_.machine(), ui_, program_folder_) {
    // The icon read from the sample program is saved as an .ico file, and its FileCode becomes the
    // only known folder-icon code.
    std::string program = testing::FolderIconProgram();
    auto icon =
        ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    ctx_.folder_icon_codes = {
        FileCode(tm_.machine(), tm_.temp().WriteFile("folder.ico", IconFileBytes(*icon)))};
    ctx_.messages = {{7, "Tornavex"},
                     {53, "The drive just plugged in,<space>"},
                     {54, ":\\<space>is clean and safe to use."},
                     {76, "Deleted:<space>"}};
  }

  // Writes into the drive's folder on the host and returns that host path.
  std::string Write(char letter, const std::string& relative, const std::string& content = "x") {
    return tm_.temp().WriteFile(std::string("drives/") + letter + "/" + relative, content);
  }
  // A copy of the sample program, recognised by its folder icon.
  std::string Infect(char letter, const std::string& name) {
    return Write(letter, name, testing::FolderIconProgram());
  }
  void Setting(std::string_view key, int value) { WriteSetting(program_folder_, key, value); }
  // Returns what the scripted UI showed of one kind, in the order shown.
  std::vector<ScriptedUi::Shown> Shown(const std::string& kind) const {
    std::vector<ScriptedUi::Shown> found;
    for (const auto& s : ui_.shown) {
      if (s.kind == kind) found.push_back(s);
    }
    return found;
  }

  TestMachine tm_;
  std::string program_folder_;
  ScopedEnv xdg_;
  ScriptedUi ui_;
  Context ctx_;
  RecordingView job_;  // for the arrivals nobody watches
};

TEST_F(ArrivalTest, ACleanDriveGetsOnlyThePopup) {
  Write('E', "notes.txt");
  // An autorun that only sets an icon and an open command still leaves the drive clean.
  Write('E', "Autorun.inf", "[autorun]\nicon=drive.ico\nopen=setup.exe\n");
  RecordingView view;

  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), view.job);

  EXPECT_EQ(outcome.result, ArrivalResult::kClean);
  EXPECT_FALSE(view.stopped);
  EXPECT_EQ(view.phases, std::vector<JobPhase>{JobPhase::kDrive});
  EXPECT_EQ(view.ended, 1);
  // At least the two files written are reported.
  EXPECT_GE(view.progress, 2);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].kind, "popup");
  EXPECT_EQ(ui_.shown[0].caption, "Tornavex");
  EXPECT_EQ(ui_.shown[0].text, "The drive just plugged in, E:\\ is clean and safe to use.");
  // The popup's text leads a click back to the root it names.
  EXPECT_EQ(PopupClickRoot(ui_.shown[0].text), "E:\\");
}

TEST_F(ArrivalTest, ASuspiciousAutorunAloneLeadsToTheChoiceAndItsCleanRemovesIt) {
  std::string autorun = Write('E', "Autorun.inf", "[autorun]\nshellexecute=worm.exe\n");
  std::string worm = Write('E', "worm.exe");
  std::string other = Write('F', "worm.exe");  // another drive: never touched
  // The queued answer is the clean-only action with do-not-ask-again set.
  ui_.arrival_answers.push_back({ArrivalAction::kCleanOnly, true});

  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), job_.job);

  EXPECT_EQ(outcome.result, ArrivalResult::kActed);
  EXPECT_TRUE(outcome.suspicious_autorun);
  EXPECT_TRUE(outcome.infected.empty());
  ASSERT_EQ(Shown("choice").size(), 1u);
  // The window's text carries the preselected action as a number, which is 3 when no choice is
  // stored.
  EXPECT_EQ(Shown("choice")[0].text, "3");  // the default choice preselected
  EXPECT_FALSE(Exists(autorun));
  // The shellexecute target is removed along with the autorun file, but only on E:.
  EXPECT_FALSE(Exists(worm));
  EXPECT_TRUE(Exists(other));
  ASSERT_EQ(Shown("popup").size(), 1u);
  const std::string popup = Shown("popup")[0].text;
  // Each removed path is a line of its own, ended by a carriage return.
  EXPECT_NE(popup.find("Deleted: E:\\worm.exe\r"), std::string::npos) << popup;
  EXPECT_NE(popup.find("Deleted: E:\\Autorun.inf\r"), std::string::npos) << popup;
  EXPECT_EQ(Shown("open").size(), 0u);
  // The confirmed choice is remembered, and "do not ask again" switches the window off.
  EXPECT_EQ(ReadSetting(ctx_, kUserChoice), static_cast<int>(ArrivalAction::kCleanOnly));
  EXPECT_EQ(ReadSetting(ctx_, kNeedShowSelDiag), 0);
}

TEST_F(ArrivalTest, TheStoredChoiceOpenOnlyOpensAndCleansNothing) {
  // The window is switched off and open-only is stored, so no window is asked for.
  Setting(kNeedShowSelDiag, 0);
  Setting(kUserChoice, static_cast<int>(ArrivalAction::kOpenOnly));
  std::string infected = Infect('E', "game.exe");
  std::string autorun = Write('E', "Autorun.inf", "[autorun]\nshellexecute=game.exe\n");

  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), job_.job);

  EXPECT_EQ(outcome.action, ArrivalAction::kOpenOnly);
  // The infected file is still found and listed, but open-only deletes neither it nor the autorun.
  EXPECT_EQ(outcome.infected, TextList{"E:\\game.exe"});
  EXPECT_TRUE(Exists(infected));
  EXPECT_TRUE(Exists(autorun));
  EXPECT_EQ(Shown("choice").size(), 0u);
  EXPECT_EQ(Shown("popup").size(), 0u);
  ASSERT_EQ(Shown("open").size(), 1u);
  EXPECT_EQ(Shown("open")[0].text, tm_.drive_root('E'));
}

TEST_F(ArrivalTest, CleanAndOpenRemovesInOrderOpensThenShowsWhatWasRemoved) {
  // Photos.exe stands in for the hidden folder Photos; game.exe is found by the scan.
  fs::create_directories(tm_.Native('E', "Photos"));
  ASSERT_TRUE(SetFileAttributes(tm_.machine(), "E:\\Photos", FILE_ATTRIBUTE_HIDDEN));
  std::string fake = Write('E', "Photos.exe");
  std::string infected = Infect('E', "sub/game.exe");
  ArrivalOptions options;
  options.action = ArrivalAction::kCleanAndOpen;
  // With entire_drive set, the scan reaches sub/game.exe below the root.
  options.entire_drive = true;

  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), job_.job, options);

  EXPECT_EQ(outcome.disguised, TextList{"E:\\Photos.exe"});
  EXPECT_EQ(outcome.infected, TextList{"E:\\sub\\game.exe"});
  EXPECT_FALSE(Exists(fake));
  EXPECT_FALSE(Exists(infected));
  // Cleaning also clears the hidden attribute of the folder the fake stood in for.
  EXPECT_EQ(GetFileAttributes(tm_.machine(), "E:\\Photos") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(outcome.report, (TextList{"Deleted: E:\\Photos.exe", "Deleted: E:\\sub\\game.exe"}));
  // Exactly two windows appear: the drive is opened first, then the popup lists the deletions, the
  // disguised file before the infected one.
  ASSERT_EQ(ui_.shown.size(), 2u);
  EXPECT_EQ(ui_.shown[0].kind, "open");
  EXPECT_EQ(ui_.shown[1].kind, "popup");
  EXPECT_EQ(ui_.shown[1].text, "Deleted: E:\\Photos.exe\rDeleted: E:\\sub\\game.exe\r");
}

TEST_F(ArrivalTest, HandlesTheLowestLetterOfTheMaskOnly) {
  std::string on_g = Infect('G', "game.exe");
  Write('F', "notes.txt");

  // Only F:, the lower letter, is handled: the infected file on G: stays and no choice is asked.
  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('F') | Bit('G'), job_.job);

  EXPECT_EQ(outcome.letter, 'F');
  EXPECT_EQ(outcome.result, ArrivalResult::kClean);
  EXPECT_TRUE(Exists(on_g));
  EXPECT_EQ(ui_.Count("choice"), 0);
}

TEST_F(ArrivalTest, IgnoresWhatIsNoArrivalOfAReadableDrive) {
  Infect('H', "game.exe");
  struct Case {
    const char* name;
    DeviceEvent event;
    ArrivalResult result;
  };
  // 0xFC000000 sets bits 26 to 31, past Z: at bit 25. The CD-ROM is reported as such even though
  // it holds an infected file. The empty slot I: and the unmapped Q: are not ready.
  const Case cases[] = {
      {"a removal", {DeviceEventKind::kRemoval, Bit('E'), ""}, ArrivalResult::kIgnored},
      {"an empty mask", {DeviceEventKind::kArrival, 0, ""}, ArrivalResult::kIgnored},
      {"bits above Z:", {DeviceEventKind::kArrival, 0xFC000000u, ""}, ArrivalResult::kIgnored},
      {"a CD-ROM", {DeviceEventKind::kArrival, Bit('H'), ""}, ArrivalResult::kCdRom},
      {"an empty slot", {DeviceEventKind::kArrival, Bit('I'), ""}, ArrivalResult::kNotReady},
      {"an unmapped letter", {DeviceEventKind::kArrival, Bit('Q'), ""}, ArrivalResult::kNotReady},
  };
  for (const Case& c : cases) {
    // HandleDeviceChange takes the whole event, so a removal is ignored by its kind alone.
    EXPECT_EQ(HandleDeviceChange(ctx_, c.event, job_.job).result, c.result) << c.name;
  }
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(ArrivalTest, CancelDuringTheScanKeepsWhatWasFoundBeforeIt) {
  for (int i = 0; i < 6; ++i) Infect('E', "game" + std::to_string(i) + ".exe");
  RecordingView view;
  // The stop is requested at the first file reported, so the scan sees one file.
  view.on_progress = [&](const std::string&) { view.stop.request_stop(); };
  // Stopping the scan still leads to the choice, answered here with clean-only.
  ui_.arrival_answers.push_back({ArrivalAction::kCleanOnly, false});

  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), view.job);

  EXPECT_TRUE(outcome.scan_stopped);
  EXPECT_TRUE(view.stopped);
  EXPECT_EQ(view.progress, 1);
  ASSERT_EQ(outcome.infected.size(), 1u);
  EXPECT_EQ(ui_.Count("choice"), 1);
  // Only the one file found before the stop is deleted; the other five of the six stay.
  EXPECT_EQ(outcome.report, TextList{"Deleted: " + outcome.infected[0]});
  int left = 0;
  for (const auto& entry : fs::directory_iterator(tm_.drive_root('E')))
    left += entry.is_regular_file();
  EXPECT_EQ(left, 5);
}

TEST_F(ArrivalTest, AScanStoppedBeforeItsEndNeverCallsTheDriveClean) {
  Write('E', "a.txt");
  Write('E', "b.txt");
  RecordingView view;
  view.on_progress = [&](const std::string&) { view.stop.request_stop(); };

  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), view.job);

  // Nothing was found before the stop, so the result is kStopped rather than clean and no window
  // claims the drive clean.
  EXPECT_EQ(outcome.result, ArrivalResult::kStopped);
  EXPECT_TRUE(ui_.shown.empty());
}

// The drive's folder is taken away during the scan, and in the second case another drive takes
// its place under the same name: nothing found on the first may be deleted from the second.
TEST_F(ArrivalTest, ADriveThatGoesDuringTheScanIsNotCleaned) {
  // Runs twice. The first time the drive folder is only moved away; the second time it is also
  // replaced by a new folder holding a fresh infected copy.
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "pulled out");
    // The UI record is cleared so each run counts only its own windows.
    ui_.shown.clear();
    const std::string root = tm_.drive_root('E');
    const std::string away = root + "-away";
    // A leftover -away folder would block the move below, since its existence is what the callback
    // checks.
    fs::remove_all(away);
    Infect('E', "game.exe");
    Write('E', "autorun.inf", "[autorun]\nshellexecute=game.exe\n");
    ArrivalOptions options;
    options.action = ArrivalAction::kCleanOnly;
    RecordingView view;
    view.on_progress = [&](const std::string&) {
      // Only the first progress report moves the folder; later reports find away already present.
      if (Exists(away)) return;
      fs::rename(root, away);
      if (replaced) Infect('E', "game.exe");
    };

    ArrivalOutcome outcome = HandleDeviceArrival(ctx_, Bit('E'), view.job, options);

    // Neither the moved drive nor the new one under the same path loses anything, and neither a
    // popup nor an open window appears.
    EXPECT_EQ(outcome.result, ArrivalResult::kDriveGone);
    EXPECT_TRUE(outcome.report.empty());
    EXPECT_TRUE(Exists(away + "/game.exe"));
    EXPECT_TRUE(Exists(away + "/autorun.inf"));
    if (replaced) {
      EXPECT_TRUE(Exists(root + "/game.exe"));
    }
    EXPECT_EQ(ui_.Count("popup") + ui_.Count("open"), 0);
    // The original folder is moved back so the next run starts from the same layout.
    fs::remove_all(root);
    fs::rename(away, root);
  }
}

// An Autorun.inf that is a link to a file of another drive: cleaning the drive never reaches
// the file the link points at.
TEST_F(ArrivalTest, AnAutorunLinkOutOfTheDriveLeavesItsTargetAlone) {
  const std::string outside = Write('C', "autorun.inf", "[autorun]\nshellexecute=setup.exe\n");
  const std::string outside_target = Write('C', "setup.exe");
  // E:\autorun.inf becomes a symbolic link to C:'s autorun, which names C:'s setup.exe.
  fs::create_symlink(outside, tm_.Native('E', "autorun.inf"));
  Infect('E', "game.exe");
  ArrivalOptions options;
  options.action = ArrivalAction::kCleanOnly;

  HandleDeviceArrival(ctx_, Bit('E'), job_.job, options);

  // The link's target keeps its text and the program it names stays; only the infected file on E:
  // goes.
  EXPECT_EQ(tm_.temp().ReadFile("drives/C/autorun.inf"), "[autorun]\nshellexecute=setup.exe\n");
  EXPECT_TRUE(Exists(outside_target));
  EXPECT_FALSE(Exists(tm_.Native('E', "game.exe")));
}

TEST_F(ArrivalTest, WhileTheFirstRunIsPendingHiddenFilesAreOfferedUntilTheWindowWasShown) {
  // FirstRun set to 1 under the user key marks the first run as pending.
  auto key = tm_.machine().registry().OpenKey(RegRoot::kCurrentUser, "Software\\Brimhollow", true);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetValue(RegValue::MakeString("FirstRun", "1")));
  Write('F', "notes.txt");  // nothing hidden: no window, the first run goes on
  HandleDeviceArrival(ctx_, Bit('F'), job_.job);
  EXPECT_EQ(ui_.Count("recovery"), 0);

  Write('E', "thesis.doc");
  ASSERT_TRUE(SetFileAttributes(tm_.machine(), "E:\\thesis.doc", FILE_ATTRIBUTE_HIDDEN));
  HandleDeviceArrival(ctx_, Bit('E'), job_.job);
  // E: arrives twice with a hidden file, yet the recovery window is shown only once.
  HandleDeviceArrival(ctx_, Bit('E'), job_.job);
  EXPECT_EQ(ui_.Count("recovery"), 1);
}

TEST_F(ArrivalTest, AskArrivalActionUsesAndStoresTheChoice) {
  struct Case {
    const char* name;
    int need_show, stored;
    std::optional<ArrivalChoice> answer;  // nullopt: the window is not expected
    int action, preselected, stored_after, need_show_after;
  };
  // Columns: need_show and stored are the settings beforehand, and answer is the scripted reply.
  // Then come the action returned, the number preselected and the settings afterwards. A stored
  // value outside the actions, 9 or 0, falls back to 3 both as the silent action and as the
  // preselection, and stays unchanged when no window is shown. A confirmed answer is stored, while
  // a cancel returns 4 and stores nothing.
  const Case cases[] = {
      {"silent", 0, 1, std::nullopt, 1, 0, 1, 0},
      {"silent with a broken stored choice", 0, 9, std::nullopt, 3, 0, 9, 0},
      {"asked and confirmed", 1, 2, ArrivalChoice{ArrivalAction::kCleanOnly, false}, 1, 2, 1, 1},
      {"asked, broken stored choice", 1, 0, ArrivalChoice{ArrivalAction::kOpenOnly, false}, 2, 3, 2,
       1},
      {"cancelled: nothing stored", 1, 2, ArrivalChoice{ArrivalAction::kCancel, true}, 4, 2, 2, 1},
  };
  for (const Case& c : cases) {
    ui_.shown.clear();
    Setting(kNeedShowSelDiag, c.need_show);
    Setting(kUserChoice, c.stored);
    // Only the cases that expect the window queue an answer.
    if (c.answer) ui_.arrival_answers.push_back(*c.answer);
    EXPECT_EQ(static_cast<int>(AskArrivalAction(ctx_)), c.action) << c.name;
    std::vector<ScriptedUi::Shown> choices = Shown("choice");
    EXPECT_EQ(choices.size(), c.answer ? 1u : 0u) << c.name;
    if (!choices.empty()) {
      EXPECT_EQ(choices[0].text, std::to_string(c.preselected)) << c.name;
    }
    EXPECT_EQ(ReadSetting(ctx_, kUserChoice), c.stored_after) << c.name;
    EXPECT_EQ(ReadSetting(ctx_, kNeedShowSelDiag), c.need_show_after) << c.name;
  }
}

TEST_F(ArrivalTest, APopupClickOpensTheFirstDriveRootOfItsText) {
  struct Case {
    std::string text;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {"The drive just plugged in, G:\\ is clean", "G:\\"},
      {"Deleted: e:\\a.exe\rDeleted: F:\\b.exe\r", "E:\\"},
      {"nothing to open", std::nullopt},
      {":\\ at the start", std::nullopt},
      {"7:\\ is no drive, E:\\ comes too late", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PopupClickRoot(c.text), c.root) << c.text;

  // The root found in the text is opened through the UI as the drive's native folder.
  EXPECT_TRUE(OpenPopupClick(ctx_, "Deleted: E:\\game.exe\r"));
  ASSERT_EQ(Shown("open").size(), 1u);
  EXPECT_EQ(Shown("open")[0].text, tm_.drive_root('E'));
  // Q: is no drive of the machine, so nothing opens.
  EXPECT_FALSE(OpenPopupClick(ctx_, "Deleted: Q:\\game.exe"));  // no such drive
}

// The built `tvx watch` on a host-file drive that appears after the start: the arrival is
// handled with the shipped engine data, and Ctrl-C ends the watch with status 0.
TEST(WatchCommandTest, HandlesAnArrivingDriveAndEndsWithStatusZeroOnCtrlC) {
  // Skipped unless the build folder holds the engine library and data file the watch needs.
  if (!fs::exists(TVX_BIN_DIR "/wipob.bin") || !fs::exists(TVX_BIN_DIR "/kernel.dll")) {
    GTEST_SKIP() << "the program folder has no engine library or data files";
  }
  // E: starts not ready, so the drive appears only when its folder is renamed into place.
  TestMachine tm({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE, false}});
  tm.SetHostEnvironment();
  ScopedEnv xdg("XDG_CONFIG_HOME", tm.temp() / "xdg");
  const std::string staging = tm.temp().MakeDir("staging");
  // The drive's content is prepared in a staging folder, so that one rename makes it appear whole.
  tm.temp().WriteFile("staging/game.exe", testing::FolderIconProgram());
  tm.temp().WriteFile("staging/notes.txt", "notes");

  std::string program = TVX_BIN_DIR "/tvx";
  // Choice 1 is the clean-only action, as numbered in the AskArrivalAction cases, so the arrival
  // is answered without a window.
  std::vector<std::string> args = {program, "watch", "--choice", "1"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = tm.temp() / "watch.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null and stdout goes to watch.out, which the loop polls.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The watch reports only drives that arrive after it started watching (once the engine is
  // loaded): the drive is plugged in again until it is seen.
  const std::string drive = tm.drive_root('E');
  // The arrival counts as handled once a deleted line appears in the output.
  auto handled = [&] {
    return tm.temp().ReadFile("watch.out").find("\tdeleted\t") != std::string::npos;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each round plugs the drive in and waits up to 30 × 100 ms = 3 s for a deletion. Failing that,
  // it unplugs the drive and waits 300 ms, so the next plug-in is a new arrival. All rounds
  // together stop after 60 s.
  while (!handled() && std::chrono::steady_clock::now() < deadline) {
    if (!fs::exists(drive)) fs::rename(staging, drive);
    for (int i = 0; i < 30 && !handled(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!handled()) {
      fs::rename(drive, staging);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  // SIGINT stands in for Ctrl-C, and the watch must then exit normally with status 0.
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string text = tm.temp().ReadFile("watch.out");
  // Output lines are the letter, the event and a detail, separated by tabs. The arrival line names
  // the drive's host folder.
  EXPECT_NE(text.find("E:\tarrived\t" + drive + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("E:\tfound\tE:\\game.exe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("E:\tdeleted\tE:\\game.exe\n"), std::string::npos) << text;
  EXPECT_FALSE(Exists(drive + "/game.exe"));
  // The clean file on the drive is kept.
  EXPECT_TRUE(Exists(drive + "/notes.txt"));
}

}  // namespace
}  // namespace tvx
