/*
 * Tests ActionPolicy, which decides for each planned file removal or process end whether it goes
 * ahead or is held, and for what reason. The fixture builds a system root with usr, etc and lib64
 * folders, a bin link to usr/bin and a user-side link into usr/lib, so system folders must be
 * recognised by what a path resolves to rather than by how it is spelled. Each hold is recorded in
 * held(). Going past the ActionLimits trips a brake that then holds further actions on the
 * machine's own drives, while removable drives are still cleaned.
 */
#include "clean/action_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/config_env.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/system_folders.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TestMachine;

// A machine whose system root is a folder of the test: its usr, etc, lib... are the system
// folders, bin is a link to usr/bin as on a merged-/usr system.
class ActionPolicyTest : public ::testing::Test {
 protected:
  // The files are written first so their folders exist before the links are made; bin is a
  // relative link resolved inside the root.
  ActionPolicyTest() {
    root_ = test_.temp().MakeDir("root");
    for (const char* file : {"usr/bin/tool", "usr/lib/x.so", "etc/conf", "home/u/x.exe",
                             "usrx/y.exe", "lib64/ld.so"}) {
      test_.temp().WriteFile("root/" + std::string(file), "x");
    }
    fs::create_directory_symlink("usr/bin", root_ + "/bin");
    // An absolute link outside the system root that leads into usr/lib, so a path through it must
    // still count as a system folder.
    fs::create_directory_symlink(root_ + "/usr/lib", test_.temp() / "user-link");
    // Copies the test machine's config and repoints only its system root; machine_ is optional so
    // it can be built here, after root_ exists.
    HostConfig config = test_.machine().config();
    config.system_root = root_;
    machine_.emplace(std::move(config));
  }

  // C is fixed and E removable; the brake test relies on that split.
  TestMachine test_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  // Root's own files are those below its home: here the test's own folder.
  ScopedEnv home_{"HOME", test_.temp() / "home"};
  std::string root_;
  std::optional<Machine> machine_;
};

TEST_F(ActionPolicyTest, SystemFoldersAreKnownByIdentityNotByName) {
  ActionPolicy policy(*machine_);
  struct Case {
    std::string path;
    HoldReason expected;
  };
  // usrx shares a prefix with usr but is not a system folder, so the match must be per path
  // component.
  for (const Case& c : {Case{root_ + "/usr/lib/x.so", HoldReason::kSystemFolder},
                        Case{root_ + "/bin/tool", HoldReason::kSystemFolder},
                        Case{test_.temp() / "user-link/x.so", HoldReason::kSystemFolder},
                        Case{root_ + "/lib64/ld.so", HoldReason::kSystemFolder},
                        Case{root_ + "/etc/conf", HoldReason::kSystemFolder},
                        Case{root_ + "/usrx/y.exe", HoldReason::kNone},
                        Case{root_ + "/home/u/x.exe", HoldReason::kNone}}) {
    EXPECT_EQ(policy.ForFileRemoval(c.path), c.expected) << c.path;
  }
  // Five of the seven cases are held, in call order, so entry 2 is the path through user-link,
  // recorded as given rather than resolved.
  ASSERT_EQ(policy.held().size(), 5u);
  EXPECT_EQ(policy.held()[2].path, test_.temp() / "user-link/x.so");
  // Holds for system folders leave the brake untripped.
  EXPECT_FALSE(policy.braked());
}

TEST_F(ActionPolicyTest, TheBrakeHoldsWhatIsBeyondItsLimitsOutsideRemovableDrives) {
  // With these limits the file loop shows two removals on C are allowed and the third is braked;
  // the fresh policy below shows one process end is allowed.
  ActionPolicy policy(*machine_, ActionLimits{1, 2});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(policy.ForFileRemoval(test_.temp().WriteFile("drives/C/f" + std::to_string(i), "x")),
              HoldReason::kNone);
  }
  // The third removal on fixed drive C goes past the limit of two.
  EXPECT_EQ(policy.ForFileRemoval(test_.temp().WriteFile("drives/C/f2", "x")), HoldReason::kBrake);
  EXPECT_TRUE(policy.braked());
  // The drives the program cleans are not the machine: their files still go.
  EXPECT_EQ(policy.ForFileRemoval(test_.temp().WriteFile("drives/E/worm.exe", "x")),
            HoldReason::kNone);

  // Once it holds, the run acts on nothing more of the machine.
  ProcessEntry process;
  process.pid = 4242;
  const std::string program = test_.temp().WriteFile("drives/C/p.exe", "x");
  // The brake set by file removals also holds a process end, though no process has been ended yet.
  EXPECT_EQ(policy.ForProcessEnd(process, program, ProcessReach::kFinding), HoldReason::kBrake);
  // A fresh policy with the same limits allows one process end and brakes the second, counted
  // apart from file removals.
  ActionPolicy fresh(*machine_, ActionLimits{1, 2});
  EXPECT_EQ(fresh.ForProcessEnd(process, program, ProcessReach::kFinding), HoldReason::kNone);
  EXPECT_EQ(fresh.ForProcessEnd(process, program, ProcessReach::kFinding), HoldReason::kBrake);
}

TEST_F(ActionPolicyTest, OutsideEnginesAndOtherUsersReachOnlyDrivesAndTheirOwnFindings) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root: another user's process, root's own files";
  ActionPolicy policy(*machine_);
  const std::string fixed = test_.temp().WriteFile("drives/C/tool.exe", "x");
  const std::string removable = test_.temp().WriteFile("drives/E/tool.exe", "x");
  const std::string own = test_.temp().WriteFile("home/tool.exe", "x");
  // All three are noted with a finding named "Eicar [clamd]", which the expectations below treat
  // as coming from an outside engine.
  for (const std::string& path : {fixed, removable, own}) policy.NoteFinding(path, "Eicar [clamd]");
  // An outside engine's finding on a fixed drive is held, while the same finding on removable E or
  // below root's home goes ahead.
  EXPECT_EQ(policy.ForFileRemoval(fixed), HoldReason::kOutsideEngine);
  EXPECT_EQ(policy.ForFileRemoval(removable), HoldReason::kNone);
  EXPECT_EQ(policy.ForFileRemoval(own), HoldReason::kNone);

  ProcessEntry process;
  process.pid = 4242;
  // uid 1000 is not root, so under a root test run the process belongs to another user.
  process.uid = 1000;
  const std::string program = test_.temp().WriteFile("drives/C/user.exe", "x");
  // Without a finding for the program itself, ending another user's process is held.
  EXPECT_EQ(policy.ForProcessEnd(process, program, ProcessReach::kFinding), HoldReason::kOtherUser);
  // Once the program itself is a finding under a plain name, the same process end is allowed.
  policy.NoteFinding(program, "Tvx.Test");
  EXPECT_EQ(policy.ForProcessEnd(process, program, ProcessReach::kFinding), HoldReason::kNone);
}

}  // namespace
}  // namespace tvx
