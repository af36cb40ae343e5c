/*
 * Tests CleanVirus and IsVirusPresent against a CleanEnv, which supplies drives, definitions and a
 * registry, and a FakeProcessTable. The fixture writes files on C: and E: and fills a ScanState
 * whose code_matches pair virus names with paths. Define writes the EVIL definition, using the
 * code of disguise.exe read through FileCode. CleanVirus fills a CleanReport with ended processes,
 * unload attempts, deleted files, registry lines, repair steps and immunity folders. The tests
 * check both the report and the machine afterwards, and show that a failing registry line stops
 * the work left after it.
 */
#include "clean/virus_clean.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/ascii.h"
#include "base/error.h"
#include "clean/clean_env.h"
#include "data/file_code.h"
#include "platform/attributes.h"
#include "platform/registry.h"
#include "support/process_table_double.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::CleanEnv;
using testing::FakeProcessTable;

// lstat does not follow a link, so a link counts by itself even when its target is gone.
bool Exists(const std::string& native) {
  struct stat st {};
  return lstat(native.c_str(), &st) == 0;
}

class VirusCleanTest : public ::testing::Test {
 protected:
  VirusCleanTest() {
    env_.Write('E', "autorun.inf", "[autorun]\nopen=run.vbs\n");
    env_.Write('E', "run.vbs");
    env_.Write('E', "keep.txt");
    env_.Write('C', "Windows/System32/evil.exe");
    env_.Write('E', "found.exe");
    // Only "E:\\found.exe" appears in code_matches, and the test later checks that this upper-case
    // file survives the clean.
    env_.Write('E', "FOUND.EXE");  // another file whose name differs only in letter case
    env_.Write('E', "other.exe");
    env_.Write('E', "disguise.exe", "the virus body");
    env_.Write('E', "notepad.exe", "an ordinary program");
    // coded.exe is a bare name and still matches the running coded.exe. The OTHER entry belongs to
    // another virus, so other.exe is left alone.
    state_.code_matches = {
        {"EVIL", "E:\\found.exe"}, {"EVIL", "coded.exe"}, {"OTHER", "E:\\other.exe"}};
  }

  // The definition of virus EVIL with `extra` lines in its section.
  void Define(std::string_view extra) {
    // The CODE= item carries the code of disguise.exe. A process running that file is ended by its
    // code, while notepad.exe, with different bytes, is not.
    std::string code = FileCode(env_.machine(), "E:\\disguise.exe");
    env_.WriteDefinitions(
        "[VirusName]\nName=EVIL\n[EVIL]\n"
        "FileToDelete=%disk%\\autorun.inf,E:\\*.vbs,%systemroot%\\evil.exe\n"
        "ProcessToKill=worm.exe,CODE=" +
        code +
        ",CODE=\n"
        "UnloadDll=explorer.exe\\%systemroot%\\inject.dll\n"
        "Immunity=E:\\AUTORUN.INF\n" +
        std::string(extra));
  }

  CleanEnv env_;
  FakeProcessTable table_;
  ScanState state_;
};

TEST_F(VirusCleanTest, CleansEverythingTheDefinitionNames) {
  Define(
      "RegOperate=1\nReg1=regaddvalue,HKCU\\Software,Marker,REG_SZ,cleaned\n"
      "SystemRepair=repairhostfile\n");
  // repairhostfile must turn this entry back into kDefaultHostsContent.
  env_.Write('C', "Windows/System32/drivers/etc/hosts", "1.2.3.4 update.av\n");
  int evil = table_.Add("evil.exe", "C:\\Windows\\System32\\evil.exe");
  int worm = table_.Add("worm.exe", "E:\\worm.exe");
  int disguise = table_.Add("disguise.exe", "E:\\disguise.exe");
  int coded = table_.Add("coded.exe", "E:\\coded.exe");
  int wscript = table_.Add("wscript.exe", "C:\\Windows\\System32\\wscript.exe");
  int cmd = table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  int notepad = table_.Add("notepad.exe", "E:\\notepad.exe");
  // A process whose path cannot be read must survive, like notepad.exe and explorer.exe.
  int unreadable = table_.Add("secret.exe", "");
  int explorer = table_.Add("explorer.exe", "C:\\Windows\\explorer.exe");
  table_.Map(explorer, env_.Native('C', "Windows/System32/INJECT.DLL"));

  CleanReport report;
  // "evil" is given in lower case and still finds the section [EVIL].
  EXPECT_TRUE(CleanVirus(env_.ctx, state_, table_, "evil", &report));

  for (int pid : {evil, worm, disguise, coded, wscript, cmd}) {
    EXPECT_FALSE(table_.Running(pid)) << pid;
  }
  for (int pid : {notepad, unreadable, explorer}) EXPECT_TRUE(table_.Running(pid)) << pid;
  // Six processes are ended: the six pids listed just above.
  EXPECT_EQ(report.ended_processes.size(), 6u);

  // UnloadDll names one process and one library, so exactly one attempt is made; the library is
  // found mapped but not unloaded.
  ASSERT_EQ(report.unload_attempts.size(), 1u);
  EXPECT_TRUE(report.unload_attempts[0].mapped);
  EXPECT_FALSE(report.unload_attempts[0].unloaded);

  for (const char* gone : {"run.vbs", "found.exe"}) {
    EXPECT_FALSE(Exists(env_.Native('E', gone))) << gone;
  }
  EXPECT_FALSE(Exists(env_.Native('C', "Windows/System32/evil.exe")));
  for (const char* kept : {"keep.txt", "FOUND.EXE", "other.exe", "notepad.exe"}) {
    EXPECT_TRUE(Exists(env_.Native('E', kept))) << kept;
  }
  // Three come from FileToDelete and the last from code_matches, so code-matched files are deleted
  // after the definition's list.
  EXPECT_EQ(report.deleted_files.size(), 4u);
  EXPECT_EQ(report.deleted_files.back(), "E:\\found.exe");

  Registry& registry = env_.machine().registry();
  // "cleaned" is read back as "CLEANED": the registry line is applied in upper case.
  EXPECT_EQ(registry.GetValue(RegRoot::kCurrentUser, "Software", "Marker")->AsText(), "CLEANED");
  EXPECT_EQ(env_.test_machine.temp().ReadFile("drives/C/Windows/System32/drivers/etc/hosts"),
            kDefaultHostsContent);
  EXPECT_FALSE(report.repair_steps.empty());

  // The Autorun.inf file made way for the immunity folder.
  EXPECT_FALSE(Exists(env_.Native('E', "autorun.inf")));
  EXPECT_TRUE(fs::is_directory(env_.Native('E', "AUTORUN.INF")));
  EXPECT_EQ(report.immunity_folders, TextList{"E:\\AUTORUN.INF"});
  // The lower-case name resolves to the immunity folder AUTORUN.INF and shows the folder is
  // hidden.
  EXPECT_EQ(GetFileAttributes(env_.machine(), "E:\\autorun.inf") & FILE_ATTRIBUTE_HIDDEN,
            FILE_ATTRIBUTE_HIDDEN);
}

// A registry line that fails ends the clean there: what came before stays done, what comes
// after does not happen.
TEST_F(VirusCleanTest, FailingRegistryLineStopsAfterTheFilesAreDeleted) {
  // Each case gives the extra lines, a fragment of the expected error and how many registry lines
  // must have been applied. The first case names two lines but defines one, the second gives a
  // count that is not a number, and the third gives a line with too few fields.
  const struct {
    const char* lines;
    const char* message;
    size_t applied;
  } cases[] = {
      {"RegOperate=2\nReg1=regaddvalue,HKCU\\Software,Marker,REG_SZ,x\n", "REG2", 1},
      {"RegOperate=x\n", "'x'", 0},
      {"RegOperate=1\nReg1=regaddvalue,HKCU\\Software\n", "REG1", 0},
  };
  for (const auto& c : cases) {
    // A fresh environment per case, so deletions from one case cannot hide a failure in the next.
    CleanEnv env;
    env.Write('E', "run.vbs");
    env.Write('E', "autorun.inf");
    env.WriteDefinitions(std::string("[EVIL]\nFileToDelete=E:\\*.vbs,E:\\autorun.inf\n") +
                         "Immunity=E:\\AUTORUN.INF\n" + c.lines);
    FakeProcessTable table;
    const ScanState state;
    int cmd = table.Add("cmd.exe");
    CleanReport report;
    // CleanVirus must throw; reaching ADD_FAILURE means it returned normally.
    try {
      CleanVirus(env.ctx, state, table, "EVIL", &report);
      ADD_FAILURE() << c.lines;
    } catch (const Error& error) {
      // Both sides are upper-cased, so the letter case of the message does not matter.
      EXPECT_NE(UpperCase(error.what()).find(UpperCase(c.message)), std::string::npos)
          << error.what();
    }
    // cmd.exe is ended even though this definition names no process, and before the registry lines
    // run.
    EXPECT_FALSE(table.Running(cmd)) << c.lines;
    EXPECT_FALSE(Exists(env.Native('E', "run.vbs"))) << c.lines;
    EXPECT_FALSE(Exists(env.Native('E', "autorun.inf"))) << c.lines;
    EXPECT_EQ(report.registry_lines.size(), c.applied) << c.lines;
    // Immunity comes after the registry lines, so a failure there leaves no folder made.
    EXPECT_TRUE(report.immunity_folders.empty()) << c.lines;
  }
}

// A virus counts as present only when every Sign item is found. "None" counts as no sign, so
// NOSIGN is absent while CODED is present through its code match alone. TWO fails because
// missing.exe is neither running nor on disk.
TEST(IsVirusPresent, EverySignMustBePresent) {
  CleanEnv env;
  env.WriteDefinitions(
      "[NOSIGN]\nSign=None\n"
      "[DISK]\nSign=worm.exe,%disk%\\autorun.inf\n"
      "[TWO]\nSign=worm.exe,missing.exe\n"
      "[CODED]\nSign=None\n"
      "[PATH]\nSign=E:\\WORM.EXE\n");
  ScanState state;
  state.code_matches = {{"CODED", "worm.exe"}};
  FakeProcessTable table;
  // The process name "Worm.exe" differs in letter case from the sign "worm.exe".
  table.Add("Worm.exe", "E:\\worm.exe");
  env.Write('E', "autorun.inf");

  const std::pair<const char*, bool> before[] = {
      {"NOSIGN", false}, {"DISK", false}, {"TWO", false}, {"CODED", true}, {"PATH", false}};
  for (const auto& [virus, present] : before) {
    EXPECT_EQ(IsVirusPresent(env.ctx, state, table, virus), present) << virus;
  }
  // After C:\\autorun.inf and E:\\worm.exe exist, both DISK and PATH are reported present; PATH is
  // looked up in lower case.
  env.Write('C', "autorun.inf");
  env.Write('E', "worm.exe");
  EXPECT_TRUE(IsVirusPresent(env.ctx, state, table, "DISK"));
  EXPECT_TRUE(IsVirusPresent(env.ctx, state, table, "path"));
}

}  // namespace
}  // namespace tvx
