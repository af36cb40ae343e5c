// Drives and machines laid out as the vendors describe the documented USB worms (harmless file
// contents, the published names, folders, Autorun.inf texts, registry values and shortcuts),
// run through `tvx`: each is named after its family, cleaned, and the owner's files come back.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/ui.h"
#include "platform/attributes.h"
#include "platform/registry.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/shortcut_file.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::PathExists;
using testing::ShortcutBytes;
using testing::TestMachine;

constexpr uint32_t kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kWinlogon[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// A file (or a folder, for a trailing '/') on drive `letter` with its attributes.
struct Put {
  char letter;
  std::string path;  // '/'-separated, below the drive's folder
  std::string content = "harmless stand-in";
  uint32_t attributes = 0;
};

// A registry value the worm writes, and what it must read after the scan (nullopt: gone).
struct Value {
  RegRoot root;
  std::string key;
  std::string name;
  std::string data;
  std::optional<std::string> after;
};

struct Family {
  std::string name;
  std::vector<Put> worm;   // everything the worm made; all of it must go
  std::vector<Put> owner;  // the owner's entries (possibly hidden by the worm)
  std::vector<Value> registry;
  std::string scan_row;     // the memory scan's row for it (the definition's name)
  std::string engine_name;  // what the walk names the drive's Autorun.inf
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

// An Autorun.inf as published, from the fixture folder (see its README).
std::string Fixture(const std::string& name) {
  std::ifstream in(TVX_SOURCE_DIR "/tests/cli/usb_worms/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Family> Families() {
  const std::string hamweq = "RECYCLER/S-1-5-21-1482476501-1644491937-682003330-10#13";
  return {
      {"Rimecud",
       {{'C', "RECYCLER/S-1-5-21-6366383742-6125457035-156930196-8614/winmap.exe", "x",
         kHiddenSystem},
        {'E', "autorun.inf", Fixture("rimecud.inf"), kHiddenSystem},
        {'E', "kurcina/prok#leta.exe", "x", kHiddenSystem}},
       {{'E', "Thesis/chapter1.txt", "mine"}},
       {{RegRoot::kLocalMachine, kWinlogon, "Taskman",
         "C:\\RECYCLER\\S-1-5-21-6366383742-6125457035-156930196-8614\\winmap.exe", std::nullopt}},
       "RIMECUD",
       "Tvx.Worm.Rimecud"},
      {"Hamweq",
       {{'C', "RECYCLER/R-1-5-21-1482476501-1644491937-682003330-10#13/acleaner.exe", "x",
         kHiddenSystem},
        {'E', "autorun.inf", Fixture("hamweq.inf")},
        {'E', hamweq + "/win32.exe", "x", kHiddenSystem}},
       {{'E', "Photos/holiday.jpg", "mine"}},
       {{RegRoot::kLocalMachine, kWinlogon, "Taskman",
         "C:\\RECYCLER\\R-1-5-21-1482476501-1644491937-682003330-10#13\\acleaner.exe",
         std::nullopt}},
       "HAMWEQ",
       "Tvx.Worm.Hamweq"},
      {"amvo",
       {{'C', "Windows/System32/amvo.exe"},
        {'C', "Windows/System32/amvo0.dll"},
        {'C', "Temp/9ht.dll"},
        {'E', "autorun.inf", Fixture("amvo.inf"), kHiddenSystem},
        {'E', "c.cmd", "x", kHiddenSystem},
        {'E', "cqdis.exe", "x", kHiddenSystem}},
       {{'E', "budget.xls", "mine"}},
       {{RegRoot::kCurrentUser, kRun, "amva", "C:\\Windows\\System32\\amvo.exe", std::nullopt}},
       "GAMMIMA",
       "Tvx.Worm.Gammima"},
      {"Thumbs.vbs",
       {{'C', "Windows/Thumbs.vbs"},
        {'E', "Thumbs.vbs", "x", kHiddenSystem},
        {'E', "autorun.inf", Fixture("thumbs_vbs.inf")}},
       // The Autorun.inf's explore verb names Explorer: Windows' own stays.
       {{'E', "Music/song.mp3", "mine"}, {'C', "Windows/explorer.exe", "Windows' Explorer"}},
       {{RegRoot::kLocalMachine, kRun, "avctrl", "wscript.exe C:\\Windows\\Thumbs.vbs",
         std::nullopt}},
       "THUMBSVBS",
       "Tvx.Worm.ThumbsVbs"},
      {"kavo",
       {{'C', "Windows/System32/kavo.exe"},
        {'C', "Windows/System32/kavo0.dll"},
        {'E', "ntdeIect.com", "x", kHiddenSystem},
        {'E', "autorun.inf", "[autorun]\r\n", kHiddenSystem}},
       {{'E', "Work/letter.doc", "mine"}},
       {{RegRoot::kCurrentUser, kRun, "kava", "C:\\Windows\\System32\\kavo.exe", std::nullopt}},
       "KAVO",
       ""},
      {"SillyFDC-M",
       {{'C', "Windows/wuaucll.exe"},
        {'C', "Windows/cmd.com"},
        {'C', "Windows/svchost.com"},
        {'E', "music.exe", "x"},
        {'E', "autorun.inf", "[autorun]\r\n", FILE_ATTRIBUTE_HIDDEN}},
       // The service host of the system folder has a name the worm imitates: it stays.
       {{'E', "Lectures/week1.pdf", "mine"},
        {'C', "Windows/System32/svchost.exe", "Windows' service host"}},
       {{RegRoot::kLocalMachine, kWinlogon, "Shell", "Explorer.exe wuaucll.exe", "EXPLORER.EXE"},
        {RegRoot::kClassesRoot, "exefile\\shell\\open\\command", "", "wuaucll.exe \"%1\" %*",
         "\"%1\" %*"}},
       "SILLYFDC-M",
       ""},
      {"Dunihi",
       {{'C', "Users/bob/ntuser.vbe", "x", FILE_ATTRIBUTE_HIDDEN},
        {'E', "sys.vbs", "x", kHiddenSystem},
        {'E', "Documents.lnk",
         ShortcutBytes("C:\\Windows\\System32\\cmd.exe",
                       "/c start sys.vbs&start explorer Documents&exit")},
        {'E', "cv.docx.lnk",
         ShortcutBytes("C:\\Windows\\System32\\cmd.exe", "/c start sys.vbs&start cv.docx&exit")}},
       {{'E', "Documents/", "", kHiddenSystem},
        {'E', "Documents/plan.txt", "mine"},
        {'E', "cv.docx", "mine", kHiddenSystem}},
       {{RegRoot::kCurrentUser, kRun, "ntuser", "wscript.exe //B \"C:\\Users\\bob\\ntuser.vbe\"",
         std::nullopt}},
       "DUNIHI",
       ""},
      {"Trojan.INF.AUTORUN.NP",
       {{'E', ".vbs", "x", kHiddenSystem}, {'E', "autorun.inf", Fixture("autorun_np.inf")}},
       {{'E', "notes.txt", "mine"}},
       {},
       "",
       "Tvx.Worm.AutorunNP"},
      {"TROJ_OTORUN.SML",
       {{'E', "RECYCLER/R-1-5-21-1229272821-1563985344-1801674531-1003/ecleaner.exe", "x",
         kHiddenSystem},
        {'E', "autorun.inf", Fixture("otorun_sml.inf")}},
       {{'E', "DCIM/img_001.jpg", "mine"}},
       {},
       "",
       "Tvx.Worm.OtorunSML"},
      {"Shortcut named like the drive",
       {{'E', "~%W.ini", "x", kHiddenSystem},
        {'E', "USB DISK.lnk",
         ShortcutBytes("%HOMEDRIVE%\\WINDOWS\\System32\\rundll32.exe", "~%W.ini, lnk")}},
       {{'E', "_/", "", kHiddenSystem}, {'E', "_/Thesis/final.doc", "mine"}},
       {},
       "",
       ""},
  };
}

// Names are written here with a '#' in them, taken out when the drive is laid: with the
// signatures' texts whole, the test program itself would be a finding of the memory scan, which
// gives every running program's file to the engine.
std::string Plain(std::string text) {
  std::erase(text, '#');
  return text;
}

void Lay(TestMachine& m, const Put& put) {
  std::string path = Plain(put.path);
  const std::string relative = std::string("drives/") + put.letter + "/";
  if (path.back() == '/') {
    path.pop_back();
    m.temp().MakeDir(relative + path);
  } else {
    m.temp().WriteFile(relative + path, put.content);
  }
  if (put.attributes) {
    ASSERT_TRUE(SetFileAttributes(m.machine(), m.Native(put.letter, path), put.attributes));
  }
}

std::string StripSlash(std::string path) {
  if (path.back() == '/') path.pop_back();
  return path;
}

class UsbWormDrivesTest : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  }
};

TEST_P(UsbWormDrivesTest, IsNamedCleanedAndTheOwnersFilesComeBack) {
  const Family& family = GetParam();
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  m.SetHostEnvironment();
  const std::string program = m.temp().MakeDir("program") + "/";
  testing::CopyProgramData(program);
  m.temp().WriteFile("program/Lang.ini", "[Language]\nCurrent=ENGLISH\n");
  for (const Put& put : family.worm) Lay(m, put);
  for (const Put& put : family.owner) Lay(m, put);
  Registry& registry = m.machine().registry();
  for (const Value& value : family.registry) {
    ASSERT_TRUE(registry.OpenKey(value.root, value.key, true));
    ASSERT_TRUE(registry.SetValue(value.root, value.key,
                                  RegValue::MakeString(value.name, Plain(value.data))));
  }
  ScriptedUi ui;
  ui.recovery_answers.push_back({.recover = true, .in_place = true, .copy_out = false});

  if (!family.engine_name.empty()) {
    testing::TvxRun walk = testing::RunTvxWith(program, ui, {"walk", "E:\\", "-r"});
    // The walk prints the name as the worm wrote it, in whatever letter case.
    EXPECT_NE(LowerCase(walk.out).find("e:\\autorun.inf\t" + LowerCase(family.engine_name)),
              std::string::npos)
        << walk.out << walk.err;
  }

  testing::TvxRun scan = testing::RunTvxWith(program, ui, {"scan"});
  EXPECT_EQ(scan.status, 1) << scan.out << scan.err;
  if (!family.scan_row.empty()) {
    EXPECT_NE(scan.out.find(family.scan_row + "\tMemory"), std::string::npos) << scan.out;
  }
  for (const Put& put : family.worm) {
    EXPECT_FALSE(PathExists(m.Native(put.letter, StripSlash(Plain(put.path))))) << put.path;
  }
  for (const Put& put : family.owner) {
    const std::string native = m.Native(put.letter, StripSlash(put.path));
    ASSERT_TRUE(PathExists(native)) << put.path;
    EXPECT_EQ(GetFileAttributes(m.machine(), native) & kHiddenSystem, 0u) << put.path;
    if (put.path.back() != '/') {
      EXPECT_EQ(m.temp().ReadFile(std::string("drives/") + put.letter + "/" + put.path),
                put.content);
    }
  }
  for (const Value& value : family.registry) {
    std::optional<RegValue> now = registry.GetValue(value.root, value.key, value.name);
    if (value.after) {
      ASSERT_TRUE(now) << value.name;
      EXPECT_EQ(now->AsText(), *value.after) << value.name;
    } else {
      EXPECT_FALSE(now) << value.name << " = " << now->AsText();
    }
  }

  // The host side was checked above: the drives once more, as the owner would.
  testing::TvxRun again = testing::RunTvxWith(program, ui, {"scan", "--fixed", "--removable"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

INSTANTIATE_TEST_SUITE_P(Families, UsbWormDrivesTest, ::testing::ValuesIn(Families()),
                         [](const ::testing::TestParamInfo<Family>& param) {
                           std::string id;
                           for (char c : param.param.name) {
                             if (std::isalnum(static_cast<unsigned char>(c))) id += c;
                           }
                           return id.substr(0, 40);
                         });

}  // namespace
}  // namespace tvx
