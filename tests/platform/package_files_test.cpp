/*
 * Tests PackageFiles against a dpkg-style database made in a temporary folder. OwnerOfPath names
 * the package whose md5sums list a file and tells whether the file's current bytes match the
 * listed checksum. A database others can write, or a missing one, yields no owner.
 */
#include "platform/package_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

// The MD5 of "hello\n".
constexpr char kHelloMd5[] = "b1946ac92492d2347c6235b4d2611184";

// A database of our own: info/PACKAGE.md5sums lists files of the test's folder.
class PackageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file holds "hello\n", so its checksum equals kHelloMd5.
    file_ = temp_.WriteFile("root/usr/bin/tool", "hello\n");
    temp_.MakeDir("dpkg/info");
    const std::string listed = file_.substr(1);  // dpkg keeps paths without the leading '/'
    // The file name gives package "tools" without ":amd64". The first and third lines are
    // malformed and must be skipped without losing the other entries. Both real entries list the
    // same checksum, so tool.changed, whose bytes differ, is owned but does not match.
    temp_.WriteFile("dpkg/info/tools:amd64.md5sums",
                    "not a line\n" + std::string(kHelloMd5) + "  " + listed + "\n" +
                        "zz94  broken/line\n" + std::string(kHelloMd5) + "  " + listed +
                        ".changed\n");
    temp_.WriteFile("root/usr/bin/tool.changed", "hello, changed\n");
  }

  TempDir temp_;
  std::string file_;
};

TEST_F(PackageFilesTest, NamesTheOwnerAndWhetherTheBytesAreItsOwn) {
  PackageFiles packages(temp_ / "dpkg");
  struct Case {
    std::string path;
    bool owned;
    bool match;
  };
  for (const Case& c : {Case{file_, true, true}, Case{file_ + ".changed", true, false},
                        Case{temp_.WriteFile("root/usr/bin/other", "hello\n"), false, false}}) {
    std::optional<PackageFile> owner = packages.OwnerOfPath(c.path);
    ASSERT_EQ(owner.has_value(), c.owned) << c.path;
    if (!owner) continue;
    EXPECT_EQ(owner->package, "tools");
    EXPECT_EQ(owner->bytes_match, c.match) << c.path;
  }
}

TEST_F(PackageFilesTest, ADatabaseOthersCanWriteVouchesForNothing) {
  // Making info writable by everyone is enough for OwnerOfPath to report no owner at all.
  ASSERT_EQ(chmod((temp_ / "dpkg/info").c_str(), 0777), 0);
  EXPECT_FALSE(PackageFiles(temp_ / "dpkg").OwnerOfPath(file_));
  EXPECT_FALSE(PackageFiles(temp_ / "missing").OwnerOfPath(file_));
}

}  // namespace
}  // namespace tvx
