/*
 * Checks the Windows-style mask matcher and the folder search on a test machine whose drive E:
 * lives in a temporary folder. MaskMatches is checked on its own, from a table and for speed. The
 * FindTest fixture writes files under drives/E/ and then lists them through FindFiles or
 * ListFolder, comparing sorted names. Those tests cover attributes, entry kinds and links, the
 * different ways to name the root, and native names that Windows cannot hold: these must be listed
 * in a converted form that still opens, reads and deletes exactly that native file.
 */
#include "platform/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// Each case pairs a mask with a name and the expected result. The cases show that '?' counts
// characters rather than bytes, that case is ignored, and that a trailing ".*" also accepts names
// with no dot at all.
TEST(MaskMatchesTest, WindowsMaskRules) {
  struct Case {
    const char* mask;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README", true},  // every name, with or without a dot
      {"*.*", "a.b.c", true},
      {"*", ".hidden", true},
      {"*.exe", "SETUP.EXE", true},
      {"*.exe", "setup.exe.txt", false},
      {"*.exe", "exe", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", ".txt", false},
      {"?.txt", "\xc3\xa9.txt", true},  // one character, two bytes
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"New Folder.exe", "new folder.EXE", true},
      {"abc.*", "abc", true},
      {"abc.*", "abcd", false},
      {"", "a", false},
      // A name Windows cannot hold is matched in its Windows view, never as a wildcard.
      {"\xef\x80\xaa", NameToWindows("*"), true},
      {"\xef\x80\xaa", "x", false},
      {"*.exe", NameToWindows("a?b.exe"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskMatches(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
  }
}

// There are eight stars against 4000 copies of 'a' and no 'b', so every split must fail; a matcher
// that retried each star's length would need far more than the two seconds allowed.
TEST(MaskMatchesTest, ManyStarsStayFast) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MaskMatches("*a*a*a*a*a*a*a*a*b", std::string(4000, 'a')));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

class FindTest : public ::testing::Test {
 protected:
  Machine& machine() { return test_.machine(); }
  // The default content "x" matters later, because the name test expects "x" when reading back "a"
  // and "b".
  std::string Write(std::string_view relative, std::string_view content = "x") {
    return test_.temp().WriteFile("drives/E/" + std::string(relative), content);
  }
  // Sorting makes each comparison independent of the order in which the listing returns entries.
  static std::vector<std::string> Names(const std::vector<FindData>& entries) {
    std::vector<std::string> names;
    for (const FindData& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The initializer lists drive letter and type pairs: here only E, as a removable drive.
  TestMachine test_{{{'E', DRIVE_REMOVABLE}}};
};

TEST_F(FindTest, MaskKindsAndAttributes) {
  Write("setup.exe", "12345");
  Write("notes.txt");
  test_.temp().MakeDir("drives/E/Photos.exe");
  test_.temp().MakeDir("drives/E/sub");
  ASSERT_TRUE(
      SetFileAttributes(machine(), "E:\\setup.exe", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // The link points outside the drive. It must still be listed, as kLink and not as a folder.
  ASSERT_EQ(symlink("/etc/passwd", test_.Native('E', "link.exe").c_str()), 0);

  // Hidden and system files, folders and links all match; the caller tells them apart.
  auto found = FindFiles(machine(), "E:\\*.EXE");
  // Byte order sorts the capital 'P' before the lowercase names.
  EXPECT_EQ(Names(found), (std::vector<std::string>{"Photos.exe", "link.exe", "setup.exe"}));
  for (const FindData& entry : found) {
    if (entry.name == "setup.exe") {
      EXPECT_EQ(entry.attributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      EXPECT_EQ(entry.size, 5u);
      EXPECT_EQ(entry.kind, EntryKind::kRegular);
    } else if (entry.name == "Photos.exe") {
      EXPECT_TRUE(entry.is_directory);
      EXPECT_EQ(entry.attributes, FILE_ATTRIBUTE_DIRECTORY);
    } else {
      EXPECT_EQ(entry.kind, EntryKind::kLink);
      EXPECT_FALSE(entry.is_directory);
    }
  }
  // The root named with or without its backslash, and in native form, lists the same.
  EXPECT_EQ(Names(FindFiles(machine(), "E:", "*.*")).size(), 5u);
  EXPECT_EQ(Names(FindFiles(machine(), "E:\\", "*.*")), Names(ListFolder(machine(), "E:")));
  // A host path from Native must give the same result as the drive-letter form.
  EXPECT_EQ(Names(FindFiles(machine(), test_.Native('E', "*.exe"))), Names(found));
  // "." and ".." are never returned, not even below the root.
  Write("sub/inner.txt");
  EXPECT_EQ(Names(FindFiles(machine(), "E:\\sub\\*.*")), std::vector<std::string>{"inner.txt"});
  EXPECT_TRUE(FindFiles(machine(), "E:\\missing\\*.*").empty());
  EXPECT_TRUE(FindFiles(machine(), "E:\\link.exe\\*.*").empty()) << "never listed through a link";
}

TEST_F(FindTest, NamesWindowsCannotHoldActOnExactlyThatFile) {
  // Each file holds its own native name as content, so a later read shows which file was actually
  // opened.
  const std::string odd[] = {"*", "a\\b", "what?", "line\nbreak", "pipe|.exe"};
  for (const std::string& name : odd) Write(name, name);
  Write("a");
  Write("b");

  auto entries = ListFolder(machine(), "E:\\");
  // 7 is the five odd names plus "a" and "b".
  ASSERT_EQ(entries.size(), 7u);
  for (const FindData& entry : entries) {
    EXPECT_EQ(entry.name, NameToWindows(entry.native_name));
    EXPECT_EQ(entry.name.find_first_of("*?\\\n|"), std::string::npos) << entry.native_name;
    // The listed name leads back to that very file.
    EXPECT_EQ(ReadWholeFile(machine(), "E:\\" + entry.name),
              entry.native_name == "a" || entry.native_name == "b" ? "x" : entry.native_name);
  }

  // Deleting the file named "*" deletes it alone.
  ASSERT_TRUE(DeleteFile(machine(), "E:\\" + NameToWindows("*")));
  auto after = ListFolder(machine(), "E:\\");
  EXPECT_EQ(after.size(), 6u);
  for (const FindData& entry : after) EXPECT_NE(entry.native_name, "*");
}

}  // namespace
}  // namespace tvx
