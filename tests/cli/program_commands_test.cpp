// `tvx quit`, `tvx autostart` and `tvx presets`: the desktop program's faces on the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "config/config_env.h"
#include "platform/control_socket.h"
#include "platform/registry.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ScopedEnv;
using testing::TestMachine;
using testing::TvxRun;

// Without a listener quit fails with status 2 and says nothing is running; with one, it sends an
// end request and exits 0.
TEST(QuitCommand, SendsTheEndRequestOrSaysNothingRuns) {
  TestMachine m;
  // Points XDG_RUNTIME_DIR at an empty temp folder for the length of the test.
  ScopedEnv runtime("XDG_RUNTIME_DIR", m.temp().MakeDir("run"));
  TvxRun run = m.RunTvx({"quit"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("not running"), std::string::npos) << run.err;

  ControlListener listener(ControlSocketPath(m.machine()));
  // quit runs on another thread because Receive blocks the test until a message arrives or its
  // wait ends; the listener has to exist before quit starts.
  auto quit = std::async(std::launch::async, [&] { return m.RunTvx({"quit"}); });
  std::optional<ReceivedMessage> message = listener.Receive(10000);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->status, ReceiveStatus::kAccepted);
  EXPECT_EQ(message->kind, static_cast<uint16_t>(ControlKind::kEndRequest));
  EXPECT_EQ(quit.get().status, 0);
}

// The switch is the file tornavex.desktop below XDG_CONFIG_HOME/autostart, written by on and
// removed by off; any other word is a usage error.
TEST(AutostartCommand, SwitchesAndReports) {
  TestMachine m;
  ScopedEnv config("XDG_CONFIG_HOME", m.temp() / "xdg");
  EXPECT_EQ(m.RunTvx({"autostart"}).out, "off\n");
  TvxRun on = m.RunTvx({"autostart", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "on\n");
  EXPECT_TRUE(std::filesystem::exists(m.temp() / "xdg/autostart/tornavex.desktop"));
  EXPECT_EQ(m.RunTvx({"autostart", "off"}).out, "off\n");
  EXPECT_FALSE(std::filesystem::exists(m.temp() / "xdg/autostart/tornavex.desktop"));
  EXPECT_EQ(m.RunTvx({"autostart", "maybe"}).status, 2);
}

// A string where a DWORD is needed is reported as failed while the valid value is still applied,
// so the run exits 1; a second run prints nothing.
TEST(PresetsCommand, PrintsWhatWasAppliedAndWhatFailed) {
  TestMachine m;
  ScopedEnv config("XDG_CONFIG_HOME", m.temp() / "xdg");
  Registry& registry = m.machine().registry();
  auto key = registry.OpenKey(RegRoot::kLocalMachine, "Software\\PreInstallation", true);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetValue(RegValue::MakeDword("ImmunizeAutoplay", 0)));
  ASSERT_TRUE(key->SetValue(RegValue::MakeString("HideIcon", "1")));
  TvxRun run = m.RunTvx({"presets"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "HideIcon\tfailed\tnot a REG_DWORD value\nImmunizeAutoplay\tapplied\n");
  EXPECT_EQ(m.RunTvx({"presets"}).out, "") << "the presets act once";
}

}  // namespace
}  // namespace tvx
