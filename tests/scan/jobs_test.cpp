// Two jobs at once on one Context: a manual scan of the local disk and the handling of a drive
// that arrives meanwhile. Stopping one never stops the other, and each keeps its own findings.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/job.h"
#include "base/ui.h"
#include "config/config_env.h"
#include "data/file_code.h"
#include "detect/pe_icon.h"
#include "guard/arrival.h"
#include "scan/manual_scan.h"
#include "support/pe_builder.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::FakeProcessTable;
using testing::PathExists;
using testing::ScopedEnv;
using testing::TestMachine;

// One Ui for both jobs, answering one call at a time, as the desktop program's Ui does when it
// hands each call to its window thread.
class SerializedUi : public Ui {
 public:
  MsgResult ShowMessage(const MessageRequest& request) override {
    std::lock_guard lock(mutex_);
    return inner_.ShowMessage(request);
  }
  TipAnswer AskTip(const std::string& tip_id, const std::string& text) override {
    std::lock_guard lock(mutex_);
    return inner_.AskTip(tip_id, text);
  }
  std::optional<std::string> PasswordBox(const std::string& caption,
                                         const std::string& prompt) override {
    std::lock_guard lock(mutex_);
    return inner_.PasswordBox(caption, prompt);
  }
  std::optional<std::string> BrowseForFolder(const std::string& title) override {
    std::lock_guard lock(mutex_);
    return inner_.BrowseForFolder(title);
  }
  void ShowPopup(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex_);
    inner_.ShowPopup(title, text);
  }
  void ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) override {
    std::lock_guard lock(mutex_);
    inner_.ShowTrayBalloon(title, text, icon);
  }
  RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>& entries) override {
    std::lock_guard lock(mutex_);
    return inner_.ShowRecoveryWindow(entries);
  }
  ArrivalChoice AskArrivalChoice(ArrivalAction preselected) override {
    std::lock_guard lock(mutex_);
    return inner_.AskArrivalChoice(preselected);
  }
  bool OpenInShell(const std::string& target) override {
    std::lock_guard lock(mutex_);
    return inner_.OpenInShell(target);
  }
  bool ShowItemInFolder(const std::string& native_path) override {
    std::lock_guard lock(mutex_);
    return inner_.ShowItemInFolder(native_path);
  }

 private:
  std::mutex mutex_;
  ScriptedUi inner_;
};

// What one job reported; `on_first_file` runs on the job's thread at its first file.
class Recorder : public JobEvents {
 public:
  void OnProgress(const JobProgress& progress) override {
    paths.push_back(progress.path);
    if (paths.size() == 1 && on_first_file) on_first_file();
  }
  void OnFinding(const FindingRow& row) override { rows.push_back(row); }
  void OnEnded(JobEnd end, const std::string&) override { ends.push_back(end); }

  bool Found(const std::string& path, FindingAction action) const {
    for (const FindingRow& row : rows) {
      if (row.path == path && row.action == action) return true;
    }
    return false;
  }
  // Every path this job reported lies on `root`.
  void ExpectOnlyOn(const std::string& root, const char* job) const {
    for (const std::string& path : paths) EXPECT_EQ(path.rfind(root, 0), 0u) << job << ": " << path;
    for (const FindingRow& row : rows) {
      EXPECT_EQ(row.path.rfind(root, 0), 0u) << job << ": " << row.path;
    }
  }

  std::function<void()> on_first_file;
  std::vector<std::string> paths;
  std::vector<FindingRow> rows;
  std::vector<JobEnd> ends;
};

constexpr int kCleanFiles = 30;

// Local disk C: and removable drive E:, each with clean files and one program disguised as a
// folder (found by the folder-icon test without an engine).
class JobsTest : public ::testing::Test {
 protected:
  JobsTest()
      : tm_({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}),
        program_folder_(tm_.temp().MakeDir("prog") + "/"),
        xdg_("XDG_CONFIG_HOME", tm_.temp() / "xdg"),
        ctx_(tm_.machine(), ui_, program_folder_) {
    tm_.temp().WriteFile("drives/C/Temp/KERNEL.DLL", testing::ShippedDefinitions());
    const std::string program = testing::FolderIconProgram();
    auto icon =
        ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    ctx_.folder_icon_codes = {
        FileCode(tm_.machine(), tm_.temp().WriteFile("folder.ico", IconFileBytes(*icon)))};
    ctx_.messages = {{7, "Tornavex"}, {76, "Deleted:<space>"}};
    for (int i = 0; i < kCleanFiles; ++i) {
      tm_.temp().WriteFile("drives/C/doc" + std::to_string(i) + ".txt", "mine");
      tm_.temp().WriteFile("drives/E/docs/note" + std::to_string(i) + ".txt", "mine");
    }
    c_worm_ = tm_.temp().WriteFile("drives/C/Photos.exe", program);
    e_worm_ = tm_.temp().WriteFile("drives/E/docs/Letters.exe", program);
  }

  void RunBothAndStop(bool stop_manual);

  TestMachine tm_;
  std::string program_folder_;
  ScopedEnv xdg_;
  SerializedUi ui_;
  Context ctx_;
  std::string c_worm_;
  std::string e_worm_;
};

// Runs a manual scan of C: and the arrival of E: on two threads; once both are at their first
// file, one of them is stopped.
void JobsTest::RunBothAndStop(bool stop_manual) {
  {
    JobsTest& fresh = *this;

    std::stop_source manual_stop;
    std::stop_source arrival_stop;
    Recorder manual_events;
    Recorder arrival_events;
    // Both jobs wait at their first file until the stop has been sent to one of them.
    std::latch both_running(3);
    std::latch stop_sent(1);
    auto pause = [&] {
      both_running.count_down();
      stop_sent.wait();
    };
    manual_events.on_first_file = pause;
    arrival_events.on_first_file = pause;

    ManualScanResult manual;
    ArrivalOutcome arrival;
    std::thread manual_thread([&] {
      FakeProcessTable table;
      JobControl job(manual_stop.get_token(), &manual_events);
      manual = RunManualScan(fresh.ctx_, table, {false, true, false}, job);
    });
    std::thread arrival_thread([&] {
      JobControl job(arrival_stop.get_token(), &arrival_events);
      ArrivalOptions options;
      options.action = ArrivalAction::kCleanOnly;
      options.entire_drive = true;
      arrival = HandleDeviceArrival(fresh.ctx_, 1u << ('E' - 'A'), job, options);
    });
    both_running.arrive_and_wait();
    (stop_manual ? manual_stop : arrival_stop).request_stop();
    stop_sent.count_down();
    manual_thread.join();
    arrival_thread.join();

    manual_events.ExpectOnlyOn("C:\\", "manual scan");
    arrival_events.ExpectOnlyOn("E:\\", "arrival");
    Recorder& stopped = stop_manual ? manual_events : arrival_events;
    Recorder& finished = stop_manual ? arrival_events : manual_events;
    EXPECT_EQ(stopped.ends, std::vector<JobEnd>{JobEnd::kStopped});
    EXPECT_EQ(stopped.paths.size(), 1u);  // ended at its next file
    EXPECT_EQ(finished.ends, std::vector<JobEnd>{JobEnd::kFinished});
    EXPECT_EQ(finished.paths.size(), kCleanFiles + 1u);  // every file of its drive

    if (stop_manual) {
      EXPECT_TRUE(manual.stopped);
      EXPECT_EQ(arrival.result, ArrivalResult::kActed);
      EXPECT_FALSE(arrival.scan_stopped);
      EXPECT_TRUE(arrival_events.Found("E:\\docs\\Letters.exe", FindingAction::kNone));
      EXPECT_TRUE(arrival_events.Found("E:\\docs\\Letters.exe", FindingAction::kFileRemoved));
      EXPECT_FALSE(PathExists(fresh.e_worm_));
    } else {
      EXPECT_TRUE(arrival.scan_stopped);
      EXPECT_FALSE(manual.stopped);
      EXPECT_TRUE(manual_events.Found("C:\\Photos.exe", FindingAction::kNone));
      ASSERT_EQ(manual.rows.size(), 1u);
      EXPECT_EQ(manual.rows[0].path, "C:\\Photos.exe");
      EXPECT_EQ(manual.rows[0].action, FindingAction::kFileRemoved);
      EXPECT_FALSE(PathExists(fresh.c_worm_));
    }
    // The document files were never touched by either job.
    EXPECT_TRUE(PathExists(fresh.tm_.Native('C', "doc0.txt")));
    EXPECT_TRUE(PathExists(fresh.tm_.Native('E', "docs/note0.txt")));
  }
}

TEST_F(JobsTest, StoppingTheManualScanLeavesTheArrivalRunning) { RunBothAndStop(true); }

TEST_F(JobsTest, StoppingTheArrivalLeavesTheManualScanRunning) { RunBothAndStop(false); }

// A job that stopped earlier does not stop a job started later: stop state is per job.
TEST_F(JobsTest, AnEarlierStoppedJobDoesNotStopTheNextOne) {
  std::stop_source first_stop;
  first_stop.request_stop();
  FakeProcessTable table;
  Recorder first_events;
  JobControl first(first_stop.get_token(), &first_events);
  EXPECT_TRUE(RunManualScan(ctx_, table, {false, true, false}, first).stopped);

  Recorder arrival_events;
  JobControl second(std::stop_token(), &arrival_events);
  ArrivalOptions options;
  options.action = ArrivalAction::kCleanOnly;
  options.entire_drive = true;
  ArrivalOutcome outcome = HandleDeviceArrival(ctx_, 1u << ('E' - 'A'), second, options);
  EXPECT_FALSE(outcome.scan_stopped);
  EXPECT_EQ(arrival_events.ends, std::vector<JobEnd>{JobEnd::kFinished});
  EXPECT_FALSE(PathExists(e_worm_));
}

}  // namespace
}  // namespace tvx
