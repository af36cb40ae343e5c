/*
 * Tests the walk that scans a folder on a drive for threats by combining a libclamav engine over
 * the shipped sample signatures with the folder-icon check, plus the one-file verdict of
 * CheckSuspectFile. A single engine is loaded per suite in SetUpTestSuite and kept behind static
 * pointers; SetUp skips each test when it is missing and otherwise gives the engine and the
 * folder-icon code to a fresh Context. Each test writes files under drive E:, runs
 * ScanFolderThreats with a RecordingJob, and checks the findings by display path, the paths picked
 * for removal and what reached the job.
 */
#include "detect/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/job.h"
#include "base/ui.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/file_code.h"
#include "detect/pe_icon.h"
#include "detect/suspect_file.h"
#include "support/pe_builder.h"
#include "support/sample_markers.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::Eicar;
using testing::EncryptedZip;
using testing::RecordingJob;
using testing::SystemEngineLibrary;

namespace fs = std::filesystem;

// The marker line of the sample script worm (a body pattern of the shipped signatures).
const std::string kVbsMarker = "' " + testing::SampleMarker("VBSWORM") + "\n";

// Drive E: and one engine over the shipped sample signatures, loaded once for the suite.
class FolderWalkTest : public ::testing::Test {
 protected:
  // The shipped signatures are copied into a suite-wide temporary folder that becomes the engine's
  // database directory, with a scratch folder beside it for its temporary files; when no system
  // library is found, engine_ stays null and every test is skipped.
  static void SetUpTestSuite() {
    std::string library = SystemEngineLibrary();
    if (library.empty()) return;
    engine_folder_ = new testing::TempDir();
    std::string signatures = engine_folder_->MakeDir("signatures");
    fs::copy(TVX_SOURCE_DIR "/resources/signatures", signatures);
    // The shared_ptr is held through a raw static pointer so that it lives from suite setup until
    // TearDownTestSuite; each test's Context receives a copy of it.
    engine_ = new std::shared_ptr<TClamAV>(std::make_shared<TClamAV>(library));
    (*engine_)->SetDBDir(signatures + "/");
    (*engine_)->SetTempDir(engine_folder_->MakeDir("scratch"));
    (*engine_)->SetActive(true);
  }
  static void TearDownTestSuite() {
    // The engine is released before the folder that holds its database and scratch space is
    // deleted.
    delete engine_;
    delete engine_folder_;
    engine_ = nullptr;
    engine_folder_ = nullptr;
  }

  void SetUp() override {
    // A library that loaded but whose engine did not become active also skips the test.
    if (!engine_ || !(*engine_)->Active()) GTEST_SKIP() << "libclamav is not available";
    ctx_.engine = *engine_;
    std::string program = testing::FolderIconProgram();
    // The listed folder-icon code is the FileCode of the builder's folder icon as an icon file,
    // the same form the folder-icon list holds.
    auto icon =
        ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    ctx_.folder_icon_codes = {FileCode(
        machine_.machine(), machine_.temp().WriteFile("folder.ico", IconFileBytes(*icon)))};
  }

  // Writes a file relative to the root of drive E: and returns its native path.
  std::string Put(const std::string& relative, const std::string& content) {
    return machine_.temp().WriteFile("drives/E/" + relative, content);
  }

  // display path -> finding name
  static std::map<std::string, std::string> ByDisplayPath(const FolderWalkResult& result) {
    // Display paths are lower case, as the expected maps show, and a later threat with the same
    // display path replaces an earlier one in the map.
    std::map<std::string, std::string> found;
    for (const FileThreat& threat : result.threats) found[threat.display_path] = threat.name;
    return found;
  }

  static testing::TempDir* engine_folder_;
  static std::shared_ptr<TClamAV>* engine_;

  testing::TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  Context ctx_{machine_.machine(), ui_, ""};
};

testing::TempDir* FolderWalkTest::engine_folder_ = nullptr;
std::shared_ptr<TClamAV>* FolderWalkTest::engine_ = nullptr;

TEST_F(FolderWalkTest, ReportsEngineNamesAndFolderProgramsUnderTheirExactPaths) {
  Put("Autorun/EICAR.COM", Eicar());
  Put("A.exe", Eicar());
  Put("a.exe", "MZ a clean program");
  Put("Docs.exe", testing::FolderIconProgram());
  Put("worm.vbs", std::string("' sample\n") + kVbsMarker);
  Put("notes.doc", kVbsMarker);  // not a type the engine is given
  // Over the size limit the engine is not asked, but the icon still tells.
  testing::PeBuildOptions big;
  // The program carries a folder-icon image, and its overlay holds the script marker followed by 9
  // << 20 = 9,437,184 bytes of filler, which puts it over the engine's size limit.
  big.icons = {{1, testing::FolderIconDib(32), 32, 32, 4}};
  big.groups = {{1}};
  big.overlay = kVbsMarker + std::string(9 << 20, 'x');
  Put("Big.exe", testing::BuildPe(big));
  // An encrypted archive given an .exe name is named by the engine's heuristics but, as checked
  // below, is reported only and never removed.
  Put("backup.exe", EncryptedZip());

  RecordingJob sink;
  // The true argument takes sub-folders in, so Autorun/EICAR.COM is reached.
  FolderWalkResult result = ScanFolderThreats(ctx_, "E:\\", true, sink.job);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(ByDisplayPath(result), (std::map<std::string, std::string>{
                                       {"e:\\autorun\\eicar.com", "Tvx.Test.EICAR"},
                                       {"e:\\a.exe", "Tvx.Test.EICAR"},
                                       {"e:\\docs.exe", kFolderVirusName},
                                       {"e:\\worm.vbs", "Tvx.Sample.VbsWorm"},
                                       {"e:\\big.exe", kFolderVirusName},
                                       {"e:\\backup.exe", "Heuristics.Encrypted.Zip"},
                                   }));
  // Every later action gets the exact file: the infected A.exe, never the clean a.exe, and
  // never the user's encrypted archive.
  std::vector<std::string> to_remove = PathsToRemove(result.threats);
  std::sort(to_remove.begin(), to_remove.end());
  // PathsToRemove gives drive paths in their original case, which is how the infected A.exe stays
  // apart from the clean a.exe.
  EXPECT_EQ(to_remove, (std::vector<std::string>{"E:\\A.exe", "E:\\Autorun\\EICAR.COM",
                                                 "E:\\Big.exe", "E:\\Docs.exe", "E:\\worm.vbs"}));
  // Five findings go to the job's finding sink, while the archive goes only to reported_only.
  EXPECT_EQ(sink.findings.size(), 5u);
  EXPECT_EQ(sink.findings.count("E:\\backup.exe"), 0u);
  EXPECT_EQ(sink.reported_only, TextList{"E:\\backup.exe"});
  for (const FileThreat& threat : result.threats) {
    EXPECT_EQ(threat.removable, threat.name != "Heuristics.Encrypted.Zip") << threat.path;
    // Each threat's native path is exactly the machine's mapping of its drive path.
    EXPECT_EQ(threat.native_path, machine_.machine().ToNative(threat.path));
  }
  // Eight files were written and every one is counted, notes.doc included, with one progress
  // report per file.
  EXPECT_EQ(result.counts.files_examined, 8u);
  EXPECT_EQ(sink.progress.size(), 8u);
  // Scanning neither removes nor moves the clean file.
  EXPECT_TRUE(fs::is_regular_file(machine_.Native('E', "a.exe")));

  // Without sub-folders only the root's files are examined.
  RecordingJob root_only;
  result = ScanFolderThreats(ctx_, "E:", false, root_only.job);
  EXPECT_EQ(ByDisplayPath(result).count("e:\\autorun\\eicar.com"), 0u);
  // Seven: every written file except the one inside Autorun.
  EXPECT_EQ(result.counts.files_examined, 7u);
  EXPECT_FALSE(result.incomplete);  // leaving the sub-folders out was asked for
}

TEST_F(FolderWalkTest, StopFlagEndsTheWalkWithinOneFileKeepingItsFindings) {
  for (int i = 0; i < 6; ++i) Put("copy" + std::to_string(i) + ".com", Eicar());
  Put("sub/deeper.com", Eicar());
  RecordingJob sink;
  // on_progress runs on each file's progress report, so the stop is asked for as the second report
  // is recorded; the walk then stops with exactly two files examined and both findings kept, and
  // the four other copies and sub/deeper.com are never reached.
  sink.on_progress = [&](const std::string&) {
    if (sink.progress.size() == 2) sink.stop.request_stop();
  };
  FolderWalkResult result = ScanFolderThreats(ctx_, "E:\\", true, sink.job);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.counts.files_examined, 2u);
  EXPECT_EQ(result.threats.size(), 2u);
}

TEST_F(FolderWalkTest, NeverFollowsLinksNorReadsSpecialFiles) {
  std::string outside = machine_.temp().MakeDir("outside");
  machine_.temp().WriteFile("outside/eicar.com", Eicar());
  machine_.temp().WriteFile("outside/Folder.exe", testing::FolderIconProgram());
  Put("inside/real.com", Eicar());
  // The walk meets a link leading off the drive, a link to the parent folder, a loop back to the
  // drive root, a file link, a FIFO named .exe and an unreadable folder; only inside/real.com may
  // be found, so no directory link is followed and the FIFO, which would wait for a writer if
  // opened, is not read.
  fs::create_directory_symlink(outside, machine_.Native('E', "out"));
  fs::create_directory_symlink("..", machine_.Native('E', "inside/up"));
  fs::create_directory_symlink(machine_.drive_root('E'), machine_.Native('E', "loop"));
  fs::create_symlink(outside + "/Folder.exe", machine_.Native('E', "Folder.exe"));
  ASSERT_EQ(mkfifo(machine_.Native('E', "pipe.exe").c_str(), 0600), 0);
  std::string locked = machine_.temp().MakeDir("drives/E/locked");
  machine_.temp().WriteFile("drives/E/locked/x.com", Eicar());
  fs::permissions(locked, fs::perms::none);

  RecordingJob job;
  // Walking from the native root makes the display paths lower-cased native paths.
  FolderWalkResult result = ScanFolderThreats(ctx_, machine_.drive_root('E'), true, job.job);
  // Permissions are restored at once so that the temporary tree can be removed afterwards.
  fs::permissions(locked, fs::perms::owner_all);
  std::map<std::string, std::string> found = ByDisplayPath(result);
  // A folder we may not read (when not running as root) is passed over quietly.
  found.erase(LowerCase(machine_.Native('E', "locked/x.com")));
  EXPECT_EQ(found, (std::map<std::string, std::string>{
                       {LowerCase(machine_.Native('E', "inside/real.com")), "Tvx.Test.EICAR"}}));
}

TEST_F(FolderWalkTest, SkipListSparesOnlyTheEngine) {
  Put("eicar.com", Eicar());
  Put("Docs.exe", testing::FolderIconProgram());
  std::string data = NativeDataFolder(machine_.machine());
  fs::create_directories(data);
  // TOL.mfp in the data folder lists file codes after a first line, with both line endings;
  // eicar.com's code spares it from the engine, but Docs.exe is still named by the icon check, so
  // the list spares only engine findings.
  std::ofstream(data + "TOL.mfp") << "0000\n"
                                  << LowerCase(FileCode(machine_.machine(), "E:\\eicar.com"))
                                  << "\r\n"
                                  << FileCode(machine_.machine(), "E:\\Docs.exe") << "\n";
  RecordingJob job;
  FolderWalkResult result = ScanFolderThreats(ctx_, "E:\\", false, job.job);
  EXPECT_EQ(ByDisplayPath(result),
            (std::map<std::string, std::string>{{"e:\\docs.exe", kFolderVirusName}}));
}

TEST_F(FolderWalkTest, RootThatIsNoFolderIsAnErrorThatEndsTheJobAsFailed) {
  Put("file.txt", "x");
  // A path to a file and a letter absent from the drive table both count as not a folder; RunJob
  // rethrows the Error after ending the job once as failed with that message.
  for (const char* root : {"E:\\file.txt", "Q:\\"}) {
    RecordingJob sink;
    EXPECT_THROW(RunJob(sink.job, [&] { return ScanFolderThreats(ctx_, root, true, sink.job); }),
                 Error);
    EXPECT_EQ(sink.ends, std::vector<JobEnd>{JobEnd::kFailed}) << root;
    EXPECT_NE(sink.error.find("not a folder"), std::string::npos) << root;
  }
}

TEST_F(FolderWalkTest, CheckSuspectFileGivesTheVerdictOnOneFile) {
  Put("Autorun/EICAR.COM", Eicar());
  Put("Docs.exe", testing::FolderIconProgram());
  Put("backup.exe", EncryptedZip());
  Put("clean.exe", testing::DiscIconProgram());
  struct Case {
    std::string path;
    std::string name;  // empty: no finding
    bool removable;
  };
  // A clean program, a missing file and a folder all give no finding; for a finding, path keeps
  // the case given and display_path is its lower-case form.
  for (const Case& c : std::vector<Case>{
           {"E:\\Autorun\\EICAR.COM", "Tvx.Test.EICAR", true},
           {"E:\\Docs.exe", kFolderVirusName, true},
           {"E:\\backup.exe", "Heuristics.Encrypted.Zip", false},
           {"E:\\clean.exe", "", false},
           {"E:\\missing.exe", "", false},
           {"E:\\Autorun", "", false},
       }) {
    std::optional<FileThreat> threat = CheckSuspectFile(ctx_, c.path);
    EXPECT_EQ(threat ? threat->name : "", c.name) << c.path;
    // A verdict is removable only when there is a finding, and the encrypted archive's finding is
    // not.
    EXPECT_EQ(threat && threat->removable, c.removable) << c.path;
    if (threat) {
      EXPECT_EQ(threat->path, c.path);
      EXPECT_EQ(threat->display_path, LowerCase(c.path));
    }
  }
}

}  // namespace
}  // namespace tvx
