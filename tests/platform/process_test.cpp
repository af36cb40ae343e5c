/*
 * Tests the system process table on a machine whose removable drive E: is a temporary folder.
 * Child programs started from that folder must show Windows-style image paths and command lines.
 * Once they end, they must lose their paths, and they can be ended only through a handle whose pid
 * and start time both match. Further tests fix which processes count as protected, which host
 * paths count as system program folders, and how argument lists are joined into one Windows
 * command line. Each fixture test builds its own folder, machine and table, in that member order.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::ChildProcess;
using testing::StartChild;
using testing::TempDir;
using testing::UniqueProgramName;

// A machine whose removable drive E: is the test's temporary folder.
class ProcessTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so drive_ exists before MakeConfig reads its path, and
  // machine_ exists before table_ is bound to it; moving the fields would hand over an unbuilt
  // object.
  ProcessTest() : machine_(MakeConfig(drive_.path())), table_(machine_) {}

  static HostConfig MakeConfig(const std::string& root) {
    HostConfig config;
    config.source = "test";
    // Drive E: is the only drive configured, so a host path under the temporary folder such as
    // <root>/My Files/x is expected to show as E:\My Files\x.
    config.drives.push_back(DriveInfo{'E', DRIVE_REMOVABLE, root, false, ""});
    return config;
  }

  // Takes a fresh snapshot on every call, so it sees processes started or ended since the last
  // call; gives nullopt when no entry has this pid.
  std::optional<ProcessEntry> FindInSnapshot(int pid) const {
    for (const ProcessEntry& entry : table_.Snapshot()) {
      if (entry.pid == pid) return entry;
    }
    return std::nullopt;
  }

  // Compares image names exactly against a fresh snapshot, so a program is found or missed
  // whatever pid it holds.
  bool SnapshotHasName(const std::string& name) const {
    for (const ProcessEntry& entry : table_.Snapshot()) {
      if (entry.image_name == name) return true;
    }
    return false;
  }

  TempDir drive_;
  Machine machine_;
  SystemProcessTable table_;
};

// The folder name holds a blank, so the expected command line quotes the E: path, followed by the
// single argument 100000 that the child is started with. The parent must be this test process.
TEST_F(ProcessTest, ChildFromDriveShowsInWindowsView) {
  std::string name = UniqueProgramName("virus");
  ChildProcess child = StartChild(drive_.MakeDir("My Files"), name);
  ASSERT_GT(child.pid(), 0);

  std::optional<ProcessEntry> entry = FindInSnapshot(child.pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->image_name, name);
  EXPECT_EQ(entry->parent_pid, getpid());
  EXPECT_EQ(entry->native_path, child.native_path());
  EXPECT_FALSE(entry->kernel_thread);
  EXPECT_FALSE(IsProtectedProcess(*entry));

  EXPECT_EQ(table_.ImagePath(child.pid()), "E:\\My Files\\" + name);
  EXPECT_EQ(table_.NativeImagePath(child.pid()), child.native_path());
  EXPECT_EQ(table_.CommandLine(child.pid()), "\"E:\\My Files\\" + name + "\" 100000");

  // The executable counts as mapped in its own process while a file never loaded does not;
  // unloading the main image is expected to fail.
  EXPECT_TRUE(table_.IsLibraryMapped(child.pid(), child.native_path()));
  EXPECT_FALSE(table_.IsLibraryMapped(child.pid(), drive_ / "My Files/absent.dll"));
  EXPECT_FALSE(UnloadLibraryFromProcess(child.pid(), child.native_path()));
}

TEST_F(ProcessTest, ProcessThatEndedHasNoPathOrCommandLine) {
  std::string name = UniqueProgramName("gone");
  ChildProcess child = StartChild(drive_.path(), name);
  ASSERT_GT(child.pid(), 0);
  // The entry is read while the child lives, so that after the kill it is a stale entry: lookups
  // give empty strings and both Open and Terminate refuse it.
  std::optional<ProcessEntry> entry = FindInSnapshot(child.pid());
  ASSERT_TRUE(entry);
  // SIGKILL cannot be caught, so the child ends at once without running any code of its own.
  kill(child.pid(), SIGKILL);
  ASSERT_TRUE(child.WaitEnded());
  EXPECT_EQ(table_.ImagePath(entry->pid), "");
  EXPECT_EQ(table_.CommandLine(entry->pid), "");
  EXPECT_FALSE(ProcessHandle::Open(*entry));
  EXPECT_FALSE(table_.Terminate(*entry));
}

// The kernel's own name of a process is cut at 15 bytes and may hold ") (": the image name comes
// from the executable, and the fields after the name are still read right.
TEST_F(ProcessTest, TerminateEndsProcessInFolderNamedLikeSystemFolder) {
  // In the kernel's stat record the name sits in parentheses before the state and parent pid, so a
  // name holding "a) S 1 (" looks like those fields; a parser cutting at the first ')' would read
  // parent 1, which the parent check below would catch.
  std::string name = "a) S 1 (" + UniqueProgramName("worm");
  // A drive folder named usr/sbin only looks like a system folder, so the process must still not
  // be protected.
  ChildProcess child = StartChild(drive_.MakeDir("usr/sbin"), name);
  ASSERT_GT(child.pid(), 0);
  std::optional<ProcessEntry> entry = FindInSnapshot(child.pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->image_name, name);
  EXPECT_EQ(entry->parent_pid, getpid());
  EXPECT_FALSE(table_.IsProtected(*entry));

  EXPECT_TRUE(table_.Terminate(*entry));
  // Terminate waits for the exit, so the program is already gone from the snapshot.
  EXPECT_FALSE(SnapshotHasName(name));
  EXPECT_TRUE(child.WaitEnded());
  // The program file can be removed right away.
  EXPECT_TRUE(std::filesystem::remove(child.native_path()));
}

TEST_F(ProcessTest, HandleRefusesProcessThatReusedThePid) {
  ChildProcess child = StartChild(drive_.path(), UniqueProgramName("reuse"));
  ASSERT_GT(child.pid(), 0);
  // Start time is part of what identifies a process, so a copy with start_time one lower stands
  // for an older holder of the same pid. Opening and ending it are refused, and the live child
  // must survive 100 ms.
  std::optional<ProcessEntry> entry = ReadProcessEntry(child.pid());
  ASSERT_TRUE(entry);

  // The entry of an earlier process that held the same pid: its start time differs.
  ProcessEntry earlier = *entry;
  earlier.start_time -= 1;
  EXPECT_FALSE(ProcessHandle::Open(earlier));
  EXPECT_FALSE(table_.Terminate(earlier));
  EXPECT_FALSE(child.WaitEnded(100));

  std::optional<ProcessHandle> handle = ProcessHandle::Open(*entry);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->Terminate());
  EXPECT_TRUE(child.WaitEnded());
}

// Two cases: a program whose file is removed while it runs, and one whose real name ends in "
// (deleted)". Both must keep their exact names, host paths and E: paths.
TEST_F(ProcessTest, DeletedSuffixIsStrippedOnlyForRemovedPrograms) {
  struct Case {
    std::string name;
    bool remove;
  };
  const Case cases[] = {
      {UniqueProgramName("selfdelete"), true},
      {UniqueProgramName("named") + " (deleted)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child = StartChild(drive_.path(), c.name);
    ASSERT_GT(child.pid(), 0);
    if (c.remove) {
      ASSERT_TRUE(std::filesystem::remove(child.native_path()));
    }
    std::optional<ProcessEntry> entry = ReadProcessEntry(child.pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->image_name, c.name);
    EXPECT_EQ(entry->native_path, child.native_path());
    EXPECT_EQ(table_.ImagePath(child.pid()), "E:\\" + c.name);
  }
}

// Pid 1, the test itself, its parent and its session leader must each be protected; getsid(0) can
// give 0, which the loop skips.
TEST(ProtectedProcessTest, NeverEndedSet) {
  struct Case {
    const char* what;
    int pid;
  };
  const Case cases[] = {
      {"process 1", 1},
      {"own process", getpid()},
      {"parent", getppid()},
      {"session leader", getsid(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pid <= 0) continue;  // a session led from outside this pid namespace
    std::optional<ProcessEntry> entry = ReadProcessEntry(c.pid);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(IsProtectedProcess(*entry));
  }

  // kthreadd and its children, where this pid space shows them.
  if (std::optional<ProcessEntry> kthreadd = ReadProcessEntry(2);
      kthreadd && kthreadd->native_path.empty()) {
    EXPECT_TRUE(kthreadd->kernel_thread);
    EXPECT_TRUE(IsProtectedProcess(*kthreadd));
  }
  // A made-up entry with only kernel_thread set is protected, so the flag alone decides, whatever
  // the pid.
  ProcessEntry kernel_thread;
  kernel_thread.pid = 12345;
  kernel_thread.kernel_thread = true;
  EXPECT_TRUE(IsProtectedProcess(kernel_thread));

  // Refused before any signal: the test process is still here afterwards.
  std::optional<ProcessEntry> self = ReadProcessEntry(getpid());
  ASSERT_TRUE(self);
  std::optional<ProcessHandle> handle = ProcessHandle::Open(*self);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->Terminate());
}

// A path counts only when it lies directly in a real system folder. A look-alike under another
// root, a longer folder name, the folder itself, a trailing slash, a '..' escape, a doubled slash,
// /usr/bin and the empty string all give false.
TEST(ProtectedProcessTest, OnlyTheRealSystemFoldersCount) {
  struct Case {
    const char* path;
    bool system;
  };
  const Case cases[] = {
      {"/usr/sbin/sshd", true},
      {"/sbin/init", true},
      {"/usr/lib/systemd/systemd-journald", true},
      {"/lib/systemd/systemd-udevd", true},
      {"/usr/lib/systemd/user/helper", true},
      {"/var/tmp/drive/usr/sbin/virus.exe", false},
      {"/media/usb0/sbin/autorun.exe", false},
      {"/usr/sbinx/virus.exe", false},
      {"/usr/sbin", false},
      {"/usr/sbin/", false},
      {"/usr/sbin/../../tmp/virus.exe", false},
      {"/usr/sbin//virus.exe", false},
      {"/usr/bin/sleep", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSystemProgramPath(c.path), c.system) << c.path;
  }
}

TEST(CommandLineTest, JoinsArgumentsAsWindowsShowsThem) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"E:\\x.exe", "/s", "a\\b"}, "E:\\x.exe /s a\\b"},
      {{"E:\\My Files\\x.exe", "1"}, "\"E:\\My Files\\x.exe\" 1"},
      {{"x", ""}, "x \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir with blank\\"}, "\"C:\\dir with blank\\\\\""},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinCommandLine(c.arguments), c.line);
  }
}

}  // namespace
}  // namespace tvx
