/*
 * Tests the check that tells whether a program on a drive shows one of the listed folder icons.
 * The helpers pull the first icon out of a built PE image, turn it into icon-file bytes and take
 * the FileCode of those bytes, which is the form held by ctx_.folder_icon_codes and by the shipped
 * definitions. The tests write programs to drive E:, call IsFolderIconExe with both drive and
 * native paths, and look at what the check leaves behind in the native data folder.
 */
#include "detect/folder_icon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ascii.h"
#include "base/context.h"
#include "base/text_list.h"
#include "data/definition_files.h"
#include "data/file_code.h"
#include "data/scan_engine.h"
#include "detect/pe_icon.h"
#include "platform/ini.h"
#include "support/pe_builder.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

// The code of the icon file of a program's first icon, as the folder-icon list holds it.
std::string IconFileOf(const std::string& program) {
  // ReadFirstIcon works on raw bytes, so the string's storage is viewed as a span of uint8_t; a
  // program with no icon yields an empty string.
  auto icon =
      ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  return icon ? IconFileBytes(*icon) : "";
}

std::string IconCodeOf(const std::string& program, testing::TestMachine& machine) {
  std::string icon = IconFileOf(program);
  // Without an icon there is no file to take a code from, so an empty code is returned and callers
  // assert on it or compare against it.
  if (icon.empty()) return "";
  // FileCode takes a path on the machine, so the icon is written to a temporary icon.ico first;
  // every call rewrites that same file.
  return FileCode(machine.machine(), machine.temp().WriteFile("icon.ico", icon));
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  // The error_code overload turns a missing folder into an empty list instead of an exception,
  // which the tests rely on when the data folder was never created.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class FolderIconTest : public ::testing::Test {
 protected:
  FolderIconTest() : ctx_(machine_.machine(), ui_, "") {}

  std::string DataFolder() { return NativeDataFolder(machine_.machine()); }

  testing::TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  Context ctx_;
};

// The sample definition database names the builder's folder picture, so the demo and test
// programs made with it are found by the shipped data.
TEST_F(FolderIconTest, SampleDefinitionsNameTheBuildersFolderIcon) {
  std::string code = IconCodeOf(testing::FolderIconProgram(), machine_);
  ASSERT_FALSE(code.empty());
  std::string list = IniReadString(TVX_SOURCE_DIR "/resources/definitions/kernel.ini",
                                   "FolderVirus", "FolderList", "");
  // The comma list is compared without regard to case; checking the disc-icon program afterwards
  // shows the code is specific to the folder picture and not shared by every built icon.
  EXPECT_TRUE(ContainsNoCase(ParseCommaText(list), code)) << code << " not in " << list;
  EXPECT_NE(IconCodeOf(testing::DiscIconProgram(), machine_), code);
}

TEST_F(FolderIconTest, OnlyProgramsShowingAListedIconAreFolders) {
  // Only the folder picture's code is listed, so any program dressed with another icon must be
  // judged not a folder.
  ctx_.folder_icon_codes = {LowerCase(IconCodeOf(testing::FolderIconProgram(), machine_))};
  struct Case {
    const char* name;
    std::string content;
    bool folder;
  };
  const std::vector<Case> cases = {
      {"Photos.exe", testing::FolderIconProgram(), true},
      {"MUSIC.EXE", testing::FolderIconProgram(), true},
      {"photos.scr", testing::FolderIconProgram(), false},  // only programs named .exe
      {"photos.exe.txt", testing::FolderIconProgram(), false},
      {"disc.exe", testing::DiscIconProgram(), false},
      {"plain.exe", testing::ProgramWithoutIcon(), false},
      {"text.exe", "just some text", false},
  };
  for (const Case& c : cases) {
    std::string native = machine_.temp().WriteFile(std::string("drives/E/") + c.name, c.content);
    // Each file is checked through its drive path and through its native path, and both must give
    // the same verdict.
    EXPECT_EQ(IsFolderIconExe(ctx_, std::string("E:\\") + c.name), c.folder) << c.name;
    EXPECT_EQ(IsFolderIconExe(ctx_, native), c.folder) << native;
  }
  // A missing file gives a plain false rather than an error.
  EXPECT_FALSE(IsFolderIconExe(ctx_, "E:\\missing.exe"));
  // The work files are removed after each comparison.
  EXPECT_EQ(FilesIn(DataFolder()), std::vector<std::string>());
}

// With no codes listed, the check still extracts the icon into the data folder under the program's
// name (Docs.ico) and keeps it there, while a program without an icon leaves no file; the previous
// test shows that with codes listed the work files are removed.
TEST_F(FolderIconTest, WithoutCodesNothingIsAFolderAndTheIconFileStays) {
  machine_.temp().WriteFile("drives/E/Docs.exe", testing::FolderIconProgram());
  machine_.temp().WriteFile("drives/E/plain.exe", testing::ProgramWithoutIcon());
  // The data folder must not exist beforehand, so the listing afterwards proves the check itself
  // created it.
  ASSERT_FALSE(fs::exists(DataFolder()));
  EXPECT_FALSE(IsFolderIconExe(ctx_, "E:\\Docs.exe"));
  EXPECT_FALSE(IsFolderIconExe(ctx_, "E:\\plain.exe"));
  EXPECT_EQ(FilesIn(DataFolder()), std::vector<std::string>{"Docs.ico"});
  // The kept file holds exactly the icon-file bytes of the program's first icon.
  EXPECT_EQ(Slurp(DataFolder() + "Docs.ico"), IconFileOf(testing::FolderIconProgram()));
}

TEST_F(FolderIconTest, LinksAndSpecialFilesAreNeverRead) {
  ctx_.folder_icon_codes = {IconCodeOf(testing::FolderIconProgram(), machine_)};
  std::string outside = machine_.temp().WriteFile("outside/real.exe", testing::FolderIconProgram());
  // The link's target would match the listed code, so a false verdict shows the check refuses to
  // read through the symbolic link.
  fs::create_symlink(outside, machine_.Native('E', "link.exe"));
  EXPECT_FALSE(IsFolderIconExe(ctx_, "E:\\link.exe"));
}

}  // namespace
}  // namespace tvx
