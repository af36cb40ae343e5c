/*
 * Tests drive immunisation on a simulated machine whose drives are fixed C: and D:, removable E:,
 * and removable F: without a medium. Each test builds an ImmunizeEnv, calls RunImmunization,
 * ImmunizeDrives, RemoveImmunity or the tvx command, and then checks folders, attributes, the
 * autorun policy, the desktop switch calls and the message texts. RunImmunization takes the
 * context, a desktop autorun switch, an option set and a JobControl whose stop token can end the
 * run. Immunity is an Autorun.inf folder that blocks a file of that name. Removal must delete only
 * that tree and never follow a link out of it.
 */
#include "guard/immunize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "base/context.h"
#include "base/job.h"
#include "base/ui.h"
#include "config/config_env.h"
#include "platform/attributes.h"
#include "platform/desktop_autorun.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ReadOnlyFolder;
using testing::ScopedEnv;
using testing::TestMachine;

// Explorer policy key under the current user where AutoRunPolicy reads the NoDriveTypeAutoRun
// DWORD.
constexpr std::string_view kPolicyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// Keeps every SetNeverAutorun request in call order and always reports success, so tests can check
// when the desktop was told to stop or resume autorun.
class RecordingDesktop : public DesktopAutorunSwitch {
 public:
  bool SetNeverAutorun(bool never) override {
    calls.push_back(never);
    return true;
  }
  std::vector<bool> calls;
};

// Fixed C: and D:, removable E:, and removable F: without a medium.
struct ImmunizeEnv {
  // An empty override makes a fresh prog folder in the temp tree. The trailing slash matters
  // because program_folder is joined directly with file names, as in the expected tvx argv. The
  // system file's LanguageId 0x0804 is why the readme on E: is expected in GBK.
  explicit ImmunizeEnv(std::string program_folder_override = "")
      : test_machine({{'C', DRIVE_FIXED},
                      {'D', DRIVE_FIXED},
                      {'E', DRIVE_REMOVABLE},
                      {'F', DRIVE_REMOVABLE, false}},
                     "[System]\nLanguageId=0x0804\n"),
        program_folder(program_folder_override.empty() ? test_machine.temp().MakeDir("prog") + "/"
                                                       : program_folder_override),
        xdg_env("XDG_CONFIG_HOME", test_machine.temp() / "xdg"),
        ctx(test_machine.machine(), ui, program_folder) {
    // Maps message ids to short texts so that Messages() can compare what was shown. The runs
    // below report the texts for ids 9, 11 and 60.
    ctx.messages = {{7, "Tornavex"}, {9, "immunised"}, {11, "removed"}, {60, "not immunised"}};
  }

  Machine& machine() { return test_machine.machine(); }
  std::string Native(char letter, std::string_view relative) {
    return test_machine.Native(letter, relative);
  }
  // Yields nullopt when the value is missing or when AsDword gives nothing.
  std::optional<uint32_t> AutoRunPolicy() {
    std::optional<RegValue> value =
        machine().registry().GetValue(RegRoot::kCurrentUser, kPolicyPath, kNoDriveTypeAutoRun);
    return value ? value->AsDword() : std::nullopt;
  }
  // The texts of the information boxes shown so far.
  std::vector<std::string> Messages() const { return ui.Texts("message"); }

  // The initialiser list relies on this declaration order: test_machine must exist before
  // program_folder and xdg_env use its temp folder, and ui and program_folder must exist before
  // ctx.
  TestMachine test_machine;
  std::string program_folder;
  ScopedEnv xdg_env;
  ScriptedUi ui;
  Context ctx;
  RecordingDesktop desktop;
  std::stop_source stop;
  // The job watches stop's token, so a test that calls stop.request_stop() before a run sees the
  // run end at once.
  JobControl job{stop.get_token(), nullptr};
};

// Uses lstat, so a symlink to a folder does not count as a folder.
bool IsDir(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat also counts a link whose target is missing, so a link is gone only when the link itself is
// deleted.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Options {false, true, kRemovable, ""} leave the autorun policy alone, so the desktop sees no
// call. Only removable drives are immunised, and F: has no medium, so E: is the sole root.
TEST(Immunize, RemovableDriveGetsHiddenFolderWithReadmeAndDottedSubfolder) {
  ImmunizeEnv env;
  ImmunizeResult result =
      RunImmunization(env.ctx, env.desktop, {false, true, DriveChoice::kRemovable, ""}, env.job);

  EXPECT_TRUE(result.outcome);
  ASSERT_EQ(result.roots.size(), 1u);
  EXPECT_EQ(result.roots[0].root, "E:\\");
  EXPECT_EQ(result.roots[0].state, RootImmunity::kCreated);
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"immunised"});

  std::string folder = env.Native('E', "Autorun.inf");
  EXPECT_TRUE(IsDir(folder + "/免疫目录..."));
  // The folder must carry exactly the hidden and directory bits and no others.
  EXPECT_EQ(GetFileAttributes(env.machine(), "E:\\Autorun.inf"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  // The readme is read as raw bytes; with LanguageId 0x0804 they must be GBK, not UTF-8.
  EXPECT_EQ(env.test_machine.temp().ReadFile("drives/E/Autorun.inf/说明.txt"),
            EncodeGbk("该文件夹由Tornavex生成，用于免疫U盘病毒\r\n"
                      "如果您不需要，可以使用取消免疫功能删除该文件夹。\r\n"));
  // The point of it all: no autorun.inf file can be made at the root any more.
  EXPECT_FALSE(CreateFileForWrite(env.machine(), "E:\\autorun.inf"));
  // Nor the script the Linux desktop offers to run after mounting.
  EXPECT_TRUE(IsDir(env.Native('E', "autorun.sh")));
  // Creation fails because a folder of that name already holds the path.
  EXPECT_FALSE(CreateFileForWrite(env.machine(), "E:\\autorun.sh"));
  // Fixed drives stay untouched when only removable drives are chosen.
  EXPECT_FALSE(Exists(env.Native('C', "Autorun.inf")));
  EXPECT_TRUE(env.desktop.calls.empty());
}

// An existing AUTORUN.INF folder in other case counts as immunity: no readme is added, no second
// folder is made, and its content stays.
TEST(Immunize, ExistingImmunityFolderIsLeftAsItIs) {
  ImmunizeEnv env;
  env.test_machine.temp().WriteFile("drives/E/AUTORUN.INF/mine.txt", "kept");
  EXPECT_TRUE(ImmunizeDrives(env.machine(), "E"));
  EXPECT_FALSE(Exists(env.Native('E', "AUTORUN.INF/说明.txt")));
  EXPECT_FALSE(Exists(env.Native('E', "Autorun.inf")));
  EXPECT_EQ(env.test_machine.temp().ReadFile("drives/E/AUTORUN.INF/mine.txt"), "kept");
}

// An autorun.inf that is no folder stops the run at that drive; a link is never followed out of
// the drive.
TEST(Immunize, AutorunEntryThatIsNoFolderStopsTheRun) {
  struct Case {
    const char* name;
    std::function<void(ImmunizeEnv&)> plant;
  };
  const Case cases[] = {
      {"file",
       [](ImmunizeEnv& env) { env.test_machine.temp().WriteFile("drives/D/autorun.inf", "x"); }},
      {"link to an outside folder",
       [](ImmunizeEnv& env) {
         std::string outside = env.test_machine.temp().MakeDir("outside");
         // The link sits where the immunity folder would go; it must be treated like a file and
         // never entered.
         ASSERT_EQ(symlink(outside.c_str(), env.Native('D', "autorun.inf").c_str()), 0);
       }},
  };
  // Drives are handled in the order given. C: is created, D: stops the run, E: is never visited,
  // and so roots holds two entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImmunizeEnv env;
    c.plant(env);
    ImmunizeResult result =
        RunImmunization(env.ctx, env.desktop, {false, true, DriveChoice::kChosen, "CDE"}, env.job);
    EXPECT_FALSE(result.outcome);
    ASSERT_EQ(result.roots.size(), 2u);
    EXPECT_EQ(result.roots[0].state, RootImmunity::kCreated);
    EXPECT_EQ(result.roots[1].state, RootImmunity::kAutorunFile);
    EXPECT_TRUE(IsDir(env.Native('C', "Autorun.inf")));
    EXPECT_FALSE(Exists(env.Native('E', "Autorun.inf")));
    std::string outside = env.test_machine.temp() / "outside";
    // In the file case the outside folder may not exist; where it does, nothing may have been
    // written into it through the link.
    EXPECT_TRUE(!Exists(outside) || std::filesystem::is_empty(outside));
    EXPECT_EQ(env.Messages(), std::vector<std::string>{"not immunised"});
  }
}

// A drive that refuses the folder is no success.
TEST(Immunize, WriteProtectedDriveIsReportedAsFailure) {
  ImmunizeEnv env;
  // ReadOnlyFolder makes E:'s root unwritable while read_only lives.
  ReadOnlyFolder read_only(env.test_machine.drive_root('E'));
  ImmunizeResult result =
      RunImmunization(env.ctx, env.desktop, {false, true, DriveChoice::kChosen, "E:\\"}, env.job);
  EXPECT_FALSE(result.outcome);
  ASSERT_EQ(result.roots.size(), 1u);
  EXPECT_EQ(result.roots[0].state, RootImmunity::kFailed);
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"not immunised"});
  // Unmapped drive letters fail the same way.
  EXPECT_FALSE(ImmunizeDrives(env.machine(), "Q"));
  // An empty drive list has nothing that can fail, so the call succeeds.
  EXPECT_TRUE(ImmunizeDrives(env.machine(), ""));
}

TEST(Immunize, AStoppedRunVisitsNoFurtherRootAndIsNoSuccess) {
  // The stop is requested before the run starts, so not even C: is visited, and a run with no
  // roots counts as failure.
  ImmunizeEnv env;
  env.stop.request_stop();
  ImmunizeResult result =
      RunImmunization(env.ctx, env.desktop, {false, true, DriveChoice::kChosen, "CDE"}, env.job);
  EXPECT_TRUE(result.roots.empty());
  EXPECT_FALSE(result.outcome);
  EXPECT_FALSE(Exists(env.Native('C', "Autorun.inf")));
}

// {true, false, kFixed} asks only for the autorun switch. The policy becomes kAutoRunOffAllDrives
// and the desktop is told true, yet with no root immunised the outcome is false and the failure
// text is shown.
TEST(Immunize, AutoRunSwitchAloneWritesThePolicyAndReportsNoImmunisation) {
  ImmunizeEnv env;
  ImmunizeResult result =
      RunImmunization(env.ctx, env.desktop, {true, false, DriveChoice::kFixed, ""}, env.job);
  EXPECT_FALSE(result.outcome);
  EXPECT_TRUE(result.roots.empty());
  EXPECT_EQ(env.AutoRunPolicy(), kAutoRunOffAllDrives);
  EXPECT_EQ(env.desktop.calls, std::vector<bool>{true});
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"not immunised"});
  EXPECT_FALSE(Exists(env.Native('C', "Autorun.inf")));

  // Restoring writes kAutoRunRestored and appends false after the earlier true.
  RestoreAutoRun(env.machine(), env.desktop);
  EXPECT_EQ(env.AutoRunPolicy(), kAutoRunRestored);
  EXPECT_EQ(env.desktop.calls, (std::vector<bool>{true, false}));

  // Without the policy key nothing is written.
  env.machine().registry().DeleteKey(RegRoot::kCurrentUser, kPolicyPath);
  DisableAutoRun(env.machine(), env.desktop);
  EXPECT_FALSE(env.machine().registry().KeyExists(RegRoot::kCurrentUser, kPolicyPath));
}

TEST(Immunize, ReadmeFollowsTheSystemCodePage) {
  std::string text =
      "该文件夹由Tornavex生成，用于免疫U盘病毒\r\n如果您不需要，可以使用取消免疫功能删除该文件夹。"
      "\r\n";
  EXPECT_EQ(ImmunityReadmeBytes(0x0804), EncodeGbk(text));
  EXPECT_EQ(ImmunityReadmeBytes(0x0409), "\xEF\xBB\xBF" + text);
}

// F: has no medium and is skipped, so the returned letters are CDE. The policy is restored and the
// desktop receives a single false.
TEST(RemoveImmunity, RestoresAutoRunAndStartsOneRemovalPerReadyLocalDrive) {
  ImmunizeEnv env;
  std::vector<std::vector<std::string>> launched;
  std::string started = RemoveImmunity(env.ctx, env.desktop, [&](const auto& argv) {
    launched.push_back(argv);
    return true;
  });
  EXPECT_EQ(started, "CDE");
  EXPECT_EQ(env.AutoRunPolicy(), kAutoRunRestored);
  EXPECT_EQ(env.desktop.calls, std::vector<bool>{false});
  ASSERT_EQ(launched.size(), 3u);
  // Each argv is the program folder's tvx followed by unimmunize --drive and the letter with a
  // colon; the third launch is for E:.
  EXPECT_EQ(launched[2],
            (std::vector<std::string>{env.program_folder + "tvx", "unimmunize", "--drive", "E:"}));
  EXPECT_EQ(env.Messages(), std::vector<std::string>{"removed"});
}

TEST(RemoveImmunity, RemovesFolderTreeButNeverAFileOrALinksTarget) {
  ImmunizeEnv env;
  // CreateImmunityFolder takes a root path, while RemoveImmunityFolder takes a drive letter.
  ASSERT_TRUE(CreateImmunityFolder(env.machine(), "E:\\"));
  std::string outside = env.test_machine.temp().WriteFile("outside/precious.txt", "mine");
  // A link inside the immunity tree points to a folder outside the drive; removal must delete the
  // link and not the file behind it.
  ASSERT_EQ(symlink((env.test_machine.temp() / "outside").c_str(),
                    env.Native('E', "Autorun.inf/免疫目录.../out").c_str()),
            0);
  // D: holds a real autorun.inf file, which removal must refuse to touch.
  env.test_machine.temp().WriteFile("drives/D/autorun.inf", "[autorun]");

  env.test_machine.temp().WriteFile("drives/D/autorun.sh/mine.txt", "kept");
  // Creating the immunity folder also made an autorun.sh folder on E:.
  ASSERT_TRUE(IsDir(env.Native('E', "autorun.sh")));

  EXPECT_TRUE(RemoveImmunityFolder(env.machine(), 'E'));
  EXPECT_FALSE(Exists(env.Native('E', "Autorun.inf")));
  EXPECT_FALSE(Exists(env.Native('E', "autorun.sh")));
  // Removing E: leaves the autorun.sh folder of another drive as it is.
  EXPECT_EQ(env.test_machine.temp().ReadFile("drives/D/autorun.sh/mine.txt"), "kept");
  EXPECT_EQ(env.test_machine.temp().ReadFile("outside/precious.txt"), "mine");
  EXPECT_FALSE(RemoveImmunityFolder(env.machine(), 'D'));
  EXPECT_EQ(env.test_machine.temp().ReadFile("drives/D/autorun.inf"), "[autorun]");
  // C: has no immunity folder at all, which also gives false.
  EXPECT_FALSE(RemoveImmunityFolder(env.machine(), 'C'));
}

// The cancel command with the real program folder: the removals run in processes of their own.
TEST(RemoveImmunity, DetachedRemovalsClearEveryDrive) {
  // TVX_BIN_DIR provides the built program folder, so the real tvx binary carries out the
  // removals.
  ImmunizeEnv env(std::string(TVX_BIN_DIR) + "/");
  env.test_machine.SetHostEnvironment();
  ASSERT_TRUE(ImmunizeDrives(env.machine(), "CDE"));
  RemoveImmunity(env.ctx, env.desktop, LaunchDetached);
  // Polls every 50 ms for at most 20 seconds and stops early once all three folders are gone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto any_left = [&] {
    return Exists(env.Native('C', "Autorun.inf")) || Exists(env.Native('D', "Autorun.inf")) ||
           Exists(env.Native('E', "Autorun.inf"));
  };
  while (any_left() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(any_left());
}

// Output is one line per root, giving the root, a tab and its state. Status is 0 on success, 1
// when a root could not be immunised, and 2 for --fixed combined with --removable.
TEST(ImmunizeCommand, ExitStatusFollowsTheOutcome) {
  TestMachine test_machine({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  testing::TvxRun run = test_machine.RunTvx({"immunize", "--removable"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "E:\\\tcreated\n");
  // Lowercase letters are accepted. E: still carries the folder from the first run, so it reports
  // present and the run succeeds.
  run = test_machine.RunTvx({"immunize", "--drives", "ce"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "C:\\\tcreated\nE:\\\tpresent\n");
  // --root can aim at a subfolder; an autorun.inf file there gives autorun-file and status 1.
  test_machine.temp().WriteFile("drives/C/sub/autorun.inf", "x");
  run = test_machine.RunTvx({"immunize", "--root", "C:\\sub\\"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "C:\\sub\\\tautorun-file\n");
  EXPECT_EQ(test_machine.RunTvx({"immunize", "--fixed", "--removable"}).status, 2);
}

}  // namespace
}  // namespace tvx
