/*
 * Tests the plugin report path: how a report body becomes popup text, when HandlePluginReport
 * shows it, and that the report-plugin command reaches a ControlListener over the control socket.
 * The fixture gives each test its own program folder, XDG config and runtime folders, and a
 * ScriptedUi that records what was shown.
 */
#include "guard/plugin_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/context.h"
#include "config/config_env.h"
#include "config/settings.h"
#include "platform/control_socket.h"
#include "platform/text.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ScopedEnv;
using testing::TestMachine;
using testing::TvxRun;

class PluginReportTest : public ::testing::Test {
 protected:
  PluginReportTest()
      : program_folder_(machine_.temp().MakeDir("prog") + "/"),
        xdg_config_("XDG_CONFIG_HOME", machine_.temp() / "xdg"),
        xdg_runtime_("XDG_RUNTIME_DIR", machine_.temp().MakeDir("run")),
        ctx_(machine_.machine(), ui_, program_folder_) {
    // Before any socket is made in it, the runtime folder is restricted to its owner with mode
    // 0700.
    chmod((machine_.temp() / "run").c_str(), 0700);
    ctx_.messages = {{7, "Tornavex"}};
  }

  // Builds an accepted plugin report with the given body; tests change single fields of it to make
  // refused variants.
  static ReceivedMessage Report(std::string body) {
    ReceivedMessage message;
    message.status = ReceiveStatus::kAccepted;
    message.kind = static_cast<uint16_t>(ControlKind::kPluginReport);
    message.body = std::move(body);
    return message;
  }

  TestMachine machine_;
  std::string program_folder_;
  ScopedEnv xdg_config_;
  ScopedEnv xdg_runtime_;
  ScriptedUi ui_;
  Context ctx_;
};

TEST_F(PluginReportTest, TextIsThePrefixAndTheNameUpToTheFirstZeroByte) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"abc", "截获插件  abc"},
      {"", "截获插件  "},
      {std::string("abc\0def", 7), "截获插件  abc"},
      {std::string("\0abc", 4), "截获插件  "},
      {EncodeGbk("网页插件"), "截获插件  网页插件"},  // 8-bit text of the Chinese code page
  };
  // The text is a fixed prefix and two spaces, then the body cut at its first zero byte. GBK bytes
  // come back as the same characters, so the body is read in that code page.
  for (const Case& c : cases) EXPECT_EQ(PluginReportText(c.body), c.text) << c.body;
}

TEST_F(PluginReportTest, PopUpShowsOnlyAcceptedReportsWhileBlockingIsOn) {
  EXPECT_FALSE(PluginBlockingOn(ctx_));  // off by default
  EXPECT_FALSE(HandlePluginReport(ctx_, Report("abc")));

  // Turning kBlockPlugInstall on enables popups. Each refused variant differs from an accepted
  // report in one field: another user, an oversized body, or another message kind.
  WriteSetting(program_folder_, kBlockPlugInstall, 1);
  ReceivedMessage other_user = Report("abc");
  other_user.status = ReceiveStatus::kOtherUser;
  ReceivedMessage too_large = Report("");
  too_large.status = ReceiveStatus::kTooLarge;
  ReceivedMessage end_request = Report("abc");
  end_request.kind = static_cast<uint16_t>(ControlKind::kEndRequest);
  for (const ReceivedMessage& refused : {other_user, too_large, end_request}) {
    EXPECT_FALSE(HandlePluginReport(ctx_, refused));
  }
  EXPECT_TRUE(ui_.shown.empty());

  EXPECT_TRUE(HandlePluginReport(ctx_, Report("abc")));
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].kind, "popup");
  EXPECT_EQ(ui_.shown[0].caption, "Tornavex");
  EXPECT_EQ(ui_.shown[0].text, "截获插件  abc");
}

TEST_F(PluginReportTest, ReportPluginCommandReachesTheListener) {
  // With no listener, the command exits with 2 and prints a "tvx: " error saying that it is not
  // running.
  TvxRun run = machine_.RunTvx({"report-plugin", "abc"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("tvx: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("not running"), std::string::npos) << run.err;

  ControlListener listener(ControlSocketPath(machine_.machine()));
  run = machine_.RunTvx({"report-plugin", "abc"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::optional<ReceivedMessage> message = listener.Receive(2000);
  ASSERT_TRUE(message.has_value());
  WriteSetting(program_folder_, kBlockPlugInstall, 1);
  // A message received over the socket is handled like a locally built one once blocking is on.
  EXPECT_TRUE(HandlePluginReport(ctx_, *message));
  EXPECT_EQ(ui_.shown.at(0).text, "截获插件  abc");

  // A missing plugin name gives status 2.
  EXPECT_EQ(machine_.RunTvx({"report-plugin"}).status, 2);
}

}  // namespace
}  // namespace tvx
