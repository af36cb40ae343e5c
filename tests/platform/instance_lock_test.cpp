/*
 * Tests InstanceLock::TryAcquire on a folder. It grants the lock to one holder at a time, and the
 * lock frees when the holding object is destroyed or its process is killed. It throws when a
 * symbolic link stands where the lock file goes.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

TEST(InstanceLock, OneHolderAtATimeAndNothingLeftWhenTheHolderGoes) {
  TempDir temp;
  std::string folder = temp.MakeDir("run") + "/";
  {
    std::optional<InstanceLock> first = InstanceLock::TryAcquire(folder);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::TryAcquire(folder)) << "a second holder while the first lives";
  }
  // The optional holding the first lock went out of scope at the closing brace, so this attempt
  // succeeds; its own result is a temporary and is released at once.
  EXPECT_TRUE(InstanceLock::TryAcquire(folder)) << "released with its owner";

  // A holder killed outright leaves its lock file behind, but no lock.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<InstanceLock> held = InstanceLock::TryAcquire(folder);
    char byte = held ? '1' : '0';
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  // Blocking on the pipe until the child has tried keeps the next check from racing the child's
  // start, so it runs against a lock that is really held.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  EXPECT_FALSE(InstanceLock::TryAcquire(folder));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(InstanceLock::TryAcquire(folder));
  close(ready[0]);
  close(ready[1]);
}

TEST(InstanceLock, RefusesALinkInPlaceOfTheLockFile) {
  TempDir temp;
  std::string folder = temp.MakeDir("run") + "/";
  std::string target = temp.WriteFile("elsewhere", "keep");
  // The link takes the lock file's own name, kInstanceLockName plus ".lock", and points at an
  // existing file.
  ASSERT_EQ(symlink(target.c_str(), (folder + kInstanceLockName + ".lock").c_str()), 0);
  EXPECT_ANY_THROW(InstanceLock::TryAcquire(folder));
}

}  // namespace
}  // namespace tvx
