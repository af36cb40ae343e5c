#include "detect/code_matches.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/ascii.h"
#include "base/context.h"
#include "data/file_code.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::FakeProcessTable;
using testing::TestMachine;

class CodeMatchesTest : public ::testing::Test {
 protected:
  CodeMatchesTest() : ctx_(machine_.machine(), ui_, machine_.temp().MakeDir("prog") + "/") {
    machine_.temp().WriteFile("drives/C/virus.exe", "virus body");
    machine_.temp().WriteFile("drives/C/tool.exe", "ordinary program");
    virus_code_ = FileCode(machine_.machine(), "C:\\virus.exe");
    tool_code_ = FileCode(machine_.machine(), "C:\\tool.exe");
  }

  TestMachine machine_;
  ScriptedUi ui_;
  Context ctx_;
  FakeProcessTable table_;
  std::string virus_code_;
  std::string tool_code_;
};

TEST_F(CodeMatchesTest, ProcessesWithCodesInEveryForm) {
  table_.Add("Virus.exe", "C:\\virus.exe");
  table_.Add("tool.exe", "C:\\tool.exe");
  table_.Add("copy.exe", "C:\\virus.exe");
  table_.Add("secret.exe", "");               // its program cannot be read
  table_.Add("gone.exe", "C:\\missing.exe");  // its program is no longer there

  // An empty code matches nothing, not even the processes whose program cannot be read.
  TextList codes = {LowerCase(virus_code_), "", tool_code_};
  EXPECT_EQ(ProcessesWithCodes(ctx_, table_, codes, nullptr, false),
            (TextList{"Virus.exe", "tool.exe", "copy.exe"}));
  EXPECT_EQ(ProcessesWithCodes(ctx_, table_, codes, nullptr, true),
            (TextList{"C:\\virus.exe", "C:\\tool.exe", "C:\\virus.exe"}));
  TextList names = {"WORM", "EMPTY", "TOOL"};
  EXPECT_EQ(ProcessesWithCodes(ctx_, table_, codes, &names, false),
            (TextList{"WORM,Virus.exe", "TOOL,tool.exe", "WORM,copy.exe"}));
  // A program matching two entries is listed twice.
  EXPECT_EQ(ProcessesWithCodes(ctx_, table_, {virus_code_, virus_code_}, nullptr, false),
            (TextList{"Virus.exe", "Virus.exe", "copy.exe", "copy.exe"}));
  EXPECT_TRUE(ProcessesWithCodes(ctx_, table_, {""}, nullptr, false).empty());
  // With a job, every process is reported as progress.
  testing::RecordingJob job;
  ProcessesWithCodes(ctx_, table_, codes, nullptr, false, &job.job);
  EXPECT_FALSE(job.progress.empty());
}

TEST_F(CodeMatchesTest, CodeMatchesForUsesContainment) {
  ScanState state;
  state.code_matches = {{"CAB", "C:\\cab.exe"},
                        {"ab", "ab.exe"},
                        {"XY", "C:\\dir,AB,\\x.exe"},
                        {"OTHER", "C:\\o.exe"}};
  EXPECT_EQ(CodeMatchesFor(state, "Ab"), (TextList{"C:\\cab.exe", "ab.exe", "C:\\dir,AB,\\x.exe"}));
  EXPECT_EQ(CodeMatchesFor(state, "other"), TextList{"C:\\o.exe"});
  EXPECT_TRUE(CodeMatchesFor(state, "NONE").empty());
  EXPECT_TRUE(CodeMatchesFor(state, "").empty());
}

// A drive can carry an exact copy of a program of the system and name it: the copy's bytes say
// nothing about the system's own file, which is never taken for the drive's.
TEST_F(CodeMatchesTest, TheSameBytesInASystemFolderAreNeverTheDrives) {
  const std::string system_program = "/usr/bin/env";
  std::optional<std::string> digest = FileDigest(machine_.machine(), system_program);
  ASSERT_TRUE(digest);
  std::ifstream in(system_program, std::ios::binary);
  machine_.temp().WriteFile("drives/C/env.exe",
                            std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(WithDigest(machine_.machine(), *digest, {system_program, "C:\\env.exe"}),
            TextList{"C:\\env.exe"});
}

}  // namespace
}  // namespace tvx
