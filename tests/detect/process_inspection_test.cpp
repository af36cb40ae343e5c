/*
 * Checks which processes IsCriticalProcess treats as critical, and how process paths and command
 * lines are read. The first test drives a fake ProcessTable that answers only image paths and
 * protection. The second starts real child processes from drive folders mapped by TestMachine and
 * reads them through SystemProcessTable, including after one of them has been killed.
 */
#include "detect/process_inspection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/process.h"
#include "support/child_process.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ChildProcess;
using testing::StartChild;
using testing::TestMachine;
using testing::UniqueProgramName;

// A process table that answers image paths from a map and protects what it is told to.
class FakeTable : public ProcessTable {
 public:
  // Image paths by pid. A pid missing from the map reads as an empty path.
  std::map<int, std::string> paths;
  // The one pid reported as protected; -1 protects none.
  int protected_pid = -1;

  // Every other query answers empty, false or nothing, so only the path and the protection can
  // decide the result.
  std::vector<ProcessEntry> Snapshot() const override { return {}; }
  std::string ImagePath(int pid) const override {
    auto it = paths.find(pid);
    return it == paths.end() ? "" : it->second;
  }
  std::string NativeImagePath(int) const override { return ""; }
  std::string CommandLine(int) const override { return ""; }
  bool IsProtected(const ProcessEntry& entry) const override { return entry.pid == protected_pid; }
  bool IsLibraryMapped(int, std::string_view) const override { return false; }
  bool Terminate(const ProcessEntry&) override { return false; }
};

TEST(ProcessInspectionTest, CriticalAreTheSystemFolderProgramsAndProtectedProcesses) {
  TestMachine m;
  struct Case {
    std::string path;
    bool critical;
  };
  // Programs directly inside the Windows System32 folder count, with the drive-letter form
  // compared regardless of case. Other drives, the Windows folder itself, subfolders and an empty
  // path do not count. The \SystemRoot form counts only in its exact case.
  const Case cases[] = {
      {"C:\\Windows\\System32\\svchost.exe", true},
      {"c:\\windows\\system32\\WINLOGON.EXE", true},
      {"C:\\Windows\\System32\\alg.exe", true},
      {"E:\\svchost.exe", false},
      {"C:\\Windows\\svchost.exe", false},
      {"C:\\Windows\\System32\\sub\\lsass.exe", false},
      {"\\SystemRoot\\System32\\smss.exe", true},
      {"\\systemroot\\system32\\smss.exe", false},
      {"", false},
  };
  FakeTable table;
  int pid = 100;
  // Each case gets its own pid from 100 upward, so a path stored for an earlier case cannot answer
  // for it.
  for (const Case& c : cases) {
    table.paths[pid] = c.path;
    ProcessEntry entry;
    entry.pid = pid++;
    EXPECT_EQ(IsCriticalProcess(m.machine(), table, entry), c.critical) << c.path;
  }
  // A process the table protects is critical whatever its path, an unreadable one included.
  table.protected_pid = 7;
  ProcessEntry entry;
  entry.pid = 7;
  EXPECT_TRUE(IsCriticalProcess(m.machine(), table, entry));
}

TEST(ProcessInspectionTest, RealProcessesOnMappedDrives) {
  TestMachine m({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  SystemProcessTable table(m.machine());
  std::string name = UniqueProgramName("inspect");
  // The child on E: gets a unique name so its path can be matched exactly. The child on C: runs
  // from System32 under the name svchost.exe.
  ChildProcess usb = StartChild(m.drive_root('E'), name);
  ChildProcess system = StartChild(m.Native('C', "Windows/System32"), "svchost.exe");
  ASSERT_GT(usb.pid(), 0);
  ASSERT_GT(system.pid(), 0);

  std::optional<ProcessEntry> usb_entry = ReadProcessEntry(usb.pid());
  std::optional<ProcessEntry> system_entry = ReadProcessEntry(system.pid());
  std::optional<ProcessEntry> own_entry = ReadProcessEntry(getpid());
  ASSERT_TRUE(usb_entry && system_entry && own_entry);
  EXPECT_EQ(GetProcessPath(table, usb.pid()), "E:\\" + name);
  // The child's command line carries the argument 100000 after its program path.
  EXPECT_EQ(GetProcessCommandLine(table, usb.pid()), "E:\\" + name + " 100000");
  EXPECT_FALSE(IsCriticalProcess(m.machine(), table, *usb_entry));
  EXPECT_EQ(GetProcessPath(table, system.pid()), "C:\\Windows\\System32\\svchost.exe");
  EXPECT_TRUE(IsCriticalProcess(m.machine(), table, *system_entry));
  // The test process itself is expected to be critical.
  EXPECT_TRUE(IsCriticalProcess(m.machine(), table, *own_entry));

  // A process that has ended has no path and is not critical.
  ASSERT_EQ(kill(usb.pid(), SIGKILL), 0);
  // The wait ensures the pid no longer names a running process before it is read again. The entry
  // taken before the kill is then judged as it stands.
  ASSERT_TRUE(usb.WaitEnded());
  EXPECT_EQ(GetProcessPath(table, usb.pid()), "");
  EXPECT_EQ(GetProcessCommandLine(table, usb.pid()), "");
  EXPECT_FALSE(IsCriticalProcess(m.machine(), table, *usb_entry));
}

}  // namespace
}  // namespace tvx
