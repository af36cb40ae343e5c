/*
 * Runs the `reg` subcommand end to end and checks its output, exit codes and stored results. Exit
 * code 0 means done, 1 means missing or declined, and 2 means bad input or refused. Each test gets
 * a host file naming a fixed C drive and two registry store files in the test's folder, and
 * TORNAVEX_HOST points at that host file. Every Tvx call runs one command with captured stdout and
 * stderr and a scripted UI that is shared across calls. The export test calls UseStores again to
 * switch to empty stores, then opens the stores directly through Registry to compare values.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/registry.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

// Exit status of one run, with all it wrote to stdout and stderr.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

constexpr RegRoot kLM = RegRoot::kLocalMachine;

class RegCommandTest : public ::testing::Test {
 protected:
  // A machine whose registry stores are `name`-m.db and `name`-u.db in the test's folder.
  void UseStores(const std::string& name) {
    machine_db_ = dir_ / (name + "-m.db");
    user_db_ = dir_ / (name + "-u.db");
    std::string host = dir_.WriteFile(name + ".host", "[Drives]\nC=fixed," + dir_.MakeDir("c") +
                                                          "\n[Registry]\nMachine=" + machine_db_ +
                                                          "\nUser=" + user_db_ + "\n");
    // The overwrite flag of 1 lets a later UseStores call replace the host that SetUp chose.
    setenv("TORNAVEX_HOST", host.c_str(), 1);
  }
  void SetUp() override { UseStores("a"); }
  // Unset so later tests in the process do not see this test's host file.
  void TearDown() override { unsetenv("TORNAVEX_HOST"); }

  // Each call gets fresh streams, but ui_ is shared, so prompts pile up in ui_.shown and queued
  // answers are used up across calls.
  Outcome Tvx(std::vector<std::string> args) {
    std::ostringstream out, err;
    CommandEnv env(out, err, false);
    env.set_ui(&ui_);
    int status = RunTvx(env, std::move(args));
    return {status, out.str(), err.str()};
  }

  testing::TempDir dir_;
  std::string machine_db_;
  std::string user_db_;
  // Records every prompt in `shown` and answers from `message_answers`; when nothing is queued the
  // answer is No.
  ScriptedUi ui_;
};

constexpr char kDone[] = "The operation completed successfully.\n";
constexpr char kNotFound[] = "tvx: no such registry key or value\n";

TEST_F(RegCommandTest, AddQueryAndDeleteSpeakLikeReg) {
  struct Case {
    std::vector<std::string> add;
    const char* line;  // what query prints for the value
  };
  // The expected lines show the normalising. Type names are matched without case ("reg_dword"). A
  // DWORD given in hex or decimal prints as lowercase hex, e.g. 4294967295 as 0xffffffff. Binary
  // prints as uppercase hex. /s sets the separator of a multi-string, which then prints with \0.
  const Case cases[] = {
      {{"/v", "Text", "/d", "C:\\a b.exe"}, "    Text    REG_SZ    C:\\a b.exe\n"},
      {{"/ve", "/d", "dflt"}, "    (Default)    REG_SZ    dflt\n"},
      {{"/v", "Hex", "/t", "REG_DWORD", "/d", "0x1F"}, "    Hex    REG_DWORD    0x1f\n"},
      {{"/v", "Dec", "/t", "reg_dword", "/d", "4294967295"},
       "    Dec    REG_DWORD    0xffffffff\n"},
      {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
       "    Multi    REG_MULTI_SZ    a\\0b\n"},
      {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y"},
       "    Sep    REG_MULTI_SZ    x\\0y\n"},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff1A"}, "    Bin    REG_BINARY    00FF1A\n"},
      {{"/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%windir%"},
       "    Exp    REG_EXPAND_SZ    %windir%\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"reg", "add", "HKLM\\Software\\Tool"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    Outcome added = Tvx(args);
    EXPECT_EQ(added.status, 0) << c.line << added.err;
    EXPECT_EQ(added.out, kDone);
    // "/ve" names the default value, so the name is empty; otherwise it is the word after "/v".
    std::string name = c.add[0] == "/ve" ? "" : c.add[1];
    // The key is queried in lower case, while the expected header spells the root in full and
    // keeps "Tool" as it was added.
    std::vector<std::string> query = {"reg", "query", "hkey_local_machine\\software\\tool"};
    if (name.empty()) {
      query.push_back("/ve");
    } else {
      query.insert(query.end(), {"/v", name});
    }
    EXPECT_EQ(Tvx(query).out, std::string("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tool\n") + c.line);
  }
  ASSERT_EQ(Tvx({"reg", "add", "HKLM\\Software\\Tool\\Sub"}).status, 0);
  Outcome listed = Tvx({"reg", "query", "HKLM\\Software\\Tool"});
  // Text was added before the default value, so it is listed first; the subkey follows after a
  // blank line.
  EXPECT_NE(listed.out.find("    Text    REG_SZ    C:\\a b.exe\n    (Default)"), std::string::npos);
  EXPECT_NE(listed.out.find("\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tool\\Sub\n"), std::string::npos);

  // Bad data is an error and writes nothing.
  for (std::vector<std::string> bad : {std::vector<std::string>{"/t", "REG_DWORD", "/d", "12AB"},
                                       {"/t", "REG_DWORD", "/d", "4294967296"},
                                       {"/t", "REG_BINARY", "/d", "abc"},
                                       {"/t", "REG_QWORD", "/d", "1"}}) {
    // Each bad case must fail with 2. "12AB" is neither decimal nor 0x-prefixed, 4294967296 is
    // 2^32 and too big for 32 bits, "abc" has an odd number of hex digits, and REG_QWORD is not
    // accepted.
    std::vector<std::string> args = {"reg", "add", "HKLM\\Software\\Bad", "/v", "x"};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(Tvx(args).status, 2) << bad[3];
  }
  // Status 1 shows that none of the failed adds created the key.
  EXPECT_EQ(Tvx({"reg", "query", "HKLM\\Software\\Bad"}).status, 1);

  // Missing things: exit 1 and reg's message on stderr.
  for (std::vector<std::string> missing :
       {std::vector<std::string>{"reg", "query", "HKLM\\Software\\Nothing"},
        {"reg", "query", "HKLM\\Software\\Tool", "/v", "nothing"},
        {"reg", "delete", "HKCU\\Software\\Nothing", "/f"}}) {
    Outcome outcome = Tvx(missing);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kNotFound);
  }
  // An unknown root is a usage error (2), not a missing key (1).
  EXPECT_EQ(Tvx({"reg", "query", "HKXX\\Software"}).status, 2);
}

TEST_F(RegCommandTest, DeleteAsksFirstAndNeverTakesARootOrAKeyBelowOne) {
  ASSERT_EQ(Tvx({"reg", "add", "HKCU\\Software\\Doomed\\Child", "/v", "v", "/d", "1"}).status, 0);

  // No one to ask: the answer is No.
  Outcome kept = Tvx({"reg", "delete", "HKCU\\Software\\Doomed"});
  // No /f and no queued answer, so the single prompt is answered No and nothing is deleted.
  EXPECT_EQ(kept.status, 1);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].text, "Delete the registry key HKCU\\Software\\Doomed (Yes/No)?");
  EXPECT_EQ(Tvx({"reg", "query", "HKCU\\Software\\Doomed\\Child", "/v", "v"}).status, 0);

  // The queued Yes answers the next prompt. Deleting "V" removes "v", so value names match without
  // case.
  ui_.message_answers.push_back(MsgResult::kYes);
  EXPECT_EQ(Tvx({"reg", "delete", "HKCU\\Software\\Doomed\\Child", "/v", "V"}).out, kDone);
  EXPECT_EQ(Tvx({"reg", "query", "HKCU\\Software\\Doomed\\Child", "/v", "v"}).status, 1);
  EXPECT_EQ(Tvx({"reg", "delete", "HKCU\\Software\\Doomed", "/f"}).out, kDone);
  EXPECT_EQ(Tvx({"reg", "query", "HKCU\\Software\\Doomed"}).status, 1);

  // The refused deletes below must end with 2 and a "tvx: " message before any prompt, so the
  // prompt count must not grow. This covers a root, a key directly under a root with or without a
  // trailing backslash, and HKLM\Software even without /f.
  size_t asked = ui_.shown.size();
  for (const char* key : {"HKCU\\Software", "HKLM", "HKLM\\SYSTEM\\"}) {
    Outcome refused = Tvx({"reg", "delete", key, "/f"});
    EXPECT_EQ(refused.status, 2) << key;
    EXPECT_EQ(refused.err.rfind("tvx: ", 0), 0u);
  }
  EXPECT_EQ(Tvx({"reg", "delete", "HKLM\\Software"}).status, 2);
  EXPECT_EQ(ui_.shown.size(), asked);
  // The Run key under HKCU\Software still answers, so the refused delete left that tree whole.
  EXPECT_EQ(Tvx({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}).status,
            0);
}

TEST_F(RegCommandTest, ExportThenImportIntoAnEmptyStoreRoundTripsEveryType) {
  // The binary data is 400 'f' digits plus "00", which is 201 bytes.
  const std::vector<std::vector<std::string>> adds = {
      {"/ve", "/d", "default \"quoted\" C:\\dir\\"},
      {"/v", "sz", "/t", "REG_SZ", "/d", "\xe4\xb8\xad\xe6\x96\x87"},
      {"/v", "exp", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\system32"},
      {"/v", "dw", "/t", "REG_DWORD", "/d", "305419896"},
      {"/v", "multi", "/t", "REG_MULTI_SZ", "/d", "one\\0two\\0three"},
      {"/v", "bin", "/t", "REG_BINARY", "/d", std::string(400, 'f') + "00"},
  };
  for (const auto& add : adds) {
    std::vector<std::string> args = {"reg", "add", "HKLM\\Software\\Trip\\Inner"};
    args.insert(args.end(), add.begin(), add.end());
    ASSERT_EQ(Tvx(args).status, 0) << add[1];
  }
  ASSERT_EQ(Tvx({"reg", "add", "HKLM\\Software\\Trip", "/v", "top", "/t", "REG_DWORD"}).status, 0);
  std::string file = dir_ / "trip.reg";
  ASSERT_EQ(Tvx({"reg", "export", "HKLM\\Software\\Trip", file}).out, kDone);
  // An existing file is replaced only after a Yes (or with /y).
  EXPECT_EQ(Tvx({"reg", "export", "HKLM\\Software\\Trip", file}).status, 1);
  EXPECT_EQ(Tvx({"reg", "export", "HKLM\\Software\\Trip", file, "/y"}).status, 0);

  std::vector<RegValue> inner;
  {
    // The block ends this Registry before UseStores points the commands at other stores.
    Registry original(machine_db_, user_db_);
    inner = original.Values(kLM, "Software\\Trip\\Inner");
  }
  ASSERT_EQ(inner.size(), 6u);

  // New store names give empty stores, so the query must find nothing before the import.
  UseStores("b");
  EXPECT_EQ(Tvx({"reg", "query", "HKLM\\Software\\Trip"}).status, 1);
  Outcome imported = Tvx({"reg", "import", file});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  Registry copy(machine_db_, user_db_);
  EXPECT_EQ(copy.Values(kLM, "Software\\Trip\\Inner"), inner);
  EXPECT_EQ(copy.GetValue(kLM, "Software\\Trip", "top")->AsDword(), 0u);

  // Broken lines are reported on stderr; what can be imported is.
  std::string broken = dir_.WriteFile(
      "broken.reg",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Trip]\n\"a\"=dword:zz\n\"b\"=\"ok\"\n");
  Outcome partial = Tvx({"reg", "import", broken});
  EXPECT_EQ(partial.status, 0);
  EXPECT_NE(partial.err.find("1 line of " + broken + " could not be imported (line 3)"),
            std::string::npos)
      << partial.err;
  EXPECT_EQ(copy.GetValue(kLM, "Software\\Trip", "b")->AsText(), "ok");
  // A file without a registry-export header is refused outright with 2.
  EXPECT_EQ(Tvx({"reg", "import", dir_.WriteFile("plain.txt", "hello\n")}).status, 2);
}

}  // namespace
}  // namespace tvx
