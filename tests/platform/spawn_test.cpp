/*
 * Runs real sh processes through RunProgram, ProgramExists and LaunchDetached. The tests check
 * captured output and exit status, arguments that reach the program word for word, a time limit
 * that ends the program along with what it started, and a detached start that returns before the
 * program has finished.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace tvx {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;

TEST(RunProgramTest, KeepsOutputAndExitStatusAndPassesArgumentsWithoutAShell) {
  // With sh -c the words after the script become $0 and $1. The space and the $HOME;x come back
  // unexpanded, so each argument reached the program as one untouched word.
  ProgramResult result =
      RunProgram({"sh", "-c", "printf '%s|' \"$0\" \"$1\"; exit 3", "a b", "$HOME;x"});
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "a b|$HOME;x|");
}

TEST(RunProgramTest, KillsAProgramThatOutlivesItsLimitWithWhatItStarted) {
  auto start = std::chrono::steady_clock::now();
  // The child keeps the output open: only killing the whole group ends the wait.
  ProgramResult result = RunProgram({"sh", "-c", "sleep 30 & sleep 30"}, milliseconds(300));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);
  // This bound is well under the 30 s sleeps, so the wait must have ended by the kill and not by
  // the children exiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunProgramTest, AMissingProgramIsNotStarted) {
  EXPECT_FALSE(RunProgram({"no-such-program-tvx"}).started);
  EXPECT_FALSE(ProgramExists("no-such-program-tvx"));
  EXPECT_TRUE(ProgramExists("sh"));
  EXPECT_FALSE(LaunchDetached({"/nonexistent/program"}));
}

TEST(LaunchDetachedTest, StartsTheProgramWithoutWaitingForIt) {
  TempDir dir;
  std::string marker = dir.path() + "/done";
  ASSERT_TRUE(LaunchDetached({"sh", "-c", "sleep 0.2; : > \"$0\"", marker}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace tvx
