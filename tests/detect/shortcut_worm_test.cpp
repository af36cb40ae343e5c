/*
 * Checks FindShortcutWorms and ShortcutWormThreats on a drive laid out as real files under
 * TestMachine. Lay creates each Entry under the drive's folder and then sets its attributes. Each
 * case then compares the worms found, sorted by shortcut path, with the expected shortcut, the
 * files it starts and the entry it imitates. The second test checks that only a removable drive
 * yields threats, and that shortcuts or started files reached through symbolic links are not
 * reported.
 */
#include "detect/shortcut_worm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "support/shortcut_file.h"
#include "support/test_machine.h"

namespace tvx {

// Lets gtest print a ShortcutWorm readably when a comparison of found and expected lists fails.
void PrintTo(const ShortcutWorm& w, std::ostream* os) {
  *os << "{" << w.shortcut << " imitates '" << w.imitated << "' starts";
  for (const std::string& path : w.launched) *os << " " << path;
  *os << "}";
}

namespace {

using testing::ShortcutBytes;
using testing::TestMachine;

// Host programs a shortcut can run to start a script or library on the drive. The rundll32 path
// keeps its environment variable unexpanded.
constexpr char kCmd[] = "C:\\Windows\\System32\\cmd.exe";
constexpr char kWscript[] = "C:\\Windows\\System32\\wscript.exe";
constexpr char kRundll32[] = "%HOMEDRIVE%\\WINDOWS\\System32\\rundll32.exe";
// Hidden plus system: the attributes the cases give to the entries a worm hides.
constexpr uint32_t kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// One root entry of a drive: a file, a folder (trailing '/') or a shortcut (content from
// ShortcutBytes), with its attributes.
struct Entry {
  std::string name;
  // Plain files get this content unless a case supplies another, such as shortcut bytes.
  std::string content = "data";
  // Zero leaves the attributes as created. Any other value is applied after the entry exists.
  uint32_t attributes = 0;
};

struct Case {
  std::string what;
  std::vector<Entry> entries;
  // Holds the shortcut, the drive files it starts and the entry it imitates, which is empty when
  // it names none. The list is sorted by shortcut path.
  std::vector<ShortcutWorm> expected;
};

void Lay(TestMachine& m, char letter, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    std::string name = entry.name;
    // Drive letter X maps to the folder drives/X under the machine's temporary directory.
    std::string relative = std::string("drives/") + letter + "/";
    // A trailing slash marks a folder. A name with an inner slash, such as Docs/Report.docx, lands
    // in a folder laid earlier in the same list.
    if (name.back() == '/') {
      name.pop_back();
      m.temp().MakeDir(relative + name);
    } else {
      m.temp().WriteFile(relative + name, entry.content);
    }
    if (entry.attributes) {
      // A failing ASSERT inside this void helper ends only Lay, not the calling test.
      ASSERT_TRUE(SetFileAttributes(m.machine(), m.Native(letter, name), entry.attributes)) << name;
    }
  }
}

TEST(ShortcutWorms, AreTheShortcutsThatStandInForHiddenEntriesAndStartAFileOfTheDrive) {
  // The first six cases each hold a worm. The last five hold shortcuts that must not be reported:
  // ones to the owner's files; ones opened by Explorer or aimed at another drive, the profile, a
  // parent folder, a network share or a missing file; a hidden program behind a shortcut of its
  // own name; a hidden script with no hidden folder; and a damaged shortcut next to a folder named
  // like one.
  const Case cases[] = {
      {"a script worm hides a folder and starts itself through cmd, then opens the folder",
       {{"Photos/", "", kHiddenSystem},
        {"worm.vbs", "x", kHiddenSystem},
        {"Photos.lnk", ShortcutBytes(kCmd, "/c start worm.vbs&start explorer Photos&exit")}},
       {{"E:\\Photos.lnk", {"E:\\worm.vbs"}, "E:\\Photos"}}},
      {"a document hidden behind a shortcut named with or without its extension",
       {{"report.docx", "mine", kHiddenSystem},
        {"notes.txt", "mine", FILE_ATTRIBUTE_HIDDEN},
        {"sys.js", "x", kHiddenSystem},
        {"report.docx.lnk", ShortcutBytes(kWscript, "//B \"E:\\sys.js\"")},
        {"NOTES.lnk", ShortcutBytes(kWscript, "//e:VBScript \\sys.js")}},
       {{"E:\\NOTES.lnk", {"E:\\sys.js"}, "E:\\notes.txt"},
        {"E:\\report.docx.lnk", {"E:\\sys.js"}, "E:\\report.docx"}}},
      {"a program put in the folder's place, started directly",
       {{"Music/", "", FILE_ATTRIBUTE_HIDDEN},
        {"music.exe", "x"},
        {"Music.lnk", ShortcutBytes("E:\\music.exe")}},
       {{"E:\\Music.lnk", {"E:\\music.exe"}, "E:\\Music"}}},
      {"a folder unhidden since, behind a shortcut that starts a hidden script",
       {{"Documents/"},
        {"sys.vbs", "x", kHiddenSystem},
        {"Documents.lnk", ShortcutBytes(kCmd, "/c start sys.vbs&start explorer Documents")}},
       {{"E:\\Documents.lnk", {"E:\\sys.vbs"}, "E:\\Documents"}}},
      {"everything moved into one hidden folder, one shortcut named like the drive",
       {{"_/", "", kHiddenSystem},
        {"~%W.ini", "x", kHiddenSystem},
        {"USB DISK.lnk", ShortcutBytes(kRundll32, "~%W.ini, lnk")}},
       {{"E:\\USB DISK.lnk", {"E:\\~%W.ini"}, ""}}},
      {"the started program in the hidden folder that holds the owner's files",
       {{"data/", "", kHiddenSystem},
        {"data/x32dbg.exe", "x"},
        {"TESTDRIVE.lnk", ShortcutBytes("E:\\data\\x32dbg.exe")}},
       {{"E:\\TESTDRIVE.lnk", {"E:\\data\\x32dbg.exe"}, ""}}},

      {"the owner's shortcuts to documents and programs on the drive",
       {{"Docs/"},
        {"Docs/Report.docx", "mine"},
        {"Apps/"},
        {"Apps/App.exe", "mine"},
        {"Report.lnk", ShortcutBytes("E:\\Docs\\Report.docx")},
        {"App.lnk", ShortcutBytes("E:\\Apps\\App.exe")}},
       {}},
      {"a hidden folder opened by Explorer, a program on another drive or in no known place",
       {{"Photos/", "", FILE_ATTRIBUTE_HIDDEN},
        {"Music/", "", FILE_ATTRIBUTE_HIDDEN},
        {"Video/", "", FILE_ATTRIBUTE_HIDDEN},
        {"Books/", "", FILE_ATTRIBUTE_HIDDEN},
        {"x.vbs", "x", FILE_ATTRIBUTE_HIDDEN},
        {"Photos.lnk", ShortcutBytes("C:\\Windows\\explorer.exe", "E:\\Photos")},
        {"Music.lnk", ShortcutBytes("F:\\x.vbs")},
        {"Video.lnk", ShortcutBytes(kWscript, "%USERPROFILE%\\x.vbs ..\\x.vbs \\\\host\\x.vbs")},
        {"Books.lnk", ShortcutBytes(kWscript, "missing.vbs")}},
       {}},
      {"the owner's own hidden program behind a shortcut of its name",
       {{"Tools.exe", "mine", FILE_ATTRIBUTE_HIDDEN},
        {"Tools.lnk", ShortcutBytes("E:\\Tools.exe")}},
       {}},
      {"a hidden script started by a shortcut while no folder is hidden",
       {{"run.vbs", "x", FILE_ATTRIBUTE_HIDDEN}, {"Start.lnk", ShortcutBytes(kWscript, "run.vbs")}},
       {}},
      {"a damaged shortcut and a folder named like one",
       {{"Photos/", "", FILE_ATTRIBUTE_HIDDEN},
        {"Photos.lnk", "L\0\0\0 not a shortcut"},
        {"Music.lnk/"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh machine, so files laid for one case cannot change another's result.
    TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
    Lay(m, 'E', c.entries);
    std::vector<ShortcutWorm> found = FindShortcutWorms(m.machine(), "E:\\");
    // Sorting uses byte order. E:\NOTES.lnk therefore comes before E:\report.docx.lnk, because
    // upper-case letters sort first, and the expected lists are written in that order.
    std::sort(found.begin(), found.end(),
              [](const ShortcutWorm& a, const ShortcutWorm& b) { return a.shortcut < b.shortcut; });
    EXPECT_EQ(found, c.expected);
  }
}

TEST(ShortcutWorms, AreFileThreatsOfRemovableDrivesOnlyAndNeverThroughALink) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  // The same worm layout is laid on fixed C: and on removable E:.
  const std::vector<Entry> drive = {
      {"Photos/", "", kHiddenSystem},
      {"Music/", "", kHiddenSystem},
      {"worm.vbs", "x", kHiddenSystem},
      {"Photos.lnk", ShortcutBytes(kCmd, "/c start worm.vbs&start explorer Photos")},
      {"Music.lnk", ShortcutBytes(kCmd, "/c start worm.vbs&start explorer Music")}};
  Lay(m, 'C', drive);
  Lay(m, 'E', drive);
  // C: is a fixed drive, so nothing on it is a threat.
  EXPECT_TRUE(ShortcutWormThreats(m.machine(), "C:\\").empty());

  std::vector<FileThreat> threats = ShortcutWormThreats(m.machine(), m.drive_root('E'));
  std::vector<std::string> paths;
  for (const FileThreat& threat : threats) {
    EXPECT_EQ(threat.name, kShortcutWormName);
    EXPECT_EQ(threat.native_path, m.machine().ToNative(threat.path));
    EXPECT_TRUE(threat.removable);
    paths.push_back(threat.path);
  }
  std::sort(paths.begin(), paths.end());
  // Both shortcuts and the one script they start are each reported once.
  EXPECT_EQ(paths, (std::vector<std::string>{"E:\\Music.lnk", "E:\\Photos.lnk", "E:\\worm.vbs"}));

  // A shortcut that is a link, and a started script reached through a linked folder, are never
  // read or handed on: both could lead off the drive.
  TestMachine l({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  // A second machine keeps the links below apart from the first drive.
  Lay(l, 'E', {{"Photos/", "", kHiddenSystem}, {"Music/", "", kHiddenSystem}});
  l.temp().WriteFile("outside/worm.vbs", "someone else's");
  l.temp().WriteFile("outside/Photos.lnk", ShortcutBytes(kWscript, "worm.vbs"));
  // E:\Photos.lnk becomes a symbolic link to a shortcut outside the drive's folder.
  ASSERT_EQ(symlink((l.temp() / "outside/Photos.lnk").c_str(), l.Native('E', "Photos.lnk").c_str()),
            0);
  // E:\away links to the outside folder, so the script away\worm.vbs that Music.lnk starts lies
  // behind a link.
  ASSERT_EQ(symlink((l.temp() / "outside").c_str(), l.Native('E', "away").c_str()), 0);
  l.temp().WriteFile("drives/E/Music.lnk", ShortcutBytes(kWscript, "away\\worm.vbs"));
  // Neither the linked shortcut nor the script behind the linked folder is reported, so nothing
  // is.
  EXPECT_TRUE(ShortcutWormThreats(l.machine(), "E:\\").empty());
}

}  // namespace
}  // namespace tvx
