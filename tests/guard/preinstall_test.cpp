/*
 * Tests ApplyPreInstallation, which reads presets left under kPreInstallationKey in the local
 * machine registry, applies each one to settings, autostart, USB storage or autorun, and then
 * deletes the key. PresetEnv puts the program folder on the simulated C: drive, points USB
 * enforcement at folders in the temp tree, and records desktop autorun calls. Preset writes one
 * value at a time. Apply returns one PresetOutcome per preset found, in a fixed order, each
 * carrying whether it was applied and an error text.
 */
#include "guard/preinstall.h"

#include <gtest/gtest.h>

#include "config/autostart.h"
#include "config/config_env.h"
#include "config/settings.h"
#include "guard/immunize.h"
#include "guard/usb_policy.h"
#include "platform/desktop_autorun.h"
#include "platform/registry.h"
#include "platform/usb_enforcement.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ScopedEnv;
using testing::TestMachine;

// Records every SetNeverAutorun request in order and always returns true.
class RecordingAutorunSwitch : public DesktopAutorunSwitch {
 public:
  bool SetNeverAutorun(bool never) override {
    calls.push_back(never);
    return true;
  }
  std::vector<bool> calls;
};

struct PresetEnv {
  // Paths() uses test_machine, which is declared first, so enforcement can be built from it here.
  PresetEnv()
      : program_folder(test_machine.temp().MakeDir("drives/C/prog") + "/"),
        xdg("XDG_CONFIG_HOME", test_machine.temp() / "xdg"),
        enforcement(Paths()) {}

  // Every enforcement path lies in the temp tree: empty modprobe, udev and sysfs folders, and a
  // one-line mountinfo whose root is an overlay mount.
  UsbEnforcementPaths Paths() {
    UsbEnforcementPaths paths;
    paths.modprobe_dir = test_machine.temp().MakeDir("modprobe.d");
    paths.udev_rules_dir = test_machine.temp().MakeDir("rules.d");
    paths.sysfs_root = test_machine.temp().MakeDir("sys");
    paths.mountinfo = test_machine.temp().WriteFile(
        "mountinfo", "22 1 0:21 / / rw,relatime - overlay overlay rw\n");
    return paths;
  }
  Registry& registry() { return test_machine.machine().registry(); }
  // Opens the preset key with creation allowed and stores the value under the given name, which
  // replaces the empty name given to MakeDword.
  void Preset(const std::string& name, RegValue value) {
    auto key = registry().OpenKey(RegRoot::kLocalMachine, kPreInstallationKey, true);
    value.name = name;
    ASSERT_TRUE(key && key->SetValue(value));
  }
  std::optional<uint32_t> Dword(RegRoot root, std::string_view key, std::string_view name) {
    auto value = registry().GetValue(root, key, name);
    return value ? value->AsDword() : std::nullopt;
  }
  // program_folder + "tornavex" is the executable path that autostart is checked against.
  std::vector<PresetOutcome> Apply() {
    return ApplyPreInstallation(test_machine.machine(), program_folder, program_folder + "tornavex",
                                enforcement, desktop);
  }

  TestMachine test_machine;
  std::string program_folder;
  ScopedEnv xdg;
  UsbEnforcement enforcement;
  RecordingAutorunSwitch desktop;
};

TEST(PreInstallation, AppliesEachPresetOnceThenTheKeyIsGone) {
  PresetEnv env;
  env.Preset("ShowNoticeDialogue", RegValue::MakeDword("", 0));
  env.Preset("DefaultOperation", RegValue::MakeDword("", 3));
  env.Preset("AutoStartup", RegValue::MakeDword("", 1));
  env.Preset("ForbidUSBStorage", RegValue::MakeDword("", 0));
  env.Preset("HideIcon", RegValue::MakeDword("", 1));
  env.Preset("ImmunizeAutoplay", RegValue::MakeDword("", 0));

  std::vector<PresetOutcome> outcomes = env.Apply();
  std::vector<std::string> names;
  for (const PresetOutcome& outcome : outcomes) {
    names.push_back(outcome.name);
    EXPECT_TRUE(outcome.applied) << outcome.name << ": " << outcome.error;
  }
  // The table's order, not the order the installer wrote them in.
  EXPECT_EQ(names,
            (std::vector<std::string>{"ShowNoticeDialogue", "DefaultOperation", "AutoStartup",
                                      "ForbidUSBStorage", "HideIcon", "ImmunizeAutoplay"}));
  // ShowNoticeDialogue is copied into kNeedShowSelDiag and DefaultOperation into kUserChoice,
  // unchanged.
  EXPECT_EQ(ReadSetting(env.program_folder, kNeedShowSelDiag), 0);
  EXPECT_EQ(ReadSetting(env.program_folder, kUserChoice), 3);
  EXPECT_EQ(ReadSetting(env.program_folder, kHideIcon), 1);
  EXPECT_TRUE(IsAutoStartEnabled(env.test_machine.machine(), env.program_folder + "tornavex"));
  // 0 re-enables USB storage actively; ImmunizeAutoplay 0 does nothing.
  EXPECT_EQ(env.Dword(RegRoot::kLocalMachine, kUsbStorKey, kUsbStorStart), kUsbStorOnDemand);
  EXPECT_TRUE(env.desktop.calls.empty());
  EXPECT_FALSE(env.registry().KeyExists(RegRoot::kLocalMachine, kPreInstallationKey));

  // The next start finds nothing to apply.
  WriteSetting(env.program_folder, kUserChoice, 1);
  EXPECT_TRUE(env.Apply().empty());
  EXPECT_EQ(ReadSetting(env.program_folder, kUserChoice), 1);
}

TEST(PreInstallation, AWrongTypeOrAFailingPresetDoesNotStopTheOthers) {
  PresetEnv env;
  // A string where a DWORD is expected is not applied, so kUserChoice keeps its default of 3.
  env.Preset("DefaultOperation", RegValue::MakeString("", "2"));
  env.Preset("AutoStartup", RegValue::MakeDword("", 1));
  env.Preset("ImmunizeAutoplay", RegValue::MakeDword("", 1));
  // Deleting the machine Run key makes the AutoStartup preset fail with the registry's error text.
  ASSERT_TRUE(env.registry().DeleteKey(RegRoot::kLocalMachine,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
  std::vector<PresetOutcome> outcomes = env.Apply();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes[0].applied);
  EXPECT_FALSE(outcomes[1].applied);
  EXPECT_EQ(outcomes[1].error, "Failed to set data for 'tornavex'");
  // ImmunizeAutoplay 1 still runs after the earlier failures: it writes the all-drives off policy
  // for the current user and tells the desktop never to autorun.
  EXPECT_TRUE(outcomes[2].applied);
  EXPECT_EQ(ReadSetting(env.program_folder, kUserChoice), 3) << "the default stays";
  EXPECT_EQ(env.Dword(RegRoot::kCurrentUser,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                      kNoDriveTypeAutoRun),
            kAutoRunOffAllDrives);
  EXPECT_EQ(env.desktop.calls, std::vector<bool>{true});
}

}  // namespace
}  // namespace tvx
