/*
 * Checks the USB storage policy: how the storage Start value and the WriteProtect value are read
 * from the registry, how ApplyUsbPolicy writes them together with modprobe and udev files, and
 * when it is refused (an unwritable rules folder, a root file system on USB storage, a missing
 * password). It also checks how unlocking ejects and ends processes on removable drives, and the
 * usb-policy and eject commands. Each test builds a fresh PolicyEnv whose UsbEnforcement points at
 * folders, a sysfs tree and a mount table inside the test machine's temp folder, so the tests
 * write no real system file. The scripted UI records shown messages and tips, and its queued
 * answers supply the user's replies.
 */
#include "guard/usb_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/context.h"
#include "base/error.h"
#include "config/config_env.h"
#include "config/password.h"
#include "config/tips.h"
#include "platform/registry.h"
#include "platform/usb_enforcement.h"
#include "support/process_table_double.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::FakeProcessTable;
using testing::ReadOnlyFolder;
using testing::ScopedEnv;
using testing::TestMachine;

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Fixed C:, removable F: and G:; the policy's folders, sysfs and mount table are the test's own.
struct PolicyEnv {
  // Member order matters: program_folder and ctx need test_machine built first, and ctx takes ui,
  // which is declared before it.
  PolicyEnv()
      : test_machine({{'C', DRIVE_FIXED}, {'F', DRIVE_REMOVABLE}, {'G', DRIVE_REMOVABLE}}),
        program_folder(test_machine.temp().MakeDir("prog") + "/"),
        xdg_env("XDG_CONFIG_HOME", test_machine.temp() / "xdg"),
        ctx(test_machine.machine(), ui, program_folder),
        enforcement(Paths(test_machine)) {
    // Only the message numbers that policy and unlock code show here, mapped to short words that
    // the tests compare with the shown texts.
    ctx.messages = {{7, "Tornavex"},
                    {12, "saved"},
                    {28, "password?"},
                    {29, "wrong"},
                    {58, "programs will be closed"},
                    {59, "unlocked"}};
  }

  // Every path lies in the test machine's temp folder. The mount table starts with one overlay
  // root, so by default / is on no USB device and no setting is refused.
  static UsbEnforcementPaths Paths(const TestMachine& machine) {
    UsbEnforcementPaths paths;
    paths.modprobe_dir = machine.temp().MakeDir("modprobe.d");
    paths.udev_rules_dir = machine.temp().MakeDir("rules.d");
    paths.sysfs_root = machine.temp().MakeDir("sys");
    paths.mountinfo =
        machine.temp().WriteFile("mountinfo", "22 1 0:21 / / rw,relatime - overlay overlay rw\n");
    return paths;
  }

  Machine& machine() { return test_machine.machine(); }
  Registry& registry() { return machine().registry(); }
  // Empty when the value is missing, otherwise AsDword of it, so a test can tell "never written"
  // from a written 0.
  std::optional<uint32_t> Dword(std::string_view key, std::string_view name) {
    std::optional<RegValue> value = registry().GetValue(RegRoot::kLocalMachine, key, name);
    return value ? value->AsDword() : std::nullopt;
  }
  // Opens the key with creation allowed and fails the running test if either the open or the write
  // fails.
  void SetDword(std::string_view key, std::string_view name, uint32_t number) {
    auto opened = registry().OpenKey(RegRoot::kLocalMachine, key, true);
    ASSERT_TRUE(opened && opened->SetValue(RegValue::MakeDword(std::string(name), number)));
  }
  std::string File(std::string_view folder, std::string_view name) {
    return std::string(folder) + "/" + std::string(name);
  }
  // Built from enforcement.paths(), so these paths follow whatever folders the enforcement was
  // given.
  std::string ModprobeFile() {
    return File(enforcement.paths().modprobe_dir, kUsbStorageModprobeFile);
  }
  std::string StorageRule() {
    return File(enforcement.paths().udev_rules_dir, kUsbStorageRuleFile);
  }
  std::string WriteRule() {
    return File(enforcement.paths().udev_rules_dir, kUsbWriteProtectRuleFile);
  }
  // Only texts of kind message; tips and password prompts are not part of this list.
  std::vector<std::string> Messages() const { return ui.Texts("message"); }

  TestMachine test_machine;
  std::string program_folder;
  ScopedEnv xdg_env;
  ScriptedUi ui;
  Context ctx;
  UsbEnforcement enforcement;
};

// Each case builds its own PolicyEnv, so values written in one case cannot leak into the next.
TEST(UsbPolicy, ReadsTheRegistryValues) {
  struct Case {
    std::optional<uint32_t> start;
    std::optional<uint32_t> write_protect;
    bool disabled;
    bool protected_;
  };
  // Only a Start of 4 reads as disabled, while any nonzero WriteProtect, such as 7, reads as
  // protected; missing values read as allowed and off.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {4, 1, true, true},
      {2, 0, false, false},  // another start type reads as allowed
      {3, 7, false, true},
  };
  for (const Case& c : cases) {
    PolicyEnv env;
    // Start is deleted first so that the nullopt case reads with no value at all.
    env.registry().DeleteValue(RegRoot::kLocalMachine, kUsbStorKey, kUsbStorStart);
    if (c.start) env.SetDword(kUsbStorKey, kUsbStorStart, *c.start);
    if (c.write_protect) env.SetDword(kStoragePolicyKey, kWriteProtect, *c.write_protect);
    EXPECT_EQ(IsUSBStorageDisabled(env.machine()), c.disabled);
    EXPECT_EQ(IsUSBWriteProtected(env.machine()), c.protected_);
  }
}

// Both on writes Start 4, WriteProtect 1 and three files; both off writes 3 and 0 and removes all
// three files; nullopt leaves that setting as it is.
TEST(UsbPolicy, ApplyWritesValuesAndSystemFilesBothWays) {
  PolicyEnv env;
  ASSERT_TRUE(ApplyUsbPolicy(env.ctx, env.enforcement, true, true));
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 4u);
  EXPECT_EQ(env.Dword(kStoragePolicyKey, kWriteProtect), 1u);
  std::string modprobe =
      env.test_machine.temp().ReadFile("modprobe.d/" + std::string(kUsbStorageModprobeFile));
  EXPECT_NE(modprobe.find("blacklist usb-storage\n"), std::string::npos);
  EXPECT_NE(modprobe.find("install uas /bin/false\n"), std::string::npos);
  std::string storage_rule =
      env.test_machine.temp().ReadFile("rules.d/" + std::string(kUsbStorageRuleFile));
  EXPECT_NE(storage_rule.find("ATTR{bInterfaceClass}==\"08\", ATTR{authorized}=\"0\""),
            std::string::npos);
  std::string write_rule =
      env.test_machine.temp().ReadFile("rules.d/" + std::string(kUsbWriteProtectRuleFile));
  EXPECT_NE(write_rule.find("SUBSYSTEMS==\"usb\""), std::string::npos);
  EXPECT_NE(write_rule.find("blockdev --setro $devnode"), std::string::npos);
  // One saved message for the whole apply, not one per setting.
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"saved"});

  ASSERT_TRUE(ApplyUsbPolicy(env.ctx, env.enforcement, false, false));
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 3u);
  EXPECT_EQ(env.Dword(kStoragePolicyKey, kWriteProtect), 0u);
  EXPECT_FALSE(Exists(env.ModprobeFile()));
  EXPECT_FALSE(Exists(env.StorageRule()));
  EXPECT_FALSE(Exists(env.WriteRule()));

  // The two settings are independent; one left out stays as it is.
  ASSERT_TRUE(ApplyUsbPolicy(env.ctx, env.enforcement, std::nullopt, true));
  // Start keeps the 3 from the call before and no modprobe file appears, while the write rule is
  // written again.
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 3u);
  EXPECT_FALSE(Exists(env.ModprobeFile()));
  EXPECT_TRUE(Exists(env.WriteRule()));
}

// A folder that cannot be written fails the setting: the value keeps its old state, no file of
// that setting stays behind, and the settings after it are not touched.
TEST(UsbPolicy, UnwritableSystemFolderLeavesTheValueUnchanged) {
  // The udev rules folder is read-only within this scope; the storage setting puts its rule there
  // first, so the error names Start.
  PolicyEnv env;
  ReadOnlyFolder read_only(env.enforcement.paths().udev_rules_dir);
  try {
    // Expected to throw; reaching the next line means no error was raised.
    ApplyUsbPolicy(env.ctx, env.enforcement, true, true);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to set data for 'Start'", 0), 0u) << e.what();
  }
  // Start keeps the 3 the test machine starts with, WriteProtect was never written, and no
  // modprobe file is left behind.
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 3u);
  EXPECT_EQ(env.Dword(kStoragePolicyKey, kWriteProtect), std::nullopt);
  EXPECT_FALSE(Exists(env.ModprobeFile()));
  // No saved message appears after a failed apply.
  EXPECT_TRUE(env.Messages().empty());
  // Setting write protection on its own also fails, since its rule file belongs in the same
  // read-only folder.
  EXPECT_THROW(SetUSBWriteProtect(env.machine(), env.enforcement, true), Error);
  EXPECT_EQ(env.Dword(kStoragePolicyKey, kWriteProtect), std::nullopt);
}

// Forbidding USB storage, or writing to it, would keep a system that starts from USB from
// starting again; allowing it stays possible.
TEST(UsbPolicy, RefusedWhileTheSystemStartsFromUsb) {
  PolicyEnv env;
  const UsbEnforcementPaths& paths = env.enforcement.paths();
  // Gives block device 8:18 a sysfs link running through a usb2 path down to sdb2, and the mount
  // table then mounts / from 8:18, so the policy code finds the root partition sdb2 on USB
  // storage.
  std::filesystem::create_directories(paths.sysfs_root + "/dev/block");
  ASSERT_EQ(symlink("../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                    "6:0:0:0/block/sdb/sdb2",
                    (paths.sysfs_root + "/dev/block/8:18").c_str()),
            0);
  env.test_machine.temp().WriteFile("mountinfo", "22 1 8:18 / / rw,relatime - ext4 /dev/sdb2 rw\n");
  // Start is set to 4 first, so the allow call at the end has to change it to 3.
  env.SetDword(kUsbStorKey, kUsbStorStart, 4);

  // Both forbidding storage and protecting it from writing must raise the same refusal naming
  // sdb2.
  for (bool storage : {true, false}) {
    try {
      if (storage) {
        SetUSBStorageDisabled(env.machine(), env.enforcement, true);
      } else {
        SetUSBWriteProtect(env.machine(), env.enforcement, true);
      }
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("starts from USB storage (/ is on sdb2)"),
                std::string::npos)
          << e.what();
    }
  }
  // The refusal comes before any file is written.
  EXPECT_FALSE(Exists(env.ModprobeFile()));
  EXPECT_FALSE(Exists(env.WriteRule()));
  // Allowing storage is not refused while / is on USB.
  SetUSBStorageDisabled(env.machine(), env.enforcement, false);
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 3u);
}

// With a password set, apply first asks for it: a nullopt answer refuses and writes nothing, while
// "SECRET" is accepted for "secret", so the check here ignores letter case.
TEST(UsbPolicy, ApplyRefusedWithoutThePassword) {
  PolicyEnv env;
  WritePassword(env.machine(), "secret");
  env.ui.password_answers = {std::nullopt};
  EXPECT_FALSE(ApplyUsbPolicy(env.ctx, env.enforcement, true, true));
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 3u);
  EXPECT_FALSE(Exists(env.ModprobeFile()));
  env.ui.password_answers = {"SECRET"};
  EXPECT_TRUE(ApplyUsbPolicy(env.ctx, env.enforcement, true, std::nullopt));
  EXPECT_EQ(env.Dword(kUsbStorKey, kUsbStorStart), 4u);
}

// Records each argv the unlock asks to launch instead of starting anything.
struct UnlockRun {
  std::vector<std::vector<std::string>> launched;
  ProgramLauncher Launcher() {
    return [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return false;  // a missing Eject.exe changes nothing
    };
  }
};

// A process is ended when its program path or command line names a removable drive; the critical
// one (last argument true) is spared although its command line names G:. Only F:, the first
// removable drive, is passed to Eject.exe.
TEST(Unlock, EjectsTheFirstDriveAndEndsProcessesOnAllRemovableDrives) {
  PolicyEnv env;
  FakeProcessTable table;
  int on_f = table.Add("player.exe", "C:\\player.exe", "C:\\player.exe F:\\film.mkv");
  int on_g = table.Add("edit.exe", "G:\\edit.exe", "G:\\edit.exe");
  int elsewhere = table.Add("mail.exe", "C:\\mail.exe", "C:\\mail.exe C:\\box");
  int critical = table.Add("svchost.exe", "C:\\svchost.exe", "svchost G:\\x", true);
  // The queued tip answer goes ahead without ticking the tip's box.
  env.ui.tip_answers = {TipAnswer{TipResult::kGoAhead, false}};
  UnlockRun run;
  TextList ended;
  ASSERT_TRUE(UnlockWithConfirmation(env.ctx, table, run.Launcher(), &ended));
  ASSERT_EQ(run.launched.size(), 1u);
  EXPECT_EQ(run.launched[0], (std::vector<std::string>{env.program_folder + "Eject.exe", "F:"}));
  EXPECT_EQ(table.ended, (std::vector<int>{on_f, on_g}));
  // The ended list holds one root per removable drive, not process names.
  EXPECT_EQ(ended, (TextList{"F:\\", "G:\\"}));
  EXPECT_TRUE(table.Running(elsewhere));
  EXPECT_TRUE(table.Running(critical));
  EXPECT_EQ(env.ui.Count("tip"), 1);
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"unlocked"});
}

// No tip answer is queued; the unlock returns false and launches, ends and shows nothing.
TEST(Unlock, CancelledTipDoesNothing) {
  PolicyEnv env;
  FakeProcessTable table;
  int on_f = table.Add("player.exe", "F:\\player.exe", "F:\\player.exe");
  UnlockRun run;
  EXPECT_FALSE(UnlockWithConfirmation(env.ctx, table, run.Launcher()));
  EXPECT_TRUE(run.launched.empty());
  EXPECT_TRUE(table.Running(on_f));
  EXPECT_TRUE(env.Messages().empty());
}

TEST(Unlock, WithoutRemovableDrivesOnlyTheMessageAppears) {
  PolicyEnv env;
  // Removing the drive roots leaves the machine with no removable drive, and with the unlock tip
  // turned off no tip is shown either.
  std::filesystem::remove_all(env.test_machine.drive_root('F'));
  std::filesystem::remove_all(env.test_machine.drive_root('G'));
  SetTipEnabled(env.ctx, kTipUnlockFlash, false);
  FakeProcessTable table;
  table.Add("player.exe", "C:\\player.exe", "C:\\player.exe F:\\film.mkv");
  UnlockRun run;
  EXPECT_TRUE(UnlockWithConfirmation(env.ctx, table, run.Launcher()));
  EXPECT_EQ(env.ui.Count("tip"), 0);
  EXPECT_TRUE(run.launched.empty());
  EXPECT_TRUE(table.ended.empty());
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"unlocked"});
}

// The test machine gets an ini text naming the policy folders, so the command writes its files
// there; each printed line holds the setting, its state and in-force.
TEST(UsbPolicyCommand, SetsAndPrintsThePolicy) {
  testing::TempDir folders;
  std::string modprobe = folders.MakeDir("modprobe.d");
  std::string rules = folders.MakeDir("rules.d");
  TestMachine with_policy({{'C', DRIVE_FIXED}},
                          "[Policy]\nModprobeDir=" + modprobe + "\nUdevRulesDir=" + rules + "\n");
  testing::TvxRun run = with_policy.RunTvx({"usb-policy"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "storage\tallowed\tin-force\nwrite-protect\toff\tin-force\n");
  run = with_policy.RunTvx({"usb-policy", "--storage", "on"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "storage\tforbidden\tin-force\nwrite-protect\toff\tin-force\n");
  EXPECT_TRUE(Exists(modprobe + "/" + std::string(kUsbStorageModprobeFile)));
  // An unknown value is a usage error with status 2.
  EXPECT_EQ(with_policy.RunTvx({"usb-policy", "--storage", "maybe"}).status, 2);
}

// E: is a removable drive of the test machine whose root is a folder; eject answers it with status
// 2 and an "is no disk" error.
TEST(EjectCommand, AMappedFolderIsNoDisk) {
  TestMachine test_machine({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  testing::TvxRun run = test_machine.RunTvx({"eject", "E:"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("tvx: E: is no disk"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tvx
