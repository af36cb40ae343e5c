/*
 * Tests the manual scan driven by RunManualScan over a prepared environment. The scan runs a
 * memory phase, then fixed drives, removable drives and recovery, reporting each phase and its end
 * to a recording job. The fixture loads the definitions and message texts and plants an
 * Autorun.inf, its script and a user document on removable drive E. The tests check that the
 * phases run in order, that the worm files are removed while the document stays, that a stop skips
 * the later phases, and that recovery of hidden entries depends on the removable-drive phase.
 */
#include "scan/manual_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "clean/clean_env.h"
#include "platform/attributes.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"

namespace tvx {
namespace {

using testing::PathExists;
using testing::RecordingJob;
using testing::ShippedDefinitions;

using testing::CleanEnv;
using testing::FakeProcessTable;

// The rows of a result as "path|location".
std::vector<std::string> Rows(const std::vector<FindingRow>& rows) {
  // Each row becomes "path|removable" or "path|other", so rows compare by path and location alone;
  // a row for x.vbs on a removable drive reads "E:\\x.vbs|removable".
  std::vector<std::string> texts;
  for (const FindingRow& row : rows) {
    texts.push_back(row.path + "|" +
                    (row.location == FindingLocation::kRemovableDrive ? "removable" : "other"));
  }
  return texts;
}

class ManualScanTest : public ::testing::Test {
 protected:
  ManualScanTest() {
    env_.WriteDefinitions(ShippedDefinitions());
    // The scan's message table is keyed by number, and each of these entries gets a fixed short
    // text before any scan runs.
    for (auto [number, text] : std::initializer_list<std::pair<int, const char*>>{{37, "scanning"},
                                                                                  {38, "memory"},
                                                                                  {39, "removed"},
                                                                                  {41, "found"},
                                                                                  {42, "local"},
                                                                                  {43, "removable"},
                                                                                  {44, "clean"}}) {
      env_.ctx.messages[number] = text;
    }
    // A worm's Autorun.inf and the script it starts, beside the owner's document.
    env_.Write('E', "autorun.inf", "[autorun]\r\nshellexecute=wscript.exe x.vbs\r\n");
    env_.Write('E', "x.vbs", "worm");
    // Write returns the file's native path, which is kept so the tests can check that the user's
    // own file survives the cleaning.
    document_ = env_.Write('E', "Documents/letter.txt", "mine");
  }

  CleanEnv env_;
  FakeProcessTable table_;
  std::string document_;
};

TEST_F(ManualScanTest, RunsThePhasesInOrderAndListsWhatTheDriveScanRemoved) {
  RecordingJob job;
  // An empty brace list leaves the options at their defaults, and with those defaults all four
  // phases run.
  ManualScanResult result = RunManualScan(env_.ctx, table_, {}, job.job);

  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(job.phases, (std::vector<JobPhase>{JobPhase::kMemory, JobPhase::kFixedDrives,
                                               JobPhase::kRemovableDrives, JobPhase::kRecovery}));
  EXPECT_EQ(job.ends, std::vector<JobEnd>{JobEnd::kFinished});
  std::vector<std::string> rows = Rows(result.rows);
  // The scan reports paths in drive-letter form with its own capitalisation, so the file written
  // as autorun.inf is looked up as Autorun.inf.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "E:\\Autorun.inf|removable"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "E:\\x.vbs|removable"), rows.end());
  // The rows of the result are the rows the job reported as they were added.
  EXPECT_EQ(Rows(job.acted), rows);
  // Every row must be a finished file removal, so any row with another action fails the test.
  for (const FindingRow& row : result.rows) {
    EXPECT_EQ(row.action, FindingAction::kFileRemoved) << row.path;
    EXPECT_EQ(row.outcome, FindingOutcome::kDone) << row.path;
  }
  EXPECT_FALSE(PathExists(env_.Native('E', "autorun.inf")));
  EXPECT_TRUE(PathExists(document_));

  // The cleaned drive is clean on the next scan.
  RecordingJob again;
  // The repeated scan, with the first flag now false, finds no rows, which shows the removals
  // persisted.
  ManualScanResult second = RunManualScan(env_.ctx, table_, {false, true, true}, again.job);
  EXPECT_TRUE(second.rows.empty());
  EXPECT_EQ(again.ends, std::vector<JobEnd>{JobEnd::kFinished});
}

TEST_F(ManualScanTest, AStopSkipsTheLaterPhases) {
  RecordingJob job;
  // Because the stop is requested before the scan starts, only the memory phase begins, the job
  // ends as stopped and the files on E are left in place.
  job.stop.request_stop();  // the stop button, pressed as the first phase starts
  ManualScanResult result = RunManualScan(env_.ctx, table_, {}, job.job);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(job.phases, std::vector<JobPhase>{JobPhase::kMemory});
  EXPECT_EQ(job.ends, std::vector<JobEnd>{JobEnd::kStopped});
  EXPECT_TRUE(PathExists(env_.Native('E', "autorun.inf")));
  EXPECT_TRUE(result.rows.empty());
}

TEST_F(ManualScanTest, OffersRecoveryOfTheHiddenEntriesOfTheRemovableDrivesOnlyAfterTheirPhase) {
  // Hiding E:\Documents gives the recovery phase an entry to offer.
  ASSERT_TRUE(SetFileAttributes(env_.machine(), "E:\\Documents", FILE_ATTRIBUTE_HIDDEN));
  RecordingJob first;
  // With only the second flag set, the recovery message never appears.
  RunManualScan(env_.ctx, table_, {false, true, false}, first.job);
  EXPECT_EQ(env_.ui.Count("recovery"), 0);
  RecordingJob second;
  // With only the third flag set, the recovery message appears once and lists the hidden folder
  // followed by a newline.
  RunManualScan(env_.ctx, table_, {false, false, true}, second.job);
  ASSERT_EQ(env_.ui.Count("recovery"), 1);
  EXPECT_EQ(env_.ui.Texts("recovery").back(), "E:\\Documents\n");
}

}  // namespace
}  // namespace tvx
