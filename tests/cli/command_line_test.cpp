/*
 * Runs the tvx command line end to end, through a fixture that starts it against a fresh program
 * folder and a scripted user interface, and checks exit status, stdout and stderr. Usage and input
 * errors exit with 2 and print on stderr, most starting with "tvx: ". Refused values must leave
 * the settings file untouched, and --version prints a program line, a definitions line and an
 * engine line. DisplayText escapes bytes that are not printable valid UTF-8, so that JSON rows
 * built from it still parse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TestMachine;
using testing::TvxRun;

// Every test gets a machine with a fixed C: and a removable E:, and a program folder under that
// machine's temp directory.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.SetHostEnvironment();
    program_ = machine_.temp().MakeDir("program") + "/";
  }
  // All calls share ui_ and program_, so a setting stored by one call is seen by the next; the
  // checks after the loop in InvalidValuesAreRefusedAndNothingIsStored depend on this.
  TvxRun Tvx(std::vector<std::string> args) {
    return testing::RunTvxWith(program_, ui_, std::move(args));
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
  ScriptedUi ui_;
  std::string program_;
};

TEST_F(CommandLineTest, BareTvxAndMisspeltVerbsAnswerOnStderr) {
  TvxRun run = Tvx({});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 only finds a match at the start, so this checks that err begins with the
  // usage line rather than merely containing it.
  EXPECT_EQ(run.err.rfind("usage: tvx COMMAND", 0), 0u) << run.err;

  // "scna" is one swap away from "scan", so a suggestion is expected; "frobnicate" below is close
  // to no verb and gets none.
  run = Tvx({"scna", "E:"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("did you mean 'scan'?"), std::string::npos) << run.err;
  run = Tvx({"clean-drvie"});
  EXPECT_NE(run.err.find("did you mean 'clean-drive'?"), std::string::npos) << run.err;
  // Nothing near: no guess.
  run = Tvx({"frobnicate"});
  EXPECT_EQ(run.err.find("did you mean"), std::string::npos) << run.err;

  // `tvx help` itself is asked for: it goes to stdout with status 0.
  run = Tvx({"help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: tvx COMMAND", 0), 0u);
}

// Q is not one of the machine's drives; each verb takes it in its own form (bare letter, letter
// and colon, root, file path, --drive option) and must report it with the same line and status 2.
TEST_F(CommandLineTest, EveryVerbNamesAMissingDriveAlike) {
  const std::vector<std::vector<std::string>> calls = {
      {"clean-drive", "Q"}, {"autorun", "Q:"},         {"eject", "Q:"},
      {"recover", "Q:"},    {"walk", "Q:\\"},          {"unimmunize", "--drive", "Q:"},
      {"scan", "Q:"},       {"filecode", "Q:\\x.exe"},
  };
  for (const std::vector<std::string>& call : calls) {
    TvxRun run = Tvx(call);
    EXPECT_EQ(run.status, 2) << call[0];
    EXPECT_EQ(run.err, "tvx: no drive Q:\n") << call[0];
  }
}

TEST_F(CommandLineTest, InvalidValuesAreRefusedAndNothingIsStored) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The cases run in order against one program folder; the status 2 cases must print an error
  // starting with "tvx: ", and the valid ones at the end set UserChoice to 2, which is read back
  // below.
  const Case cases[] = {
      {{"settings", "UserChoice", "9"}, 2},
      {{"settings", "UserChoice", "0"}, 2},
      {{"settings", "NeedShowSelDiag", "2"}, 2},
      {{"settings", "HideIcon", "-1"}, 2},
      {{"tip", "9999", "off"}, 2},
      {{"repair", "bogusitem"}, 2},
      {{"repair", "regdeletevalue,HKCU\\Software\\X,Y$bogus"}, 2},
      {{"filecode", "/nonexistent"}, 2},
      {{"settings", "UserChoice", "2"}, 0},
      {{"settings", "HideIcon", "on"}, 0},
      {{"tip", "UnLockFlash", "off"}, 0},
  };
  for (const Case& c : cases) {
    TvxRun run = Tvx(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << ": " << run.err;
    if (c.status == 2) {
      EXPECT_EQ(run.err.rfind("tvx: ", 0), 0u) << run.err;
    }
  }
  // Only the valid values were stored.
  EXPECT_EQ(Tvx({"settings", "UserChoice"}).out, "UserChoice\tint\t3\t2\n");
  EXPECT_EQ(Tvx({"settings", "NeedShowSelDiag"}).out, "NeedShowSelDiag\tbool\t1\t1\n");
  // The refused tip number must not have reached the settings file.
  EXPECT_EQ(machine_.temp().ReadFile("program/UserSettings.ini").find("9999"), std::string::npos);
}

TEST_F(CommandLineTest, VersionNamesProgramDefinitionsAndEngine) {
  // Without built data files CopyProgramData would have nothing to copy, so the test is skipped.
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  testing::CopyProgramData(program_);
  TvxRun run = Tvx({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string program, definitions, engine;
  std::getline(lines, program);
  std::getline(lines, definitions);
  std::getline(lines, engine);
  EXPECT_EQ(program.rfind("tvx ", 0), 0u) << run.out;
  EXPECT_EQ(definitions.rfind("definitions ", 0), 0u) << run.out;
  // The definitions line must carry a value, not the word unknown.
  EXPECT_NE(definitions, "definitions unknown") << run.out;
  EXPECT_EQ(engine.rfind("engine 1.", 0), 0u) << run.out;

  // Without its data files the installation is broken, and says so.
  TestMachine bare;
  bare.SetHostEnvironment();
  const std::string empty = bare.temp().MakeDir("empty") + "/";
  run = testing::RunTvxWith(empty, ui_, {"--version"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("engine unknown"), std::string::npos) << run.out;
}

TEST(DisplayTextTest, EscapesWhatIsNoTextAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"E:\\Photos\\Holiday.exe", "E:\\Photos\\Holiday.exe"},
      {"\xE7\x85\xA7\xE7\x89\x87.exe", "\xE7\x85\xA7\xE7\x89\x87.exe"},  // CJK passes
      {"bad\xFFname", "bad\\xffname"},
      {"tab\there\nnew", "tab\\x09here\\x0anew"},
      {"del\x7F", "del\\x7f"},
      {"cut\xE7\x85", "cut\\xe7\\x85"},     // a truncated sequence
      {"\xC0\xAF", "\\xc0\\xaf"},           // an overlong '/'
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a lone surrogate
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  // Each control byte or byte outside valid UTF-8 becomes \x and two lower-case hex digits, e.g.
  // tab 0x09 becomes \x09 and 0xFF becomes \xff, while valid multibyte text passes unchanged.
  for (const Case& c : cases) EXPECT_EQ(DisplayText(c.in), c.out) << c.out;

  // What DisplayText gives is valid JSON text once quoted.
  std::ostringstream out, err;
  // A CommandEnv that writes to string streams; with json set, Row prints each row as one JSON
  // object.
  CommandEnv env(out, err, false);
  env.json = true;
  env.Row({{"path", "bad\xFF\x01name"}});
  const nlohmann::json row = nlohmann::json::parse(out.str());
  // The 0xFF and 0x01 bytes come back as literal backslash escapes, so the parser only ever sees
  // ASCII text.
  EXPECT_EQ(row["path"], "bad\\xff\\x01name");
}

}  // namespace
}  // namespace tvx
