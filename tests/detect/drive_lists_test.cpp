/*
 * Checks the drive-list helpers against a fake machine built from a drive table: the fixed and
 * removable letter strings, whether one drive's medium can be read, and how a root listing adds
 * matching entries to a caller's list. Each test builds its own TestMachine, so no state passes
 * between tests.
 */
#include "detect/drive_lists.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/attributes.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

TEST(DriveListsTest, ReadyLocalDrivesInLetterOrder) {
  struct Case {
    std::vector<testing::TestDrive> drives;
    std::string fixed;
    std::string removable;
  };
  // A false third field marks a slot with no readable medium, which is why F: and H: drop out
  // although their types would qualify; the second case shows that a fixed A: is still listed and
  // that B: counts as removable.
  const Case cases[] = {
      // Host-file order is not letter order; a slot without a medium, CD-ROM and network
      // drives are in no list; A: is never a removable drive of the lists.
      {{{'E', DRIVE_REMOVABLE},
        {'C', DRIVE_FIXED},
        {'D', DRIVE_REMOVABLE},
        {'A', DRIVE_REMOVABLE},
        {'F', DRIVE_REMOVABLE, false},
        {'H', DRIVE_FIXED, false},
        {'G', DRIVE_CDROM},
        {'N', DRIVE_REMOTE}},
       "C",
       "DE"},
      {{{'A', DRIVE_FIXED}, {'B', DRIVE_REMOVABLE}}, "A", "B"},
      {{{'G', DRIVE_CDROM}}, "", ""},
  };
  for (const Case& c : cases) {
    TestMachine m(c.drives);
    EXPECT_EQ(GetFixedDrives(m.machine()), c.fixed);
    EXPECT_EQ(GetRemovableDrives(m.machine()), c.removable);
  }
}

TEST(DriveListsTest, ReadyMeansTheMediumCanBeRead) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE, false}});
  EXPECT_TRUE(IsDriveReady(m.machine(), 'E'));
  // A lower-case letter is taken the same as its upper-case form.
  EXPECT_TRUE(IsDriveReady(m.machine(), 'e'));
  EXPECT_FALSE(IsDriveReady(m.machine(), 'F'));
  // Z: is not in the drive table at all, and that also counts as not ready.
  EXPECT_FALSE(IsDriveReady(m.machine(), 'Z'));
}

TEST(DriveListsTest, RootListingTakesEveryMatchingEntryOfTheRootOnly) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE, false}});
  m.temp().WriteFile("drives/E/a.exe", "x");
  m.temp().WriteFile("drives/E/B.EXE", "x");
  m.temp().WriteFile("drives/E/note.txt", "x");
  m.temp().WriteFile("drives/E/sub/inner.exe", "x");
  m.temp().MakeDir("drives/E/dir.exe");
  ASSERT_TRUE(
      SetFileAttributes(m.machine(), "E:\\B.EXE",
                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  const TextList expected = {"E:\\B.EXE", "E:\\a.exe", "E:\\dir.exe"};
  // The folder may be given with or without a trailing backslash and in either case; the listed
  // paths keep the letter's case as given, as the e: branch checks.
  for (std::string folder : {"E:", "E:\\", "e:"}) {
    // The list starts with one entry so the test can prove that ListRootFiles appends and leaves
    // what was already there.
    TextList list = {"kept"};
    ListRootFiles(m.machine(), folder, "*.exe", list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "kept");
    list.erase(list.begin());
    // Sorting makes the check independent of listing order; the expected set shows that a hidden,
    // system, read-only file and a folder named dir.exe are both taken, while sub/inner.exe is
    // not.
    std::sort(list.begin(), list.end());
    if (folder == "e:") {
      EXPECT_EQ(list, (TextList{"e:\\B.EXE", "e:\\a.exe", "e:\\dir.exe"}));
    } else {
      EXPECT_EQ(list, expected) << folder;
    }
  }
  // A native folder gives native paths.
  TextList native;
  // The lower-case pattern b.exe still finds B.EXE, and the result is given as a native path.
  ListRootFiles(m.machine(), m.drive_root('E'), "b.exe", native);
  EXPECT_EQ(native, TextList{m.Native('E', "B.EXE")});

  TextList none;
  ListRootFiles(m.machine(), "F:", "*.*", none);
  // A drive with no medium and a missing folder both add nothing and raise no error.
  ListRootFiles(m.machine(), "E:\\missing", "*.*", none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tvx
