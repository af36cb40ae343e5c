#include "scan/manual_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "clean/clean_env.h"
#include "platform/attributes.h"
#include "support/scan_fixtures.h"
#include "support/process_table_double.h"

namespace tvx {
namespace {

using testing::PathExists;
using testing::ShippedDefinitions;

using testing::CleanEnv;
using testing::FakeProcessTable;

class RecordingPage : public ManualScanView {
 public:
  void OnStatus(const std::string& text) override { statuses.push_back(text); }
  void OnRow(const ScanRow& row) override { rows.push_back(row.name + "|" + row.location); }
  std::vector<std::string> statuses;
  std::vector<std::string> rows;
};

// A page that presses the stop button when the first phase reports its status.
class StoppingPage : public RecordingPage {
 public:
  explicit StoppingPage(Context& ctx) : ctx_(ctx) {}
  void OnStatus(const std::string& text) override {
    RecordingPage::OnStatus(text);
    ctx_.stop_scan_flag = true;
  }

 private:
  Context& ctx_;
};

class ManualScanTest : public ::testing::Test {
 protected:
  ManualScanTest() {
    env_.WriteDefinitions(ShippedDefinitions());
    for (auto [number, text] : std::initializer_list<std::pair<int, const char*>>{
             {37, "scanning"}, {38, "memory"}, {39, "removed"}, {41, "found"},
             {42, "local"}, {43, "removable"}, {44, "clean"}}) {
      env_.ctx.messages[number] = text;
    }
    // A worm's Autorun.inf and the script it starts, beside the owner's document.
    env_.Write('E', "autorun.inf", "[autorun]\r\nshellexecute=wscript.exe x.vbs\r\n");
    env_.Write('E', "x.vbs", "worm");
    document_ = env_.Write('E', "Documents/letter.txt", "mine");
  }

  CleanEnv env_;
  FakeProcessTable table_;
  std::string document_;
};

TEST_F(ManualScanTest, RunsThePhasesInOrderAndListsWhatTheDriveScanRemoved) {
  RecordingPage page;
  env_.ctx.stop_scan_flag = true;  // a stop left over from an earlier scan
  ManualScanResult result = RunManualScan(env_.ctx, table_, {}, nullptr, &page);

  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.final_status, "found");
  EXPECT_EQ(page.statuses,
            (std::vector<std::string>{"scanning", "scanning", "scanning", "found", "found"}));
  EXPECT_NE(std::find(page.rows.begin(), page.rows.end(), "E:\\Autorun.inf|removable"),
            page.rows.end());
  EXPECT_NE(std::find(page.rows.begin(), page.rows.end(), "E:\\x.vbs|removable"), page.rows.end());
  EXPECT_FALSE(PathExists(env_.Native('E', "autorun.inf")));
  EXPECT_TRUE(PathExists(document_));

  // The cleaned drive is clean on the next scan.
  RecordingPage again;
  ManualScanResult second =
      RunManualScan(env_.ctx, table_, {false, true, true}, nullptr, &again);
  EXPECT_TRUE(second.rows.empty());
  EXPECT_EQ(second.final_status, "clean");
}

TEST_F(ManualScanTest, AStopSkipsTheLaterPhases) {
  StoppingPage page(env_.ctx);
  ManualScanResult result = RunManualScan(env_.ctx, table_, {}, nullptr, &page);
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(PathExists(env_.Native('E', "autorun.inf")));
  EXPECT_EQ(result.final_status, "clean");
}

TEST_F(ManualScanTest, OffersRecoveryOfTheHiddenEntriesOfTheRemovableDrivesOnlyAfterTheirPhase) {
  ASSERT_TRUE(SetFileAttributes(env_.machine(), "E:\\Documents", FILE_ATTRIBUTE_HIDDEN));
  RecordingPage page;
  RunManualScan(env_.ctx, table_, {false, true, false}, nullptr, &page);
  EXPECT_EQ(env_.ui.Count("recovery"), 0);
  RunManualScan(env_.ctx, table_, {false, false, true}, nullptr, &page);
  ASSERT_EQ(env_.ui.Count("recovery"), 1);
  EXPECT_EQ(env_.ui.shown.back().text, "E:\\Documents\n");
}

}  // namespace
}  // namespace tvx
