/*
 * Tests the creation and start-up of the scan engine built on libclamav, and the parsing of
 * comma-text lists. CreateScanEngine fixes the signature folder under the temporary folder and the
 * scan size limit. StartScanEngine then loads the library from the program folder and the
 * signatures from that folder, reporting each failure through the UI. InitScanEngine does both for
 * a Context and also reads folder icon codes from a file in the temporary folder. Tests that need
 * the real library are skipped when it is not installed.
 */
#include "data/scan_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "data/clamav.h"
#include "platform/machine.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::SystemEngineLibrary;

namespace fs = std::filesystem;
using testing::TempDir;

// A single signature line naming Tvx.Test.EICAR, the name the scan of the EICAR test file below
// must report.
constexpr char kEicarHash[] = "44d88612fea8a8f36de82e1278abb02f:68:Tvx.Test.EICAR\n";

// A program folder ("<dir>/program/"), with the engine library as wipob.bin when `with_library`.
std::string MakeProgramFolder(const TempDir& dir, bool with_library) {
  std::string folder = dir.MakeDir("program") + "/";
  // The installed library is copied under the name the engine loads; leaving it out is how the
  // tests make loading fail.
  if (with_library) fs::copy_file(SystemEngineLibrary(), folder + kEngineLibraryName);
  return folder;
}

std::vector<std::string> Messages(const ScriptedUi& ui) {
  std::vector<std::string> texts;
  for (const ScriptedUi::Shown& shown : ui.shown) texts.push_back(shown.text);
  return texts;
}

TEST(ParseCommaText, SplitsLikeACommaText) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Blanks, tabs and commas all separate items, but only two adjacent commas produce an empty
  // item, and a trailing comma adds none. Quotes group text containing blanks, a doubled quote
  // inside them is one quote, an unclosed quote runs to the end, and text right after a closing
  // quote starts a new item.
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"1A2B,3c4d", {"1A2B", "3c4d"}},
      {"1A2B 3C4D\t5E6F", {"1A2B", "3C4D", "5E6F"}},
      {" 1A2B , 3C4D ,", {"1A2B", "3C4D"}},
      {"1A2B,,3C4D", {"1A2B", "", "3C4D"}},
      {"\"1A 2B\",3C4D", {"1A 2B", "3C4D"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open", {"open"}},
      {"\"ab\"cd", {"ab", "cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCommaText(c.text), c.items) << "[" << c.text << "]";
}

TEST(StartScanEngine, TellsTheUserWhatDidNotLoad) {
  if (SystemEngineLibrary().empty()) GTEST_SKIP() << "libclamav is not installed";
  struct Case {
    const char* what;
    bool with_library;
    bool with_signatures;
    std::vector<std::string> messages;
    bool active;
  };
  // A missing library leaves the engine inactive. Missing signatures are reported, yet the engine
  // stays active.
  const std::vector<Case> cases = {
      {"no library", false, true, {kLibraryFailedMessage}, false},
      {"no signatures", true, false, {kSignaturesFailedMessage}, true},
      {"both", true, true, {}, true},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so one case's library or signatures never reach the next.
    TempDir dir;
    std::string program = MakeProgramFolder(dir, c.with_library);
    std::string temp = dir.MakeDir("temp") + "/";
    dir.MakeDir("temp/SDB24AX");
    if (c.with_signatures) dir.WriteFile("temp/SDB24AX/DEF.hdb", kEicarHash);

    std::shared_ptr<TClamAV> engine = CreateScanEngine(program, temp);
    // The signature file above is written into this folder for that reason.
    EXPECT_EQ(engine->DBDir(), temp + "SDB24AX/");
    EXPECT_EQ(engine->scan_size_limit(), kScanSizeLimit);
    ScriptedUi ui;
    StartScanEngine(*engine, ui, "Tornavex");
    EXPECT_EQ(Messages(ui), c.messages) << c.what;
    EXPECT_EQ(engine->Active(), c.active) << c.what;
    for (const ScriptedUi::Shown& shown : ui.shown) EXPECT_EQ(shown.caption, "Tornavex");
  }
}

// A machine whose drive C: is `dir`, with the temporary folder C:\Temp.
Machine MakeMachine(const TempDir& dir) {
  HostConfig config;
  config.drives.push_back(DriveInfo{'C', DRIVE_FIXED, dir.path(), false, ""});
  config.temp_folder = "C:\\Temp";
  return Machine(config);
}

TEST(InitScanEngine, LoadsTheEngineAndTheFolderIconCodes) {
  if (SystemEngineLibrary().empty()) GTEST_SKIP() << "libclamav is not installed";
  TempDir dir;
  Machine machine = MakeMachine(dir);
  std::string temp = machine.NativeTempFolder();
  // FolderList is read as comma text, so the quotes and blanks around the items are removed.
  dir.WriteFile("Temp/KERNEL.DLL", "[FolderVirus]\r\nFolderList=\"1A2B3C4D\", 0123 ,,ab12\r\n");
  dir.WriteFile("Temp/SDB24AX/DEF.hdb", kEicarHash);
  std::string eicar = dir.WriteFile("eicar.com", std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") +
                                                     "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  ScriptedUi ui;
  Context ctx(machine, ui, MakeProgramFolder(dir, true));

  InitScanEngine(ctx);

  ASSERT_NE(ctx.engine, nullptr);
  EXPECT_TRUE(ctx.engine->Active());
  EXPECT_EQ(ctx.engine->DBDir(), temp + "SDB24AX/");
  // The single line of kEicarHash.
  EXPECT_EQ(ctx.engine->signature_count(), 1u);
  EXPECT_EQ(ctx.engine->ScanFile(eicar), "Tvx.Test.EICAR");
  // An empty item never names an icon: a program without one has an empty code.
  EXPECT_EQ(ctx.folder_icon_codes, (TextList{"1A2B3C4D", "0123", "ab12"}));
  EXPECT_TRUE(ui.shown.empty());
}

TEST(InitScanEngine, WithoutLibraryOrDatabaseTellsOnceUnderTheTitle) {
  TempDir dir;
  Machine machine = MakeMachine(dir);
  ScriptedUi ui;
  Context ctx(machine, ui, MakeProgramFolder(dir, false));
  // The one message shown must carry this text as its caption.
  ctx.messages[75] = "Tornavex 2026";

  InitScanEngine(ctx);

  ASSERT_NE(ctx.engine, nullptr);
  EXPECT_FALSE(ctx.engine->Active());
  EXPECT_TRUE(ctx.folder_icon_codes.empty());
  // The library failure alone is reported, although there are no signatures either.
  ASSERT_EQ(ui.Count("message"), 1);
  EXPECT_EQ(ui.shown[0].text, kLibraryFailedMessage);
  EXPECT_EQ(ui.shown[0].caption, "Tornavex 2026");
}

}  // namespace
}  // namespace tvx
