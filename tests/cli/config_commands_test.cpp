/*
 * Runs the configuration commands (msg, lang, password, settings and tip) in process through
 * RunTvx, on a machine whose host file sets the system language. Run points std::cin at the given
 * input for the length of one call and returns the exit status with both captured streams.
 * StoredPassword reads the password value straight from the machine's registry, so tests can see
 * what was stored without asking the program. Within one test, state carries from call to call
 * through the program folder, the registry and the scripted user's queued answers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "config/password.h"
#include "platform/registry.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;

// Exit status and captured output of one in-process run.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// A machine whose system language is Simplified Chinese, a program folder with the shipped
// language files, and a scripted user.
class ConfigCommandsTest : public ::testing::Test {
 protected:
  // The second argument is the host file text; its LanguageId is the system language that message
  // lookups follow until lang picks another.
  ConfigCommandsTest()
      : test_machine_({{'C', DRIVE_FIXED}}, "[System]\nLanguageId=0x0804\n"),
        program_folder_(test_machine_.temp().MakeDir("prog") + "/") {
    test_machine_.SetHostEnvironment();
    // Only these two language files are copied, so lang has to refuse any other name, such as
    // KLINGON below.
    std::filesystem::create_directories(program_folder_ + "Lang");
    for (const char* name : {"CHINESE_SIMPLIFIED.ini", "ENGLISH.ini"}) {
      std::filesystem::copy_file(std::string(TVX_SOURCE_DIR) + "/resources/lang/" + name,
                                 program_folder_ + "Lang/" + name);
    }
  }

  Result Run(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    // The buffer of std::cin is swapped so that --stdin commands read the test's input; saved puts
    // the real buffer back after the call.
    std::streambuf* saved = std::cin.rdbuf(in.rdbuf());
    std::ostringstream out;
    std::ostringstream err;
    CommandEnv env(out, err, false);
    env.set_program_folder(program_folder_);
    env.set_ui(&ui_);
    int status = RunTvx(env, std::move(args));
    std::cin.rdbuf(saved);
    // Reading the input can set eof or fail on std::cin; clearing them keeps later runs from
    // seeing a stream that has already failed.
    std::cin.clear();
    return {status, out.str(), err.str()};
  }

  std::string StoredPassword() {
    auto value = test_machine_.machine().registry().GetValue(RegRoot::kLocalMachine, kPasswordKey,
                                                             kPasswordValue);
    // An absent value reads as empty, the same as a cleared password.
    return value ? value->AsText() : "";
  }

  TestMachine test_machine_;
  std::string program_folder_;
  ScriptedUi ui_;
};

TEST_F(ConfigCommandsTest, MessagesFollowTheSystemLanguageUntilAnotherIsChosen) {
  Result chinese = Run({"msg", "7", "76"});
  EXPECT_EQ(chinese.status, 0) << chinese.err;
  // The first msg call also creates Lang/Lang.ini, which is checked next.
  EXPECT_EQ(chinese.out, "7\tTornavex\n76\t已删除： \n");
  EXPECT_TRUE(std::filesystem::exists(program_folder_ + "Lang/Lang.ini"));

  Result lang = Run({"lang", "ENGLISH"});
  EXPECT_EQ(lang.status, 0) << lang.err;
  // lang prints the name, the file's path and whether that file is present.
  EXPECT_EQ(lang.out, "ENGLISH\t" + program_folder_ + "Lang/ENGLISH.ini\tpresent\n");
  EXPECT_EQ(Run({"msg", "7", "76"}).out, "7\tTornavex\n76\tDeleted: \n");
  // The message's newline is printed escaped as \x0a, which keeps each message on one output line.
  EXPECT_EQ(Run({"msg", "19"}).out,
            "19\tOnce the tray icon is hidden, the main window can only be opened by starting "
            "the program again.\\x0aHide the tray icon?\n");
  // An unknown message number is not an error; its text is empty.
  EXPECT_EQ(Run({"msg", "999", "--json"}).out, "{\"number\":\"999\",\"text\":\"\"}\n");

  for (std::vector<std::string> bad : {std::vector<std::string>{"msg"},
                                       {"msg", "7x"},
                                       {"msg", "-1"},
                                       {"lang", "../../etc/passwd"},
                                       {"lang", "KLINGON"},
                                       {"lang", "a", "b"}}) {
    EXPECT_EQ(Run(bad).status, 2) << bad.back();
  }
  // After the refused lang calls, the choice made earlier still stands.
  EXPECT_EQ(Run({"lang"}).out, "ENGLISH\t" + program_folder_ + "Lang/ENGLISH.ini\tpresent\n");
}

TEST_F(ConfigCommandsTest, PasswordThroughTheUserInterface) {
  // With no password stored, check passes without showing a password box.
  EXPECT_EQ(Run({"password", "check"}).status, 0);
  EXPECT_EQ(ui_.Count("password"), 0);

  // Answers are taken from the front, one per box shown: the new password, then a confirmation
  // that differs only in case and is accepted.
  ui_.password_answers = {std::string("Secret"), std::string("SECRET")};
  EXPECT_EQ(Run({"password", "set"}).status, 0);
  EXPECT_NE(StoredPassword(), "");
  // Neither spelling of the password appears in the stored value.
  EXPECT_EQ(StoredPassword().find("ecret"), std::string::npos);
  EXPECT_EQ(StoredPassword().find("ECRET"), std::string::npos);

  ui_.shown.clear();
  ui_.password_answers = {std::string("wrong")};
  // The text shown on a wrong password comes from the language file in use.
  EXPECT_EQ(Run({"password", "check"}).status, 1);
  ASSERT_EQ(ui_.Count("message"), 1);
  EXPECT_EQ(ui_.shown.back().text, "密码错误，操作已取消。");
  ui_.password_answers = {std::string("secret")};
  EXPECT_EQ(Run({"password", "check"}).status, 0);
  // With no answer left in the queue the box counts as cancelled, so check fails.
  EXPECT_EQ(Run({"password", "check"}).status, 1);  // the box cancelled

  // Changing needs the current password; a mismatched confirmation stores nothing.
  std::string stored = StoredPassword();
  // The current password first, then a new one and a confirmation that does not match: status 1,
  // and the stored value is unchanged.
  ui_.password_answers = {std::string("secret"), std::string("New"), std::string("Newer")};
  EXPECT_EQ(Run({"password", "set"}).status, 1);
  EXPECT_EQ(StoredPassword(), stored);
  ui_.password_answers = {std::string("secret")};
  EXPECT_EQ(Run({"password", "clear"}).status, 0);
  EXPECT_EQ(StoredPassword(), "");
}

TEST_F(ConfigCommandsTest, PasswordFromStandardInput) {
  // With --stdin no confirmation line is read: set takes the current password first when one is
  // stored, then the new one, and check ignores case and a trailing \r\n.
  EXPECT_EQ(Run({"password", "set", "--stdin"}, "Secret\n").status, 0);
  EXPECT_EQ(Run({"password", "check", "--stdin"}, "sEcReT\r\n").status, 0);
  EXPECT_EQ(Run({"password", "check", "--stdin"}, "wrong\n").status, 1);
  // Empty input is a failed check with status 1, not an error.
  EXPECT_EQ(Run({"password", "check", "--stdin"}, "").status, 1);
  EXPECT_EQ(Run({"password", "set", "--stdin"}, "wrong\nOther\n").status, 1);
  EXPECT_EQ(Run({"password", "set", "--stdin"}, "secret\nOther\n").status, 0);
  EXPECT_EQ(Run({"password", "check", "--stdin"}, "other\n").status, 0);
  // An empty new password is refused with status 2.
  EXPECT_EQ(Run({"password", "set", "--stdin"}, "other\n\n").status, 2);
  EXPECT_EQ(Run({"password", "clear", "--stdin"}, "OTHER\n").status, 0);
  // After clear, check passes even with empty input.
  EXPECT_EQ(Run({"password", "check", "--stdin"}, "").status, 0);
  EXPECT_EQ(Run({"password", "reset"}).status, 2);
  EXPECT_TRUE(ui_.password_answers.empty());
}

TEST_F(ConfigCommandsTest, SettingsAndTips) {
  Result all = Run({"settings"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("UserChoice\tint\t3\t3\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("NeedShowSelDiag\tbool\t1\t1\n"), std::string::npos) << all.out;

  // Names match without regard to case and values may be hex, so "0x2" stores 2.
  EXPECT_EQ(Run({"settings", "userchoice", "0x2"}).out, "UserChoice\tint\t3\t2\n");
  EXPECT_EQ(Run({"settings", "HideIcon", "on"}).out, "HideIcon\tbool\t0\t1\n");
  EXPECT_EQ(Run({"settings", "HideIcon", "0"}).out, "HideIcon\tbool\t0\t0\n");
  // A word, a bare 0x, bad hex digits, a value too large and an empty string are all refused.
  for (const char* bad : {"two", "0x", "0xZZ", "99999999999", ""}) {
    EXPECT_EQ(Run({"settings", "UserChoice", bad}).status, 2) << bad;
  }
  EXPECT_EQ(Run({"settings", "NoSuchKey"}).status, 2);
  EXPECT_EQ(Run({"settings", "UserChoice"}).out, "UserChoice\tint\t3\t2\n");

  EXPECT_EQ(Run({"tip", "UnLockFlash"}).out, "UnLockFlash\ton\n");
  EXPECT_EQ(Run({"tip", "UnLockFlash", "off"}).out, "UnLockFlash\toff\n");
  // The tip name is echoed as typed but reads the same setting.
  EXPECT_EQ(Run({"tip", "unlockflash"}).out, "unlockflash\toff\n");
  EXPECT_EQ(Run({"tip", "UnLockFlash", "maybe"}).status, 2);
  // A name containing '=' is refused.
  EXPECT_EQ(Run({"tip", "a=b", "on"}).status, 2);
}

}  // namespace
}  // namespace tvx
