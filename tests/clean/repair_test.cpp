/*
 * Runs repair items on a simulated machine that has a fixed C: and removable E: and F: drives. The
 * items cover debugger hijacks, hidden folders, root shortcuts to scripts, the hosts file, .rep
 * files in the program folder and plain registry scripts. Each test sets up files or registry keys
 * through the TestMachine and runs one item through the fixture's Context. It then checks both the
 * returned RepairStep list and the machine's state afterwards. The last test checks ListSubfolders
 * by itself.
 */
#include "clean/repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/attributes.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// Encodes the low `bytes` bytes of value little-endian, least significant byte first. For example,
// Le(0x1C, 4) gives the bytes 1C 00 00 00, and any bits above bytes*8 are dropped.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The smallest shortcut whose link information names `target` (ANSI).
std::string ShortcutTo(std::string_view target) {
  // The target keeps its terminating NUL, so for "E:\\x.vbs" path holds 9 bytes.
  std::string path = std::string(target) + '\0';
  std::string info = Le(0x1C, 4) + Le(0x1, 4) + Le(0x1C, 4) + Le(0x2C, 4) + Le(0, 4) +
                     Le(0x2C + path.size(), 4) + Le(0x10, 4) + Le(0, 4) + Le(0, 4) + Le(0x10, 4) +
                     path + '\0';
  // Prefixes a four-byte size that counts itself and the whole block. Ten four-byte fields make 40
  // bytes, so with the 9-byte path above the block is 40 + 9 + 1 = 50 bytes and the prefix says
  // 54.
  info = Le(4 + info.size(), 4) + info;
  // The header has a four-byte field, sixteen fixed bytes and another four-byte field, 24 bytes in
  // all. Zeros pad it to 0x4C (76) bytes, the number written in its first field. A four-byte zero
  // ends the file.
  return Le(0x4C, 4) +
         std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16) +
         Le(0x2, 4) + std::string(0x4C - 24, '\0') + info + Le(0, 4);
}

class RepairTest : public ::testing::Test {
 protected:
  // context_ gets the machine, the scripted UI and the temp folder "program" with a trailing slash
  // as its program folder; the .rep test writes its files there.
  RepairTest() : context_(m_.machine(), ui_, m_.temp().MakeDir("program") + "/") {}

  // Runs one repair item through the shared context and returns the steps it reports.
  std::vector<RepairStep> Run(std::string_view item) { return RunRepairItem(context_, item); }
  Registry& registry() { return m_.machine().registry(); }
  // Creates the file or folder under the drive's temp root, then marks it hidden and system
  // through its native path. An ASSERT failure here ends only this helper, not the calling test.
  void Hide(char letter, std::string_view relative, bool folder) {
    if (folder) {
      m_.temp().MakeDir("drives/" + std::string(1, letter) + "/" + std::string(relative));
    } else {
      m_.temp().WriteFile("drives/" + std::string(1, letter) + "/" + std::string(relative), "x");
    }
    ASSERT_TRUE(SetFileAttributes(m_.machine(), m_.Native(letter, relative),
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  }
  // Looks at the hidden bit only; the system bit that Hide also sets is not checked.
  bool Hidden(const std::string& native) {
    return GetFileAttributes(m_.machine(), native) & FILE_ATTRIBUTE_HIDDEN;
  }

  // Members are built in declaration order, so the machine and ui_ already exist when the
  // constructor hands them to context_. The unhide test relies on C being fixed and E and F
  // removable.
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  Context context_;
};

TEST_F(RepairTest, RemovesEveryDebuggerHijackAndNothingElse) {
  const std::string ifeo(kImageFileExecutionOptions);
  auto evil = registry().OpenKey(RegRoot::kLocalMachine, ifeo + "\\avp.exe\\Sub", true);
  ASSERT_TRUE(evil);
  ASSERT_TRUE(registry().SetValue(RegRoot::kLocalMachine, ifeo + "\\avp.exe",
                                  RegValue::MakeString("Debugger", "svchost.exe")));
  ASSERT_TRUE(registry()
                  .OpenKey(RegRoot::kLocalMachine, ifeo + "\\heap.exe", true)
                  ->SetValue(RegValue::MakeDword("GlobalFlag", 2)));

  auto steps = Run("RepairAVSoft");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].action, "deleted-key");
  // The step's target spells the root out in full rather than as HKLM.
  EXPECT_EQ(steps[0].target, "HKEY_LOCAL_MACHINE\\" + ifeo + "\\avp.exe");
  EXPECT_FALSE(registry().KeyExists(RegRoot::kLocalMachine, ifeo + "\\avp.exe"));
  EXPECT_TRUE(registry().KeyExists(RegRoot::kLocalMachine, ifeo + "\\heap.exe"));
  // The item name matches whatever its case, and a second pass finds nothing left to remove, so it
  // reports no step.
  EXPECT_TRUE(Run("repairavsoft").empty());
}

// A definition's "UNHIDEFOLDER" unhides the folders of the removable drives with their trees,
// and nothing else: not the files at a root, not another drive, not what a link leads to.
TEST_F(RepairTest, UnhideFolderStaysOnTheRemovableDrives) {
  Hide('E', "Photos", true);
  Hide('E', "Photos/2024", true);
  Hide('E', "Photos/2024/beach.jpg", false);
  Hide('F', "Work", true);
  Hide('E', "root.txt", false);
  Hide('C', "Private", true);
  Hide('C', "Private/diary.txt", false);
  // Two links to the hidden C:\\Private: one inside E's hidden Photos tree and one at E's root.
  // Neither link, nor what they lead to, may lose its hidden bit.
  ASSERT_EQ(symlink(m_.Native('C', "Private").c_str(), m_.Native('E', "Photos/c-link").c_str()), 0);
  ASSERT_EQ(symlink(m_.Native('C', "Private").c_str(), m_.Native('E', "LinkedDir").c_str()), 0);

  auto steps = Run("UNHIDEFOLDER");
  // One step for each top-level folder rather than for each item inside its tree; LinkedDir at E's
  // root gives none.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].target, "E:\\Photos");
  EXPECT_EQ(steps[1].target, "F:\\Work");
  for (const char* path : {"Photos", "Photos/2024", "Photos/2024/beach.jpg"}) {
    EXPECT_FALSE(Hidden(m_.Native('E', path))) << path;
  }
  EXPECT_FALSE(Hidden(m_.Native('F', "Work")));
  EXPECT_TRUE(Hidden(m_.Native('E', "root.txt")));
  EXPECT_TRUE(Hidden(m_.Native('C', "Private")));
  EXPECT_TRUE(Hidden(m_.Native('C', "Private/diary.txt")));
}

TEST_F(RepairTest, DeletesRootShortcutsToScriptsOnly) {
  struct Case {
    char letter;
    const char* name;
    std::string content;
    bool deleted;
  };
  // A shortcut is deleted only when it sits at a drive root and its target ends in a script
  // extension. .VBE in capitals counts, and so does the fixed drive's start.lnk, whose target
  // never exists. The .js target is left, and a.vbs\\tool.exe is judged by its last part. Garbage
  // cannot be read as a shortcut, and Sub/deep.lnk is not at a root.
  const Case cases[] = {
      {'E', "Photos.lnk", ShortcutTo("E:\\RECYCLER\\x.VBE"), true},
      {'C', "start.lnk", ShortcutTo("C:\\Temp\\run.vbs"), true},
      {'E', "tool.lnk", ShortcutTo("E:\\tool.js"), false},
      {'E', "dotted.lnk", ShortcutTo("E:\\a.vbs\\tool.exe"), false},
      {'E', "broken.lnk", "garbage", false},
      {'E', "Sub/deep.lnk", ShortcutTo("E:\\x.vbs"), false},
  };
  for (const Case& c : cases) {
    m_.temp().WriteFile("drives/" + std::string(1, c.letter) + "/" + c.name, c.content);
  }
  m_.temp().WriteFile("drives/E/RECYCLER/x.VBE", "script");
  // A read-only shortcut to a script cannot be deleted. It gives a "failed" step instead of
  // stopping the run.
  m_.temp().WriteFile("drives/F/locked.lnk", ShortcutTo("F:\\x.vbs"));
  ASSERT_TRUE(SetFileAttributes(m_.machine(), "F:\\locked.lnk", FILE_ATTRIBUTE_READONLY));

  auto steps = Run("repairVBSerrors");
  for (const Case& c : cases) {
    EXPECT_EQ(access(m_.Native(c.letter, c.name).c_str(), F_OK) != 0, c.deleted) << c.name;
  }
  EXPECT_EQ(access(m_.Native('E', "RECYCLER/x.VBE").c_str(), F_OK), 0) << "the script stays";
  EXPECT_EQ(access(m_.Native('F', "locked.lnk").c_str(), F_OK), 0) << "read-only stays";
  // Kept shortcuts get no step. The expected order lists E and F before the fixed C.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].action, "deleted");
  EXPECT_EQ(steps[0].target, "E:\\Photos.lnk");
  EXPECT_EQ(steps[1].action, "failed");
  EXPECT_EQ(steps[1].target, "F:\\locked.lnk");
  EXPECT_EQ(steps[2].target, "C:\\start.lnk");
}

TEST_F(RepairTest, ResetsOnlyAnExistingHostsFileOfTheWindowsView) {
  // The path says "Hosts" while the file below is written as "hosts", so the lookup has to find it
  // whatever its case.
  EXPECT_EQ(HostsFilePath(m_.machine()), "C:\\Windows\\System32\\drivers\\etc\\Hosts");
  EXPECT_TRUE(Run("repairhostfile").empty()) << "a missing hosts file is not created";
  EXPECT_NE(access(m_.Native('C', "Windows/System32/drivers/etc").c_str(), F_OK), 0);

  const std::string hosts = m_.temp().WriteFile("drives/C/Windows/System32/drivers/etc/hosts",
                                                "127.0.0.1 localhost\n1.2.3.4 bank.example\n");
  auto steps = Run("REPAIRHOSTFILE");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].action, "reset");
  // The whole file is replaced by a single localhost line ending in CRLF; the bank.example entry
  // is gone.
  EXPECT_EQ(m_.temp().ReadFile("drives/C/Windows/System32/drivers/etc/hosts"),
            "127.0.0.1       localhost\r\n");

  // A link in its place is left alone, and so is what it leads to.
  const std::string elsewhere = m_.temp().WriteFile("elsewhere", "1.2.3.4 bank.example\n");
  // Puts a symbolic link where the file was. The repair then gives no step, and the linked file
  // keeps its entry.
  ASSERT_EQ(unlink(hosts.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), hosts.c_str()), 0);
  EXPECT_TRUE(Run("repairhostfile").empty());
  EXPECT_EQ(m_.temp().ReadFile("elsewhere"), "1.2.3.4 bank.example\n");
}

TEST_F(RepairTest, ImportsRegistryFilesOfTheProgramFolder) {
  // One good default value and one line whose dword data cannot be parsed. The import goes on past
  // that line and notes the skip.
  m_.temp().WriteFile("program/FileAssoc.rep",
                      "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Classes\\.txt]\r\n"
                      "@=\"txtfile\"\r\n"
                      "\"Broken\"=dword:xyz\r\n");
  m_.temp().WriteFile("program/noheader.rep", "[HKEY_CURRENT_USER\\Software\\X]\r\n");
  struct Case {
    const char* item;
    const char* action;
    const char* note;
  };
  // Names are looked up in the program folder whatever their case. A missing name gives
  // "not-found". A name that climbs out with .. gives "failed", and so does a file without the
  // editor header line.
  const Case cases[] = {
      {"FileAssoc.rep", "imported", "1 line(s) skipped"},
      {"FILEASSOC.REP", "imported", "1 line(s) skipped"},  // a definition's SystemRepair form
      {"missing.rep", "not-found", "no such file in the program folder"},
      {"..\\drives\\x.rep", "failed", "not a file name of the program folder"},
      {"noheader.rep", "failed", nullptr},
  };
  for (const Case& c : cases) {
    auto steps = Run(c.item);
    ASSERT_EQ(steps.size(), 1u) << c.item;
    EXPECT_EQ(steps[0].action, c.action) << c.item;
    if (c.note) {
      EXPECT_EQ(steps[0].note, c.note) << c.item;
    }
  }
  // The default value, which has an empty name, was written by both imports of FileAssoc.rep.
  auto value = registry().GetValue(RegRoot::kCurrentUser, "Software\\Classes\\.txt", "");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->AsText(), "txtfile");
}

TEST_F(RepairTest, OtherItemsRunAsRegistryScripts) {
  ASSERT_TRUE(registry().OpenKey(RegRoot::kCurrentUser, "Software\\X", true));
  // Lines are separated by $, and the second line names a key that does not exist. The whole
  // script still gives a single "applied" step.
  auto steps =
      Run("regaddvalue,HKCU\\Software\\X,Hidden,REG_DWORD,1$"
          "regaddvalue,HKCU\\Software\\Missing,A,REG_SZ,b");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].action, "applied");
  // Written as Hidden and read as HIDDEN: value names match whatever their case.
  EXPECT_EQ(registry().GetValue(RegRoot::kCurrentUser, "Software\\X", "HIDDEN")->AsDword(), 1u);

  // A script line that holds ".REP" in capitals stays a script.
  steps = Run("regaddvalue,HKCU\\Software\\X,A.REP,REG_SZ,1");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].action, "applied");
  // "1", a page entry without a value, changes nothing; a broken line stops with an error.
  EXPECT_TRUE(Run("1").empty());
  // A broken dword line throws Error instead of returning a step.
  EXPECT_THROW(Run("regaddvalue,HKCU\\Software\\X,D,REG_DWORD,12AB"), Error);
}

TEST_F(RepairTest, ListSubfoldersCountsRealFolders) {
  m_.temp().MakeDir("drives/E/A");
  m_.temp().MakeDir("drives/E/B");
  m_.temp().WriteFile("drives/E/file.txt", "x");
  // Neither the link to A nor file.txt counts. The two real folders are appended after the
  // existing "kept" entry.
  ASSERT_EQ(symlink(m_.Native('E', "A").c_str(), m_.Native('E', "link").c_str()), 0);
  TextList list{"kept"};
  EXPECT_EQ(ListSubfolders(m_.machine(), "E:", &list), 2);
  // Sorts only the appended part, because the test does not fix the listing order.
  std::sort(list.begin() + 1, list.end());
  EXPECT_EQ(list, (TextList{"kept", "E:\\A", "E:\\B"}));
  // A trailing backslash is accepted, an empty folder gives 0, and a missing one also gives 0. A
  // null list only counts.
  EXPECT_EQ(ListSubfolders(m_.machine(), "E:\\A\\", nullptr), 0);
  EXPECT_EQ(ListSubfolders(m_.machine(), "E:\\missing", nullptr), 0);
}

}  // namespace
}  // namespace tvx
