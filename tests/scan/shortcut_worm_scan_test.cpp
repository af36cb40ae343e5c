// The shortcut worms in the drive scan and the arrival clean: the shortcuts and what they start
// are findings of the removable drive, removed, and the hidden entries stay for the recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/job.h"
#include "clean/clean_env.h"
#include "detect/shortcut_worm.h"
#include "platform/attributes.h"
#include "scan/drive_scan.h"
#include "scan/hidden_recovery.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"
#include "support/shortcut_file.h"

namespace tvx {
namespace {

using testing::CleanEnv;
using testing::PathExists;
using testing::ShortcutBytes;

constexpr uint32_t kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class ShortcutWormScanTest : public ::testing::Test {
 protected:
  ShortcutWormScanTest() {
    env_.ctx.messages = {{76, "Deleted: "}};
    env_.WriteDefinitions("[Version]\nDatabase=1\n");
  }

  // A script worm's work on a drive's root: the owner's folder and document hidden, a shortcut
  // in the place of each that starts the worm's script and then opens the real one.
  void Infect(char letter) {
    Hidden(env_.Dir(letter, "Photos"));
    env_.Write(letter, "Photos/beach.jpg", "mine");
    Hidden(env_.Write(letter, "cv.docx", "mine"));
    Hidden(env_.Write(letter, "sys.vbs", "worm"));
    const std::string cmd = "C:\\Windows\\System32\\cmd.exe";
    env_.Write(letter, "Photos.lnk", ShortcutBytes(cmd, "/c start sys.vbs&start explorer Photos"));
    env_.Write(letter, "cv.docx.lnk", ShortcutBytes(cmd, "/c start sys.vbs&start cv.docx"));
  }
  void Hidden(const std::string& native) {
    ASSERT_TRUE(SetFileAttributes(env_.machine(), native, kHiddenSystem));
  }

  CleanEnv env_;
  testing::FakeProcessTable table_;
};

TEST_F(ShortcutWormScanTest, TheDriveScanNamesAndRemovesThemAndLeavesTheHiddenEntriesToRecover) {
  Infect('E');
  Infect('C');
  std::vector<FileThreat> threats;
  ScanState state;
  JobControl job({}, nullptr);
  TextList removed = ScanDrive(env_.ctx, state, table_, "E:\\", job, &threats);

  std::vector<std::string> named;
  for (const FileThreat& threat : threats) {
    if (threat.name == kShortcutWormName) named.push_back(threat.path);
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"E:\\Photos.lnk", "E:\\cv.docx.lnk", "E:\\sys.vbs"}));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (TextList{"E:\\Photos.lnk", "E:\\cv.docx.lnk", "E:\\sys.vbs"}));
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/E/Photos/beach.jpg"), "mine");
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/E/cv.docx"), "mine");
  TextList offered = FilterSystemNames(FindHiddenEntries(env_.machine(), "E:\\"));
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (TextList{"E:\\Photos", "E:\\cv.docx"}));

  // A fixed disk is no drive a worm's shortcuts travel on: the rule is not applied there.
  EXPECT_EQ(ScanDrive(env_.ctx, state, table_, "C:\\", job), TextList{});
  EXPECT_TRUE(PathExists(env_.Native('C', "Photos.lnk")));
}

TEST_F(ShortcutWormScanTest, TheArrivalCleanRemovesThemWithoutASuspiciousAutorun) {
  Infect('E');
  TextList report = CleanArrivedDrive(env_.ctx, "E:\\");
  std::sort(report.begin(), report.end());
  EXPECT_EQ(report, (TextList{"E:\\Photos.lnk", "E:\\cv.docx.lnk", "E:\\sys.vbs"}));
  EXPECT_TRUE(PathExists(env_.Native('E', "Photos/beach.jpg")));
  EXPECT_TRUE(CleanArrivedDrive(env_.ctx, "E:\\").empty());
}

}  // namespace
}  // namespace tvx
