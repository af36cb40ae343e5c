#include "data/definition_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/encrypted_file.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::TestMachine;

class DefinitionFilesTest : public ::testing::Test {
 protected:
  DefinitionFilesTest()
      : program_folder_(machine_.temp().MakeDir("program") + "/"),
        temp_folder_(machine_.Native('C', "Temp") + "/") {}

  // Puts `plaintext` encrypted into the program folder as `name`.
  void Ship(const std::string& name, const std::string& plaintext) {
    std::string source = machine_.temp().WriteFile("plain/" + name, plaintext);
    EncryptFile(source, program_folder_ + name, kDataFileKey, kDataFileKeyMode);
  }
  PrepareResult Prepare() {
    return PrepareDefinitionFiles(machine_.machine(), ui_, program_folder_);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TestMachine machine_;
  ScriptedUi ui_;
  std::string program_folder_;
  std::string temp_folder_;
};

TEST_F(DefinitionFilesTest, DecryptsEachShippedFileToItsPlace) {
  Ship("kernel.dll", "[VirusName]\nName=A\n");
  Ship("tol003.bin", "ndb signatures");
  Ship("def001.bin", "hdb signatures");
  Ship("TOL009.BIN", "skip list");  // named as copied from a Windows machine

  PrepareResult result = Prepare();
  const std::string data = temp_folder_ + "SDB24AX/";
  EXPECT_EQ(result.written, (std::vector<std::string>{temp_folder_ + "KERNEL.DLL", data + "DEF.hdb",
                                                      data + "TOL.ndb", data + "TOL.mfp"}));
  EXPECT_EQ(Read(temp_folder_ + "KERNEL.DLL"), "[VirusName]\nName=A\n");
  EXPECT_EQ(Read(data + "DEF.hdb"), "hdb signatures");
  EXPECT_EQ(Read(data + "TOL.ndb"), "ndb signatures");
  EXPECT_EQ(Read(data + "TOL.mfp"), "skip list");
  EXPECT_FALSE(result.must_exit);
  EXPECT_EQ(ui_.shown.size(), 0u);
  EXPECT_EQ(GetTempDir(machine_.machine()), "C:\\Temp\\");
  EXPECT_EQ(NativeDataFolder(machine_.machine()), data);
}

TEST_F(DefinitionFilesTest, DataFolderOnlyWhenAnEngineFileNeedsIt) {
  Ship("kernel.dll", "[Version]\n");
  Prepare();
  EXPECT_TRUE(fs::exists(temp_folder_ + "KERNEL.DLL"));
  EXPECT_FALSE(fs::exists(temp_folder_ + "SDB24AX"));

  Ship("tol001.bin", "hdb");
  Prepare();
  fs::remove_all(temp_folder_ + "SDB24AX");
  Prepare();  // a deleted data folder comes back
  EXPECT_EQ(Read(temp_folder_ + "SDB24AX/TOL.hdb"), "hdb");
}

TEST_F(DefinitionFilesTest, MissingDatabaseTellsTheUserAndEndsTheProgram) {
  Ship("tol002.bin", "mdb");
  PrepareResult result = Prepare();
  EXPECT_TRUE(result.must_exit);
  // The engine file is still prepared: the caller's remaining steps run before the program ends.
  EXPECT_EQ(result.written, std::vector<std::string>{temp_folder_ + "SDB24AX/TOL.mdb"});
  ASSERT_EQ(ui_.Count("message"), 1);
  EXPECT_EQ(ui_.shown[0].caption, "提示");
  EXPECT_EQ(ui_.shown[0].text, "数据文件已经丢失，请将软件解压到文件夹之后再使用");
}

TEST_F(DefinitionFilesTest, DecryptionErrorStopsThePreparation) {
  Ship("kernel.dll", "[Version]\n");
  Ship("tol001.bin", "new hdb");
  machine_.temp().WriteFile("program/def002.bin", std::string(20, 'x'));  // damaged
  machine_.temp().WriteFile("drives/C/Temp/SDB24AX/TOL.hdb", "old hdb");
  try {
    Prepare();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
  }
  EXPECT_TRUE(fs::exists(temp_folder_ + "KERNEL.DLL"));
  EXPECT_FALSE(fs::exists(temp_folder_ + "SDB24AX/DEF.mdb"));
  EXPECT_EQ(Read(temp_folder_ + "SDB24AX/TOL.hdb"), "old hdb");  // the folder is left alone
  EXPECT_FALSE(IsCompleteSignatureSet(temp_folder_ + "SDB24AX"));
}

// A new set replaces the old one whole, and only once all of it is there: a damaged file keeps
// the set in use as it was, and nothing half-made is left beside it.
TEST_F(DefinitionFilesTest, SignatureSetIsSwappedInWhole) {
  Ship("kernel.dll", "[Version]\n");
  Ship("def001.bin", "hdb one");
  Ship("tol002.bin", "mdb one");
  Prepare();
  const std::string data = temp_folder_ + "SDB24AX";
  ASSERT_TRUE(IsCompleteSignatureSet(data));
  EXPECT_EQ(Read(data + "/" + std::string(kSignatureSetList)), "DEF.hdb\nTOL.mdb\n");

  // An update that ships fewer files: the file of the old set goes with it.
  fs::remove(program_folder_ + "tol002.bin");
  Ship("def001.bin", "hdb two");
  Prepare();
  EXPECT_TRUE(IsCompleteSignatureSet(data));
  EXPECT_EQ(Read(data + "/DEF.hdb"), "hdb two");
  EXPECT_FALSE(fs::exists(data + "/TOL.mdb"));

  // A damaged update: the error, and the set of the last good preparation.
  Ship("def001.bin", "hdb three");
  machine_.temp().WriteFile("program/tol009.bin", std::string(20, 'x'));
  EXPECT_THROW(Prepare(), Error);
  EXPECT_TRUE(IsCompleteSignatureSet(data));
  EXPECT_EQ(Read(data + "/DEF.hdb"), "hdb two");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KERNEL.DLL", "SDB24AX"}));

  // A list naming a file the folder lacks is no whole set.
  fs::remove(data + "/DEF.hdb");
  EXPECT_FALSE(IsCompleteSignatureSet(data));
}

}  // namespace
}  // namespace tvx
