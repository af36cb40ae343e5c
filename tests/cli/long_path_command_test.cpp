// Malware below a path far longer than the system's 4 KiB limit is found by `tvx walk` and found
// and removed by `tvx scan`; the counts of the run are printed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/folder_handles.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

const std::string kLongName(200, 'q');
constexpr int kLevels = 30;

// The deepest folder, open; every step is taken through the folder above.
int MakeDeepFolders(const std::string& root) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < kLevels; ++level) {
    mkdirat(dir, kLongName.c_str(), 0755);
    int next = openat(dir, kLongName.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
  }
  return dir;
}

bool ExistsAt(int dir, const char* name) {
  struct stat st {};
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

TEST(LongPathCommandTest, WalkAndScanReachBelowAPathLongerThanFourKilobytes) {
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no engine library";
  testing::TestMachine machine{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  machine.SetHostEnvironment();
  const std::string program = machine.temp().MakeDir("program") + "/";
  testing::CopyProgramData(program);
  ScriptedUi ui;

  int deepest = MakeDeepFolders(machine.drive_root('E'));
  const std::string eicar = testing::Eicar();
  int fd = openat(deepest, "EICAR.COM", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(write(fd, eicar.data(), eicar.size()), static_cast<ssize_t>(eicar.size()));
  close(fd);

  testing::TvxRun walk = testing::RunTvxWith(program, ui, {"walk", "E:\\", "-r", "--json"});
  EXPECT_EQ(walk.status, 1) << walk.err;
  EXPECT_NE(walk.out.find("EICAR.COM\",\"threat\":\"Tvx.Test.EICAR\""), std::string::npos)
      << walk.out.substr(0, 300);
  EXPECT_GT(walk.out.find('\n'), 5000u);
  EXPECT_NE(walk.out.find("{\"examined\":1,\"from_cache\":0,\"to_engine\":1,"), std::string::npos)
      << walk.out;
  EXPECT_NE(walk.err.find("1 files examined, 0 from the verdict cache, 1 given to the engine"),
            std::string::npos)
      << walk.err;

  testing::TvxRun scan = testing::RunTvxWith(program, ui, {"scan", "--removable"});
  EXPECT_EQ(scan.status, 1) << scan.err;
  EXPECT_NE(scan.out.find("EICAR.COM"), std::string::npos) << scan.out;
  // The walk's answer is taken from the verdict cache: the file is not read by the engine again.
  EXPECT_NE(scan.err.find("1 files examined, 1 from the verdict cache, 0 given to the engine"),
            std::string::npos)
      << scan.err;
  EXPECT_FALSE(ExistsAt(deepest, "EICAR.COM"));
  close(deepest);

  int root = open(machine.drive_root('E').c_str(), O_RDONLY | O_DIRECTORY);
  testing::RemoveTreeAt(root, kLongName);
  close(root);
}

}  // namespace
}  // namespace tvx
