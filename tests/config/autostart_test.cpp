/*
 * Tests switching start-with-the-system on and off for the program. SetAutoStart writes or deletes
 * two things: a Run value in the local-machine hive and an XDG desktop entry. IsAutoStartEnabled
 * reads the Run value back. AutostartEnv maps drive C to a temp folder and points XDG_CONFIG_HOME
 * at a temp folder for its lifetime, so the real user's autostart is never touched. Entries naming
 * another copy are left alone, and a missing Run key makes switching on fail with nothing written.
 */
#include "config/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "config/config_env.h"
#include "platform/fd.h"
#include "platform/registry.h"
#include "platform/xdg_autostart.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ScopedEnv;
using testing::TestMachine;

// Members are initialised in declaration order, so test_machine must stay declared before program
// and xdg, whose initialisers use its temp folder.
struct AutostartEnv {
  AutostartEnv()
      : program(test_machine.temp().MakeDir("drives/C/Dir") + "/tornavex"),
        xdg("XDG_CONFIG_HOME", test_machine.temp() / "xdg") {}

  Registry& registry() { return test_machine.machine().registry(); }
  // Gives nullopt when the value is absent, so a test can tell a removed entry from an empty one.
  std::optional<std::string> RunData() {
    auto value = registry().GetValue(RegRoot::kLocalMachine, kRunKey, "tornavex");
    return value ? std::optional<std::string>(value->AsText()) : std::nullopt;
  }
  void SetRunData(const std::string& data) {
    ASSERT_TRUE(registry().SetValue(RegRoot::kLocalMachine, kRunKey,
                                    RegValue::MakeString("tornavex", data)));
  }
  // The entry lies under the XDG_CONFIG_HOME override held by xdg.
  std::string Entry() { return test_machine.temp() / "xdg/autostart/tornavex.desktop"; }

  TestMachine test_machine;
  std::string program;
  ScopedEnv xdg;
};

TEST(AutoStart, OnWritesTheRunValueAndTheDesktopEntryOffRemovesBoth) {
  AutostartEnv env;
  Machine& machine = env.test_machine.machine();
  EXPECT_FALSE(IsAutoStartEnabled(machine, env.program));

  SetAutoStart(machine, env.program, true);
  // The native program path under drives/C/Dir is stored in drive-letter form with backslashes,
  // followed by the -Hide argument.
  EXPECT_EQ(env.RunData(), "C:\\Dir\\tornavex -Hide");
  EXPECT_TRUE(IsAutoStartEnabled(machine, env.program));
  std::optional<std::string> entry = ReadFileContent(env.Entry());
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("Exec=\"" + env.program + "\" \"-Hide\"\n"), std::string::npos) << *entry;

  // Letter case of the data does not matter.
  env.SetRunData("c:\\dir\\TORNAVEX -Hide");
  EXPECT_TRUE(IsAutoStartEnabled(machine, env.program));

  SetAutoStart(machine, env.program, false);
  EXPECT_FALSE(env.RunData());
  EXPECT_FALSE(std::filesystem::exists(env.Entry()));
}

TEST(AutoStart, AnotherCopysEntryIsNeitherOursNorTouched) {
  AutostartEnv env;
  Machine& machine = env.test_machine.machine();
  env.SetRunData("C:\\Other\\tornavex -Hide");
  WriteXdgAutostartEntry("/elsewhere/tornavex", {"-Hide"});
  // Neither the foreign Run data nor the foreign desktop entry counts as ours, so switching off
  // must keep both.
  EXPECT_FALSE(IsAutoStartEnabled(machine, env.program));
  SetAutoStart(machine, env.program, false);
  EXPECT_EQ(env.RunData(), "C:\\Other\\tornavex -Hide");
  EXPECT_TRUE(std::filesystem::exists(env.Entry()));
}

TEST(AutoStart, WithoutTheRunKeyOnFailsAndWritesNothing) {
  AutostartEnv env;
  Machine& machine = env.test_machine.machine();
  ASSERT_TRUE(env.registry().DeleteKey(RegRoot::kLocalMachine, kRunKey));
  try {
    SetAutoStart(machine, env.program, true);
    FAIL() << "switching on without the Run key succeeded";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Failed to set data for 'tornavex'");
  }
  // Switching on must not create the missing key as a side effect, and it fails before any desktop
  // entry is written.
  EXPECT_FALSE(env.registry().KeyExists(RegRoot::kLocalMachine, kRunKey)) << "never created";
  EXPECT_FALSE(std::filesystem::exists(env.Entry()));
  SetAutoStart(machine, env.program, false);  // nothing to do, no error
}

TEST(XdgAutostartEntry, QuotesTheProgramSoTheDesktopStartsExactlyIt) {
  struct Case {
    std::string program;
    std::string exec;
  };
  // In the raw expected strings, % is doubled. Each $, " and ` gets two backslashes in front. The
  // single backslash of a\\b (C++-escaped) comes out as four.
  const Case cases[] = {
      {"/opt/tvx/tornavex", R"(Exec="/opt/tvx/tornavex" "-Hide")"},
      {"/home/a b/tornavex", R"(Exec="/home/a b/tornavex" "-Hide")"},
      {"/x/100%/t", R"(Exec="/x/100%%/t" "-Hide")"},
      {"/x/$HOME\"`/t", R"(Exec="/x/\\$HOME\\"\\`/t" "-Hide")"},
      {"/x/a\\b/t", R"(Exec="/x/a\\\\b/t" "-Hide")"},
  };
  for (const Case& c : cases) {
    std::string entry = XdgAutostartEntry(c.program, {"-Hide"});
    EXPECT_NE(entry.find(c.exec + "\n"), std::string::npos) << c.program << "\n" << entry;
  }
}

}  // namespace
}  // namespace tvx
