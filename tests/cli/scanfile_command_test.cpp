/*
 * Runs `tvx scanfile` in this process against a test machine with a fixed C: and a removable E:,
 * with the system's libclamav copied into a fresh program folder. Each test lays a signature set
 * in the data folder, or an encrypted one in the program folder, writes files on E:, and calls
 * `Tvx`, which prepends the command and captures the status and both output streams. The status
 * tells the outcome: 0 when every file is clean, 1 when something is found, and 2 on any error.
 * `SetUp` skips every test when no engine library is installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/encrypted_file.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::Eicar;
using testing::SystemEngineLibrary;

namespace fs = std::filesystem;
using testing::TestMachine;

// One line in the `.hdb` form (hash, size, name), whose name is the one every finding below must
// print.
constexpr char kEicarHash[] = "44d88612fea8a8f36de82e1278abb02f:68:Tvx.Test.EICAR\n";

// Creates the parent folders first, since the stream does not. Binary mode keeps the content's
// bytes as given.
void WriteAt(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A machine with drive E:, a program folder holding the engine library, and `tvx` run in this
// process against both.
class ScanfileCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SystemEngineLibrary().empty()) GTEST_SKIP() << "libclamav is not installed";
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
    // The command looks for the engine under this name in the program folder. The second test
    // removes it there.
    fs::copy_file(SystemEngineLibrary(), program_ + kEngineLibraryName);
    // The data folder the command reads signatures from. The last test checks that the command
    // creates it.
    data_folder_ = machine_.machine().NativeTempFolder() + "SDB24AX";
  }

  testing::TvxRun Tvx(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    CommandEnv env(out, err, false);
    env.set_program_folder(program_);
    env.set_ui(&ui_);
    // Callers pass only the command's arguments.
    args.insert(args.begin(), "scanfile");
    int status = RunTvx(env, args);
    return {status, out.str(), err.str()};
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  std::string program_;
  std::string data_folder_;
};

TEST_F(ScanfileCommandTest, NamesFindsAndPassesCleanFiles) {
  fs::create_directories(data_folder_);
  WriteAt(data_folder_ + "/DEF.hdb", kEicarHash);
  WriteAt(data_folder_ + "/" + std::string(kSignatureSetList), "DEF.hdb\n");
  WriteAt(machine_.Native('E', "Autorun/eicar.com"), Eicar());
  std::string clean = machine_.Native('E', "notes.txt");
  WriteAt(clean, "shopping list\n");

  // The path is given in another letter case and with backslashes. The row echoes it as typed, and
  // one finding makes the status 1.
  testing::TvxRun run = Tvx({"E:\\autorun\\EICAR.COM", clean});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "E:\\autorun\\EICAR.COM\tTvx.Test.EICAR\n" + clean + "\tOK\n");

  run = Tvx({clean, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"path\":\"" + clean + "\",\"result\":\"clean\"}\n");
  run = Tvx({"E:\\autorun\\EICAR.COM", "--json"});
  // JSON escaping doubles each backslash of the path.
  EXPECT_EQ(run.out,
            "{\"path\":\"E:\\\\autorun\\\\EICAR.COM\",\"result\":\"found\","
            "\"threat\":\"Tvx.Test.EICAR\"}\n");

  // What cannot be scanned is never reported clean.
  run = Tvx({"E:\\missing.exe", clean});
  // The missing file gets no row at all, only an error line. The error outranks the clean file, so
  // the status is 2 rather than 0.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, clean + "\tOK\n");
  EXPECT_NE(run.err.find("tvx: E:\\missing.exe: not scanned"), std::string::npos) << run.err;
}

TEST_F(ScanfileCommandTest, WithoutSignaturesIsAnErrorNotAllClean) {
  // A set whose one file the engine refuses.
  fs::create_directories(data_folder_);
  // The list names this file, but its content is no signature.
  WriteAt(data_folder_ + "/DEF.hdb", "not a signature\n");
  WriteAt(data_folder_ + "/" + std::string(kSignatureSetList), "DEF.hdb\n");
  std::string clean = machine_.Native('E', "notes.txt");
  WriteAt(clean, "shopping list\n");

  testing::TvxRun run = Tvx({clean});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // `rfind` from position 0 checks that the error output starts with this text.
  EXPECT_EQ(run.err.rfind("tvx: no engine signatures loaded", 0), 0u) << run.err;

  // Without the library the command fails earlier, with its own message.
  fs::remove(program_ + kEngineLibraryName);
  run = Tvx({clean});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("tvx: the scanning engine did not load", 0), 0u) << run.err;
}

TEST_F(ScanfileCommandTest, PreparesTheSignaturesWhenTheirFolderIsMissing) {
  std::string plain = machine_.temp().WriteFile("plain/DEF.hdb", kEicarHash);
  // Only the encrypted file is in the program folder. Since the data folder is absent, the command
  // must decrypt it there before scanning.
  EncryptFile(plain, program_ + "def001.bin", kDataFileKey, kDataFileKeyMode);
  std::string eicar = machine_.Native('E', "eicar.com");
  WriteAt(eicar, Eicar());
  ASSERT_FALSE(fs::exists(data_folder_));

  testing::TvxRun run = Tvx({eicar});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, eicar + "\tTvx.Test.EICAR\n");
  EXPECT_TRUE(fs::exists(data_folder_ + "/DEF.hdb"));
}

}  // namespace
}  // namespace tvx
