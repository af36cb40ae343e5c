/*
 * Runs the tvx "attrib" verb as a separate process on a machine with one removable drive E:. It
 * checks that set bits persist into later runs, the fixed-column listing and the JSON form. Exit
 * status is 0 on success, 1 when a path is missing and 2 for a link or bad arguments.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;
using testing::TvxRun;

class AttribCommandTest : public ::testing::Test {
 protected:
  TestMachine m_{{{'E', DRIVE_REMOVABLE}}};
};

TEST_F(AttribCommandTest, ChangesPersistIntoALaterRun) {
  m_.temp().WriteFile("drives/E/Dir/File.txt", "x");
  // Flags and paths are matched without regard to letter case: "+H" on e:\\dir\\file.txt sets the
  // bit on E:\\Dir\\File.txt.
  TvxRun run = m_.RunTvx({"attrib", "+H", "e:\\dir\\file.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  run = m_.RunTvx({"attrib", "E:\\Dir\\File.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Column 0 holds A, 3 holds S, 4 holds H and 5 holds R; the path starts at column 11, so a lone
  // H sits after four spaces.
  EXPECT_EQ(run.out, "    H      E:\\Dir\\File.txt\n");

  // Every column at once; a native path is shown in the Windows view.
  ASSERT_EQ(m_.RunTvx({"attrib", "+a", "+S", "+R", m_.Native('E', "Dir/File.txt")}).status, 0);
  run = m_.RunTvx({"attrib", m_.Native('E', "Dir/File.txt"), "E:\\Dir"});
  EXPECT_EQ(run.out,
            "A  SHR     E:\\Dir\\File.txt\n"
            "           E:\\Dir\n");

  ASSERT_EQ(m_.RunTvx({"attrib", "-R", "-S", "-H", "-A", "E:\\Dir\\File.txt"}).status, 0);
  // With every bit cleared the value is 0x80, FILE_ATTRIBUTE_NORMAL, and the attribute letters are
  // empty.
  EXPECT_EQ(m_.RunTvx({"attrib", "--json", "E:\\Dir\\File.txt"}).out,
            "{\"path\":\"E:\\\\Dir\\\\File.txt\",\"attributes\":\"\",\"value\":\"0x80\"}\n");
}

TEST_F(AttribCommandTest, MissingPathsLinksAndBadArguments) {
  m_.temp().WriteFile("drives/E/a.txt", "x");
  TvxRun run = m_.RunTvx({"attrib", "E:\\nope.txt", "E:\\a.txt"});
  EXPECT_EQ(run.status, 1);
  // A missing path gives status 1, but the paths after it are still listed.
  EXPECT_EQ(run.err, "tvx: E:\\nope.txt: no such file\n");
  EXPECT_EQ(run.out, "           E:\\a.txt\n");

  ASSERT_EQ(symlink("/etc/hostname", m_.Native('E', "link").c_str()), 0);
  run = m_.RunTvx({"attrib", "+H", "E:\\link"});
  // Changing a link's attributes is refused with status 2, and the error names the link.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("link"), std::string::npos) << run.err;

  EXPECT_EQ(m_.RunTvx({"attrib", "+X", "E:\\a.txt"}).status, 2);
  // Setting and clearing the same bit in one call is refused, as are an unknown letter and a call
  // with no path.
  EXPECT_EQ(m_.RunTvx({"attrib", "+H", "-H", "E:\\a.txt"}).status, 2);
  EXPECT_EQ(m_.RunTvx({"attrib"}).status, 2);
}

}  // namespace
}  // namespace tvx
