/*
 * Tests the program's key in the current-user hive. The first-run mark FirstRun=1 stays pending
 * until MarkFirstRunDone, which also writes NonFirst=None. PublishInstallInfo writes the install
 * folder and a handle to both the current-user and local-machine hives, and skips a hive that
 * cannot be written without raising.
 */
#include "config/program_registry.h"

#include <gtest/gtest.h>

#include "config_env.h"
#include "platform/registry.h"

namespace tvx {
namespace {

using testing::ConfigEnv;

TEST(ProgramRegistry, FirstRunLastsFromTheInstallerMarkUntilMarkedDone) {
  ConfigEnv env;
  Registry& registry = env.machine().registry();
  EXPECT_FALSE(IsFirstRunPending(env.machine()));
  // The key already exists, so it is the absent FirstRun value, not an absent key, that reads as
  // not pending.
  EXPECT_TRUE(registry.KeyExists(RegRoot::kCurrentUser, kProgramKey));
  ASSERT_TRUE(
      registry.SetValue(RegRoot::kCurrentUser, kProgramKey, RegValue::MakeDword("FirstRun", 1)));
  EXPECT_TRUE(IsFirstRunPending(env.machine()));
  MarkFirstRunDone(env.machine());
  EXPECT_FALSE(IsFirstRunPending(env.machine()));
  EXPECT_EQ(registry.GetValue(RegRoot::kCurrentUser, kProgramKey, "NonFirst")->AsText(), "None");
}

TEST(ProgramRegistry, PublishWritesBothHivesAndSkipsOneThatCannotBeWritten) {
  ConfigEnv env;
  std::string folder = env.test_machine.drive_root('C') + "/Tools/";
  PublishInstallInfo(env.machine(), folder, 0x1234);
  for (RegRoot root : {RegRoot::kCurrentUser, RegRoot::kLocalMachine}) {
    Registry& registry = env.machine().registry();
    EXPECT_EQ(registry.GetValue(root, kProgramKey, "MainPath")->AsText(), "C:\\Tools\\");
    EXPECT_EQ(registry.GetValue(root, kProgramKey, "Handle")->AsDword(), 0x1234u);
  }
  // A folder outside every mapped drive is given as its native path with a trailing slash.
  EXPECT_EQ(MainPathValue(env.machine(), "/opt/elsewhere"), "/opt/elsewhere/");

  // A machine store nobody can create: HKCU is still published, nothing is raised.
  HostConfig config = env.machine().config();
  // A file stands where the machine store's folder would be, so the local-machine hive cannot be
  // written.
  config.machine_store = env.test_machine.temp().WriteFile("not-a-folder", "") + "/machine.db";
  Machine machine(config);
  EXPECT_NO_THROW(PublishInstallInfo(machine, folder, 7));
  EXPECT_EQ(machine.registry().GetValue(RegRoot::kCurrentUser, kProgramKey, "Handle")->AsDword(),
            7u);
  EXPECT_FALSE(machine.registry().GetValue(RegRoot::kLocalMachine, kProgramKey, "Handle"));
}

}  // namespace
}  // namespace tvx
