#include "platform/native_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "data/clamav.h"
#include "platform/dynamic_library.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

TEST(NativeFolders, AreMadeWithTheirModeAndNeverThroughALink) {
  TempDir temp;
  ASSERT_TRUE(CreateNativeFolders(temp / "a/b/c/", 0700));
  struct stat st {};
  ASSERT_EQ(stat((temp / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(CreateNativeFolders(temp / "a/b/c", 0700));  // already there

  // A link where the folder should be is no folder: nothing is written where it points.
  temp.MakeDir("elsewhere");
  ASSERT_EQ(symlink((temp / "elsewhere").c_str(), (temp / "link").c_str()), 0);
  EXPECT_FALSE(CreateNativeFolders(temp / "link", 0700));
  temp.WriteFile("file", "x");
  EXPECT_FALSE(CreateNativeFolders(temp / "file/sub", 0700));
  EXPECT_EQ(NativeEntryKind(temp / "link"), EntryKind::kLink);
  EXPECT_FALSE(NativeEntryKind(temp / "missing").has_value());
}

TEST(NativeFolders, FindAnEntryByItsExactNameFirstThenIgnoringCase) {
  TempDir temp;
  temp.WriteFile("Lang/ENGLISH.ini", "");
  temp.WriteFile("Lang/english.INI", "");
  std::string folder = temp / "Lang/";
  struct Case {
    const char* name;
    std::optional<std::string> found;
  } cases[] = {
      {"english.INI", folder + "english.INI"},
      {"ENGLISH.ini", folder + "ENGLISH.ini"},
      {"missing.ini", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindNativeEntryNoCase(folder, c.name), c.found) << c.name;
  // Either file may come first in directory order, but one of the two is found.
  std::optional<std::string> other = FindNativeEntryNoCase(folder, "English.Ini");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(*other == folder + "ENGLISH.ini" || *other == folder + "english.INI");
  EXPECT_FALSE(FindNativeEntryNoCase(temp / "none/", "x").has_value());
}

TEST(DynamicLibraryTest, LoadsByPathOnlyAndFindsItsSymbols) {
  // A bare name is looked for in the current folder, never in the system's search path.
  DynamicLibrary bare = DynamicLibrary::Open("libc.so.6");
  EXPECT_FALSE(bare.loaded());
  EXPECT_FALSE(bare.error().empty());
  EXPECT_EQ(bare.Find<void (*)()>("malloc"), nullptr);

  DynamicLibrary engine = DynamicLibrary::Open(std::string(TVX_BIN_DIR) + "/" + kEngineLibraryName);
  ASSERT_TRUE(engine.loaded()) << engine.error();
  auto version = engine.Find<const char* (*)()>("cl_retver");
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(version()), "");
  EXPECT_EQ(engine.Find<void (*)()>("no_such_symbol"), nullptr);
}

}  // namespace
}  // namespace tvx
