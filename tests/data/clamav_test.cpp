/*
 * Tests TClamAV, which loads the libclamav library copied into a program folder and scans files
 * against a signature folder. Most tests share one engine built once per suite over the shipped
 * signatures, and are skipped when the system has no libclamav. The load tests build their own
 * engines to pin how SetDBDir and SetActive interact, since activation is what reads the signature
 * folder. ScanFile gives a virus name or an empty string, and Scan also gives a result code.
 */
#include "data/clamav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/sample_markers.h"
#include "support/scan_fixtures.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::Eicar;
using testing::SystemEngineLibrary;

namespace fs = std::filesystem;
using testing::TempDir;

// The sample worm files the shipped signatures know, byte for byte.
const std::string kSampleVbs =
    "' Tornavex sample worm: a harmless test file that does nothing.\n' " +
    testing::SampleMarker("VBSWORM") + "\nWScript.Quit\n";
// The marker together with the shellexecute= line is what the logical signature matches; with only
// an open= line it does not match.
const std::string kSampleAutorun = "[AutoRun]\n; " + testing::SampleMarker("AUTORUN") +
                                   "\nopen=wscript.exe sample.vbs\n"
                                   "shellexecute=wscript.exe sample.vbs\n";

// A program folder with the engine library copied in as wipob.bin.
std::string MakeProgramFolder(const TempDir& dir) {
  // An empty result tells callers to skip, since no engine could load.
  std::string library = SystemEngineLibrary();
  if (library.empty()) return "";
  std::string folder = dir.MakeDir("program");
  fs::copy_file(library, folder + "/" + kEngineLibraryName);
  return folder + "/";
}

// One engine over the shipped signatures, loaded once for the suite.
class ClamAVTest : public ::testing::Test {
 protected:
  // Runs once for the suite. With no library it returns leaving engine_ null, which SetUp turns
  // into a skip. The folders are set before SetActive because activation loads the signatures.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    program_ = MakeProgramFolder(*dir_);
    if (program_.empty()) return;
    std::string db = dir_->MakeDir("SDB24AX");
    fs::copy(TVX_SOURCE_DIR "/resources/signatures", db);
    engine_ = new TClamAV(program_ + kEngineLibraryName);
    engine_->SetDBDir(db + "/");
    engine_->SetTempDir(dir_->path());
    engine_->SetActive(true);
  }
  // The engine is deleted before the temp folder that holds its library and signatures.
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!engine_) GTEST_SKIP() << "libclamav is not installed";
  }

  static TempDir* dir_;
  static std::string program_;
  static TClamAV* engine_;
};

TempDir* ClamAVTest::dir_ = nullptr;
std::string ClamAVTest::program_;
TClamAV* ClamAVTest::engine_ = nullptr;

TEST_F(ClamAVTest, ShippedSignaturesLoadWhole) {
  EXPECT_TRUE(engine_->Active());
  EXPECT_GE(engine_->signature_count(), 5u);
  EXPECT_TRUE(engine_->rejected_files().empty());
  EXPECT_EQ(engine_->scan_size_limit(), 8 * 1024 * 1024);
}

TEST_F(ClamAVTest, NamesWhatTheSignaturesDescribe) {
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const std::string eicar = Eicar();
  // Each case gets its own file, named by its index. One byte added to the EICAR text defeats the
  // whole-file hash, and the body pattern finds the worm marker among other bytes.
  const std::vector<Case> cases = {
      {"EICAR, whole-file hash", eicar, "Tvx.Test.EICAR"},
      {"EICAR with one byte more is another file", eicar + "\n", ""},
      {"clean text", "Dear diary, nothing to see here.\n", ""},
      {"sample worm, whole-file hash", kSampleVbs, "Tvx.Sample.VbsWorm"},
      {"worm marker inside other bytes, body pattern",
       "Dim x\r\nx = 1 ' " + testing::SampleMarker("VBSWORM") + " copy\r\n", "Tvx.Sample.VbsWorm"},
      {"sample autorun, logical signature", kSampleAutorun, "Tvx.Sample.AutorunWorm"},
      {"logical signature ignores the case of its second part",
       "[autorun]\n;" + testing::SampleMarker("AUTORUN") + "\nShellExecute=x.exe\n",
       "Tvx.Sample.AutorunWorm"},
      {"only one part of the logical signature",
       "[autorun]\n;" + testing::SampleMarker("AUTORUN") + "\nopen=x\n", ""},
      {"an ordinary autorun.inf", "[autorun]\nshellexecute=setup.exe\nicon=cd.ico\n", ""},
      {"old-style body pattern", "@echo off\r\nrem " + testing::SampleMarker("BATWORM") + "\r\n",
       "Tvx.Sample.BatWorm"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string path = dir_->WriteFile("files/" + std::to_string(i), cases[i].content);
    EXPECT_EQ(engine_->ScanFile(path), cases[i].expected) << cases[i].what;
  }
}

TEST_F(ClamAVTest, NeverOpensLinksFifosOrFolders) {
  TempDir local;
  std::string eicar = local.WriteFile("eicar.com", Eicar());
  ASSERT_EQ(engine_->ScanFile(eicar), "Tvx.Test.EICAR");
  std::string link = local / "link.com";
  ASSERT_EQ(symlink(eicar.c_str(), link.c_str()), 0);
  // A FIFO opened for reading would wait for a writer: the test would hang.
  std::string fifo = local / "fifo.com";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The target itself was detected above, so an empty name here comes from refusing the link,
  // FIFO, folder or missing path. The -1 result shows the engine was not asked.
  for (const std::string& path : {link, fifo, local.path(), local / "missing.com"}) {
    ScanVerdict verdict = engine_->Scan(path);
    EXPECT_EQ(verdict.virus_name, "") << path;
    EXPECT_EQ(verdict.result, -1) << path << ": the engine was asked";
  }
}

TEST_F(ClamAVTest, ParallelScansKeepTheirOwnAnswers) {
  std::string infected = dir_->WriteFile("parallel/eicar.com", Eicar());
  std::string clean = dir_->WriteFile("parallel/clean.txt", "nothing\n");
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so no lock is needed. Four threads of 25 scans alternate
  // between the infected and the clean file by (i + t) % 2.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        bool want_virus = (i + t) % 2 == 0;
        std::string name = engine_->ScanFile(want_virus ? infected : clean);
        if (name != (want_virus ? "Tvx.Test.EICAR" : "")) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ClamAVLoad, MissingLibraryLeavesTheEngineSilent) {
  TempDir dir;
  std::string eicar = dir.WriteFile("eicar.com", Eicar());
  TClamAV engine(dir / kEngineLibraryName);
  EXPECT_FALSE(engine.library_loaded());
  EXPECT_FALSE(engine.library_error().empty());
  engine.SetDBDir(dir.path());
  engine.SetActive(true);
  // Without the library, activation fails without an exception, loads no signatures, and the scan
  // answers clean.
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.signature_count(), 0u);
  EXPECT_EQ(engine.ScanFile(eicar), "");
}

TEST(ClamAVLoad, ActivatingTwiceLoadsOnceAndDeactivatingOnlyClearsTheFlag) {
  TempDir dir;
  std::string program = MakeProgramFolder(dir);
  if (program.empty()) GTEST_SKIP() << "libclamav is not installed";
  std::string eicar = dir.WriteFile("eicar.com", Eicar());
  // A single hash signature, so a count of 1 shows this folder was loaded.
  dir.WriteFile("db/TOL.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Tvx.Test.EICAR\n");
  std::string empty_db = dir.MakeDir("empty");

  TClamAV engine(program + kEngineLibraryName);
  engine.SetDBDir(dir / "db");
  engine.SetActive(true);
  ASSERT_TRUE(engine.Active());
  EXPECT_EQ(engine.signature_count(), 1u);

  // A second activation must not load again: the new, empty folder is not read.
  engine.SetDBDir(empty_db);
  engine.SetActive(true);
  EXPECT_EQ(engine.signature_count(), 1u);
  EXPECT_EQ(engine.ScanFile(eicar), "Tvx.Test.EICAR");

  engine.SetActive(false);
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.ScanFile(eicar), "");

  // Activating after a deactivation loads anew, here from the empty folder.
  engine.SetActive(true);
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.signature_count(), 0u);
  EXPECT_EQ(engine.ScanFile(eicar), "");
}

TEST(ClamAVLoad, MalformedFilesDoNotCostTheGoodOnes) {
  TempDir dir;
  std::string program = MakeProgramFolder(dir);
  if (program.empty()) GTEST_SKIP() << "libclamav is not installed";
  std::string eicar = dir.WriteFile("eicar.com", Eicar());
  std::string worm = dir.WriteFile("worm.vbs", kSampleVbs);
  dir.WriteFile("db/DEF.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Tvx.Test.EICAR\n");
  // An empty .db file and an .ndb with one bad line are each refused whole.
  dir.WriteFile("db/TOL.db", "");
  dir.WriteFile("db/TOL.ndb",
                "Tvx.Sample.VbsWorm:0:*:5456582d53414d504c452d564253574f524d\n"
                "this line is no signature\n");
  // The folder-icon test leaves icon work files here; they are not signature files.
  dir.WriteFile("db/setup.ico", std::string("\0\0\1\0", 4));

  TClamAV engine(program + kEngineLibraryName);
  engine.SetDBDir(dir / "db/");
  engine.SetActive(true);
  ASSERT_TRUE(engine.Active());
  EXPECT_EQ(engine.signature_count(), 1u);
  // Refused files are reported by name; the .ico file is neither loaded nor reported.
  EXPECT_EQ(engine.rejected_files(), (std::vector<std::string>{"TOL.db", "TOL.ndb"}));
  EXPECT_EQ(engine.ScanFile(eicar), "Tvx.Test.EICAR");
  // Half a malformed file is not loaded either.
  EXPECT_EQ(engine.ScanFile(worm), "");
}

}  // namespace
}  // namespace tvx
