/*
 * Tests the reading side of the definition data. SplitList turns a stored list value into
 * upper-cased pieces, and ReadDefinition chooses which folder to read from by the file name it is
 * given. A shipped sample database is checked for completeness against itself and against its
 * encrypted build output. ReadDefinitionTest lays out two differing copies of the database, so
 * each read shows which folder answered. The sample test skips its second half when the encrypted
 * build output is absent.
 */
#include "data/definitions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/definition_files.h"
#include "data/encrypted_file.h"
#include "platform/ini.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestMachine;

TEST(SplitList, Cases) {
  struct Case {
    std::string text;
    TextList pieces;
  };
  // Each case pins one rule: the exact text "None" and an empty text give no pieces, while
  // lower-case "none" is kept. Text is upper-cased, and inner empty pieces and leading spaces
  // survive. Only one trailing separator is dropped.
  const Case cases[] = {
      {"None", {}},
      {"", {}},
      {"none", {"NONE"}},
      {"AV1,AV2,", {"AV1", "AV2"}},
      {"AV1,,AV2", {"AV1", "", "AV2"}},
      {"av1, av2", {"AV1", " AV2"}},
      {"AV1,,", {"AV1", ""}},  // only one trailing separator is dropped
      {"abc\\x.exe=1a2b", {"ABC\\X.EXE=1A2B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitList(c.text), c.pieces) << '"' << c.text << '"';
  // The second argument replaces the comma as separator, so commas then stay inside the pieces.
  EXPECT_EQ(SplitList("regdeletekey,hkcu\\x$regaddkey,hkcu,y$", "$"),
            (TextList{"REGDELETEKEY,HKCU\\X", "REGADDKEY,HKCU,Y"}));
}

class ReadDefinitionTest : public ::testing::Test {
 protected:
  // Only the temporary copy has a RegRepair section, so the keys listed below prove which file was
  // read. Its keys b, a, c are out of alphabetical order on purpose, to show that file order is
  // kept.
  ReadDefinitionTest() : program_folder_(machine_.temp().MakeDir("program") + "/") {
    // The decrypted database, and a differing copy under the same name in the program folder.
    machine_.temp().WriteFile("drives/C/Temp/KERNEL.DLL",
                              "[Version]\nDatabase=temp copy\n[RegRepair]\nb=1\na=2\nc=3\n");
    machine_.temp().WriteFile("program/kernel.dll", "[Version]\nDatabase=program folder\n");
    machine_.temp().WriteFile("program/Process.dat", "[Trust]\nCount=4\n");
  }
  std::string Read(std::string_view section, std::string_view key, std::string_view file) {
    return ReadDefinition(machine_.machine(), program_folder_, section, key, "default", file);
  }

  TestMachine machine_;
  std::string program_folder_;
};

TEST_F(ReadDefinitionTest, DataFilesFromTheTemporaryFolderOthersFromTheProgramFolder) {
  // The three spellings show that the database name is matched without regard to case.
  for (const char* name : {"kernel.dll", "KERNEL.DLL", "Kernel.Dll"}) {
    EXPECT_EQ(Read("Version", "Database", name), "temp copy") << name;
  }
  EXPECT_EQ(Read("Trust", "Count", "Process.dat"), "4");
  EXPECT_EQ(Read("Trust", "Missing", "Process.dat"), "default");
  EXPECT_EQ(Read("Trust", "Count", "missing.ini"), "default");
  // Another data file name is looked for in the temporary folder too, where it never is.
  machine_.temp().WriteFile("program/tol009.bin", "[Trust]\nCount=4\n");
  EXPECT_EQ(Read("Trust", "Count", "tol009.bin"), "default");
  // ListDefinitionKeys takes no file name and reads the temporary copy. It returns keys in their
  // order in the file, not sorted.
  EXPECT_EQ(ListDefinitionKeys(machine_.machine(), "RegRepair"), (TextList{"b", "a", "c"}));
}

TEST_F(ReadDefinitionTest, NamesThatAreNoFileNamesReadTheDefault) {
  machine_.temp().WriteFile("program/sub/x.ini", "[S]\nK=V\n");
  // Either path separator, a parent step and an empty name are all refused, even where the path
  // would reach an existing file holding the key.
  for (const char* name : {"sub/x.ini", "sub\\x.ini", "../program/Process.dat", "..", ""}) {
    EXPECT_EQ(Read("S", "K", name), "default") << name;
    EXPECT_EQ(Read("Trust", "Count", name), "default") << name;
  }
}

TEST_F(ReadDefinitionTest, UndecryptableDatabaseReadsAsEmpty) {
  std::string noise(4096, '\0');
  // A fixed, deterministic byte pattern that is no valid encrypted file. Both kinds of read must
  // fall back to the default or an empty list rather than fail.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 151 + 7) % 256);
  machine_.temp().WriteFile("drives/C/Temp/KERNEL.DLL", noise);
  EXPECT_EQ(Read("VirusName", "Name", "kernel.dll"), "default");
  EXPECT_TRUE(ListDefinitionKeys(machine_.machine(), "RegRepair").empty());
}

// The sample database the build ships: every listed virus has its section, and every numbered
// registry line it announces.
TEST(SampleDatabase, IsCompleteAndShippedEncrypted) {
  const std::string source = std::string(TVX_SOURCE_DIR) + "/resources/definitions/kernel.ini";
  // With "None" as the default, a missing Name key gives an empty list, so the size check below
  // fails.
  const TextList names = SplitList(IniReadString(source, "VirusName", "Name", "None"));
  ASSERT_GE(names.size(), 4u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (const char* key : {"Sign", "Note", "FileToDelete", "ProcessToKill", "UnloadDll",
                            "Immunity", "DeleteNtfsStream", "SystemRepair", "RegOperate"}) {
      EXPECT_TRUE(IniLookup(source, name, key).has_value()) << key;
    }
    // RegOperate holds the count N, and each of Reg1 to RegN must be present.
    int lines = std::stoi(IniReadString(source, name, "RegOperate", "0"));
    for (int i = 1; i <= lines; ++i) {
      EXPECT_NE(IniReadString(source, name, "Reg" + std::to_string(i), "None"), "None") << i;
    }
  }
  // Each VirusFileCode entry starts with a virus name before its first backslash, and that name
  // must be one of the listed names, compared without case.
  for (const std::string& entry : SplitList(IniReadString(source, "Files", "VirusFileCode", ""))) {
    EXPECT_TRUE(ContainsNoCase(names, entry.substr(0, entry.find('\\')))) << entry;
  }

  const std::string shipped = std::string(TVX_BIN_DIR) + "/kernel.dll";
  if (!std::filesystem::exists(shipped)) GTEST_SKIP() << "the data files are not built";
  TempDir dir;
  // Decrypting the built file must give back the source byte for byte.
  DecryptFile(shipped, dir / "kernel.ini", kDataFileKey, kDataFileKeyMode);
  std::ifstream in(source, std::ios::binary);
  EXPECT_EQ(dir.ReadFile("kernel.ini"), std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace
}  // namespace tvx
