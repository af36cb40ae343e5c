/*
 * Tests the unhide routines on a test machine with a fixed C: and a removable E:. The fixture's
 * Make builds each entry under the temp "drives/E" folder and sets its attributes through the
 * platform layer. E reads an entry's attributes back by its relative path. The tests check that
 * listed files and whole folder trees lose their hidden, system and read-only bits. They also
 * check that the folder given, its parent, anything reached through a link and names the mask
 * rejects all stay as they were.
 */
#include "clean/unhide.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/attributes.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// The pair the tests set to hide an entry; read-only is added to it where a case needs that bit
// cleared too.
constexpr uint32_t kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class UnhideTest : public ::testing::Test {
 protected:
  // Creates the file or folder (a trailing '/') on E: with the attributes given.
  void Make(std::string_view relative, uint32_t attributes) {
    std::string name(relative);
    // A trailing '/' marks a folder and is dropped before the path is built, so "Photos/" becomes
    // the folder drives/E/Photos. relative must not be empty, since back() is read first.
    if (name.back() == '/') {
      name.pop_back();
      m_.temp().MakeDir("drives/E/" + name);
    } else {
      m_.temp().WriteFile("drives/E/" + name, "data");
    }
    // ASSERT_TRUE inside a helper ends only Make, not the calling test. The streamed name tells
    // which entry failed.
    ASSERT_TRUE(SetFileAttributes(m_.machine(), m_.Native('E', name), attributes)) << name;
  }
  uint32_t Attributes(std::string_view native) { return GetFileAttributes(m_.machine(), native); }
  // Reads the attributes of an entry given relative to E:, so E("Photos/Trip") reads
  // drives/E/Photos/Trip.
  uint32_t E(std::string_view relative) { return Attributes(m_.Native('E', relative)); }

  // C: is a fixed drive and E: a removable one; every entry these tests make lives on E:.
  TestMachine m_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
};

TEST_F(UnhideTest, UnhidesFilesAndWholeFolderTrees) {
  Make("Photos/", kHiddenSystem | FILE_ATTRIBUTE_READONLY);
  Make("Photos/a.jpg", kHiddenSystem | FILE_ATTRIBUTE_READONLY);
  Make("Photos/Trip/", FILE_ATTRIBUTE_HIDDEN);
  Make("Photos/Trip/b.jpg", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  Make("Doc.txt", FILE_ATTRIBUTE_HIDDEN);
  Make("Other.txt", FILE_ATTRIBUTE_HIDDEN);

  // "E:\\photos" names the folder "Photos" in another letter case and still reaches it. The
  // returned list holds only E:\\Doc.txt: neither the folder nor the missing entry is in it.
  TextList files = UnhideEntries(m_.machine(), {"E:\\photos", "E:\\Doc.txt", "E:\\missing"});
  EXPECT_EQ(files, (TextList{"E:\\Doc.txt"}));
  // Once cleared, a folder reports only FILE_ATTRIBUTE_DIRECTORY and a file reports
  // FILE_ATTRIBUTE_NORMAL; the archive bit on b.jpg is cleared as well.
  EXPECT_EQ(E("Photos"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(E("Photos/a.jpg"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(E("Photos/Trip"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(E("Photos/Trip/b.jpg"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(E("Doc.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(E("Other.txt"), FILE_ATTRIBUTE_HIDDEN) << "an entry not listed stays as it was";
  // Read-only is gone: the files can be written again.
  EXPECT_EQ(access(m_.Native('E', "Photos/a.jpg").c_str(), W_OK), 0);
}

// The folder given, its parent and whatever links lead to stay as they were.
TEST_F(UnhideTest, NeverLeavesTheFolderItWasGiven) {
  Make("Outer/", FILE_ATTRIBUTE_HIDDEN);
  Make("Outer/Dest/", FILE_ATTRIBUTE_HIDDEN);
  Make("Outer/Dest/in.txt", FILE_ATTRIBUTE_HIDDEN);
  Make("Outer/sibling.txt", FILE_ATTRIBUTE_HIDDEN);
  const std::string outside = m_.temp().MakeDir("outside");
  m_.temp().WriteFile("outside/user.txt", "x");
  ASSERT_TRUE(SetFileAttributes(m_.machine(), outside + "/user.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributes(m_.machine(), outside, FILE_ATTRIBUTE_HIDDEN));
  Make("Other/", FILE_ATTRIBUTE_HIDDEN);
  Make("Other/x.txt", FILE_ATTRIBUTE_HIDDEN);
  // One absolute link to a folder outside the drives, and one relative link that resolves from
  // Outer/Dest to E:\\Other.
  ASSERT_EQ(symlink(outside.c_str(), m_.Native('E', "Outer/Dest/to-outside").c_str()), 0);
  ASSERT_EQ(symlink("../../Other", m_.Native('E', "Outer/Dest/to-other").c_str()), 0);

  // "*.*" matches every name, so only the two links and the folder's own limits keep entries
  // unchanged.
  UnhideTree(m_.machine(), "E:\\Outer\\Dest", "*.*");
  EXPECT_EQ(E("Outer/Dest/in.txt"), FILE_ATTRIBUTE_NORMAL);
  // The folder given keeps its hidden bit; only what lies inside it changes.
  EXPECT_EQ(E("Outer/Dest"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(E("Outer"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(E("Outer/sibling.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(E("Other"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(E("Other/x.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Attributes(outside), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Attributes(outside + "/user.txt"), FILE_ATTRIBUTE_HIDDEN);

  // Given as an entry, a link to a folder is not followed either.
  EXPECT_TRUE(UnhideEntries(m_.machine(), {"E:\\Outer\\Dest\\to-outside"}).empty());
  EXPECT_EQ(Attributes(outside + "/user.txt"), FILE_ATTRIBUTE_HIDDEN);
}

// Only matching names change; a sub-folder is entered only once it is no longer hidden.
TEST_F(UnhideTest, MaskChoosesTheEntriesAtEveryLevel) {
  // Dir and Dir/Open start with no attribute bits, so both can be entered without being unhidden
  // first.
  Make("Dir/", 0);
  Make("Dir/a.txt", FILE_ATTRIBUTE_HIDDEN);
  Make("Dir/a.exe", FILE_ATTRIBUTE_HIDDEN);
  Make("Dir/Open/", 0);
  Make("Dir/Open/b.txt", FILE_ATTRIBUTE_HIDDEN);
  Make("Dir/Shut/", FILE_ATTRIBUTE_HIDDEN);
  Make("Dir/Shut/c.txt", FILE_ATTRIBUTE_HIDDEN);
  // A trailing backslash on the folder is accepted.
  UnhideTree(m_.machine(), "E:\\Dir\\", "*.txt");
  EXPECT_EQ(E("Dir/a.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(E("Dir/a.exe"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(E("Dir/Open/b.txt"), FILE_ATTRIBUTE_NORMAL);
  // "Shut" does not match "*.txt", so it stays hidden and is never entered; that is why c.txt
  // keeps its hidden bit while b.txt in the open folder is cleared.
  EXPECT_EQ(E("Dir/Shut"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(E("Dir/Shut/c.txt"), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
}  // namespace tvx
