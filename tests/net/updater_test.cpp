/*
 * Checks StartUpdater: it returns false silently when the program folder has no Update.exe, and
 * otherwise starts it in that folder with the product name as its argument.
 */
#include "net/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fd.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

TEST(StartUpdater, StartsUpdateExeInTheProgramFolderWithTheProductNameAndIsSilentWithoutIt) {
  TempDir temp;
  std::string folder = temp.MakeDir("prog") + "/";
  EXPECT_FALSE(StartUpdater(folder));  // no updater: nothing happens, nothing is said

  std::string record = temp / "record";
  // The script writes a .tmp file and renames it, so the polling loop below never reads a
  // half-written record.
  temp.WriteFile("prog/Update.exe", "#!/bin/sh\necho \"$(pwd) $*\" > " + record + ".tmp\nmv " +
                                        record + ".tmp " + record + "\n");
  ASSERT_EQ(chmod((folder + "Update.exe").c_str(), 0755), 0);
  ASSERT_TRUE(StartUpdater(folder));
  std::optional<std::string> seen;
  for (int i = 0; i < 100 && !(seen = ReadFileContent(record)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, temp.path() + "/prog Tornavex\n");
}

}  // namespace
}  // namespace tvx
