#include "scan/drive_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "base/job.h"
#include "clean/clean_env.h"
#include "cli/command.h"
#include "data/clamav.h"
#include "data/file_code.h"
#include "detect/autorun.h"
#include "detect/pe_icon.h"
#include "platform/registry.h"
#include "support/pe_builder.h"
#include "support/process_table_double.h"
#include "support/scan_fixtures.h"

namespace tvx {
namespace {

using testing::EncryptedZip;
using testing::PathExists;
using testing::RecordingJob;
using testing::ShippedDefinitions;

namespace fs = std::filesystem;
using testing::CleanEnv;
using testing::FakeProcessTable;

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Drives C: (fixed) and E: (removable) with the cleaning environment, the folder-icon code of
// the sample disguised program, and helpers for the start-up values of HKCU.
class DriveScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string program = testing::FolderIconProgram();
    auto icon =
        ReadFirstIcon(std::span(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    ASSERT_TRUE(icon);
    env_.ctx.folder_icon_codes = {FileCode(
        env_.machine(), env_.test_machine.temp().WriteFile("folder.ico", IconFileBytes(*icon)))};
    env_.ctx.messages[76] = "Deleted:<space>";
  }

  void SetRun(const std::string& name, const std::string& data) {
    auto key = env_.machine().registry().OpenKey(RegRoot::kCurrentUser, kRunKey, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue(RegValue::MakeString(name, data)));
  }
  TextList RunValueNames() {
    TextList names;
    for (const RegValue& value : env_.machine().registry().Values(RegRoot::kCurrentUser, kRunKey)) {
      names.push_back(value.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TextList Targets() { return GetAutorunTargets(env_.machine(), "E:\\"); }

  CleanEnv env_;
  FakeProcessTable table_;
  ScanState state_;
  RecordingJob job_;
};

TEST_F(DriveScanTest, AutorunIsSuspiciousUnlessItCarriesABenignMarker) {
  struct Case {
    std::string file;  // "" = none, "/" = a folder of that name
    std::string content;
    bool suspicious;
  };
  const Case cases[] = {
      {"", "", false},
      {"/", "", false},
      {"Autorun.inf", "[autorun]\nshell\\open\\command=setup.exe\nicon=setup.ico\n", false},
      {"Autorun.inf", "[AutoRun]\nopen=LaunchU3.exe -a\n", false},
      {"autorun.inf", "[autorun]\nlabel=Tornavex stick\nshellexecute=x.exe\n", false},
      {"AUTORUN.INF", "[autorun]\nshellexecute=x.exe\n", true},
      {"Autorun.inf", "[autorun]\n", true},
      {"Autorun.inf", "", true},
      // A marker counts only inside the Autorun section.
      {"Autorun.inf", "[other]\nicon=a.ico\n[autorun]\nopen=x.exe\n", true},
  };
  for (const Case& c : cases) {
    CleanEnv env;
    if (c.file == "/") {
      env.Dir('E', "Autorun.inf");
    } else if (!c.file.empty()) {
      env.Write('E', c.file, c.content);
    }
    EXPECT_EQ(IsSuspiciousAutorun(env.machine(), "E:\\"), c.suspicious) << c.file << c.content;
    EXPECT_EQ(IsSuspiciousAutorun(env.machine(), "E:"), c.suspicious) << c.file << c.content;
  }
}

// The definitions whose FileToDelete text names a target's file are cleaned; the first
// Autorun.inf and empty names never match.
TEST_F(DriveScanTest, DefinitionsAreCleanedByTheirTargetNames) {
  env_.WriteDefinitions(ShippedDefinitions());
  std::string system_copy = env_.Write('C', "Windows/System32/sxs.exe");
  std::string drive_copy = env_.Write('E', "sxs.exe");
  std::string temp_drop = env_.Write('C', "Temp/sxs1.tmp");
  std::string document = env_.Write('E', "report.doc");
  env_.Write('E', "Autorun.inf", "[autorun]\nshellexecute=sxs.exe\n");

  // Only the Autorun.inf and names that are empty once trimmed: nothing to match.
  EXPECT_EQ(CleanByAutorunTargets(env_.ctx, {"E:\\Autorun.inf", "E:\\ ", "E:\\"}), TextList{});
  EXPECT_TRUE(PathExists(drive_copy));

  TextList removed = CleanByAutorunTargets(env_.ctx, Targets());
  EXPECT_EQ(removed, (TextList{"C:\\Windows\\System32\\SXS.EXE", "E:\\SXS.EXE", "E:\\AUTORUN.INF",
                               "C:\\Temp\\SXS*.TMP"}));
  EXPECT_FALSE(PathExists(system_copy));
  EXPECT_FALSE(PathExists(drive_copy));
  EXPECT_FALSE(PathExists(temp_drop));
  EXPECT_TRUE(PathExists(document));

  // Without definitions nothing is matched.
  env_.WriteDefinitions("[Version]\nDatabase=1\n");
  env_.Write('E', "sxs.exe");
  EXPECT_EQ(CleanByAutorunTargets(env_.ctx, {"E:\\sxs.exe", "E:\\Autorun.inf"}), TextList{});
}

// A name from the drive's Autorun.inf ends only processes of that name that run from the
// drive or run a copy of the target; the script hosts are ended wherever they run.
TEST_F(DriveScanTest, TargetNamesEndOnlyTheDrivesProgramsAndCopiesOfThem) {
  env_.Write('E', "Autorun.inf", "[autorun]\nshellexecute=sshd\nshell\\open\\command=worm.exe\n");
  std::string worm = env_.Write('E', "worm.exe", "WORM BODY");
  std::string copy = env_.Write('C', "Windows/worm.exe", "WORM BODY");
  std::string namesake = env_.Write('C', "Tools/worm.exe", "a program of the user's");
  std::string sshd = env_.Write('C', "usr/sbin/sshd", "daemon");

  const int sshd_pid = table_.Add("sshd", "C:\\usr\\sbin\\sshd");
  const int on_drive = table_.Add("worm.exe", "E:\\worm.exe");
  const int worm_copy = table_.Add("WORM.EXE", "C:\\Windows\\worm.exe");
  const int user_program = table_.Add("worm.exe", "C:\\Tools\\worm.exe");
  const int unreadable = table_.Add("worm.exe", "");
  const int wscript = table_.Add("WScript.exe", "C:\\Windows\\System32\\wscript.exe");
  const int cmd = table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  const int protected_cmd = table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe", "", true);

  SetRun("exact", "\"C:\\Tools\\worm.exe\" -tray");
  SetRun("longer", "C:\\Tools\\bigworm.exe");
  SetRun("daemon", "C:\\usr\\sbin\\sshd.exe");
  SetRun("script", "C:\\Windows\\System32\\wscript.exe C:\\x.vbs");
  SetRun("Wscript", "C:\\Windows\\System32\\Wscript.exe C:\\y.vbs");

  TextList targets = Targets();
  ASSERT_EQ(targets, (TextList{"E:\\sshd", "E:\\worm.exe", "E:\\Autorun.inf"}));
  EXPECT_EQ(CleanAutorunLeftovers(env_.ctx, state_, table_, targets),
            (TextList{"E:\\worm.exe", "E:\\Autorun.inf"}));

  std::vector<int> ended = table_.ended;
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<int>{on_drive, worm_copy, wscript, cmd}));
  for (int pid : {sshd_pid, user_program, unreadable, protected_cmd}) {
    EXPECT_TRUE(table_.Running(pid)) << pid;
  }
  EXPECT_FALSE(PathExists(worm));
  for (const std::string& file : {copy, namesake, sshd}) EXPECT_TRUE(PathExists(file)) << file;
  // A start-up value goes only when its program is the drive's own (on the drive, or its
  // bytes): "exact" starts the user's program that is only named like the target, and the
  // script hosts' values name no drive program.
  EXPECT_EQ(RunValueNames(), (TextList{"Wscript", "daemon", "exact", "longer", "script"}));
}

// The autorun virus code comes only from a suspicious Autorun.inf of a fixed drive: then the
// programs with that code are ended, deleted and taken out of the start-up keys whatever their
// letter case; a benign Autorun.inf never makes its program a virus.
TEST_F(DriveScanTest, AutorunVirusCodeComesOnlyFromASuspiciousAutorun) {
  for (bool suspicious : {false, true}) {
    CleanEnv env;
    FakeProcessTable table;
    env.Write('C', "Autorun.inf",
              suspicious ? "[autorun]\nshellexecute=tool.exe\n"
                         : "[autorun]\nshellexecute=tool.exe\nicon=tool.ico\n");
    std::string tool = env.Write('C', "tool.exe", "TOOL");
    std::string dropped = env.Write('C', "Temp/Helper.exe", "TOOL");
    const int helper = table.Add("Helper.exe", "C:\\Temp\\Helper.exe");
    const int other = table.Add("other.exe", "C:\\Temp\\other.exe");
    auto key = env.machine().registry().OpenKey(RegRoot::kCurrentUser, kRunKey, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue(RegValue::MakeString("helper", "C:\\TEMP\\HELPER.EXE /start")));
    env.Write('E', "Autorun.inf", "[autorun]\n");

    TextList targets = GetAutorunTargets(env.machine(), "E:\\");
    ScanState state;
    TextList removed = CleanAutorunLeftovers(env.ctx, state, table, targets);

    EXPECT_EQ(AutorunVirusCode(env.ctx, state), suspicious ? FileCode(env.machine(), tool) : "");
    EXPECT_EQ(table.Running(helper), !suspicious);
    EXPECT_TRUE(table.Running(other));
    EXPECT_EQ(PathExists(dropped), !suspicious);
    EXPECT_TRUE(PathExists(tool));  // not on the drive being cleaned
    EXPECT_EQ(env.machine().registry().Values(RegRoot::kCurrentUser, kRunKey).empty(), suspicious);
    EXPECT_EQ(removed.size(), suspicious ? 2u : 1u) << ::testing::PrintToString(removed);
  }
}

// Root executables named in a FileToDelete text are deleted (a plain substring test); nothing
// below the root, no folder and no other file.
TEST_F(DriveScanTest, RootExecutablesNamedByTheDefinitionsAreDeleted) {
  env_.WriteDefinitions(
      "[VirusName]\nName=ONE,TWO\n[ONE]\nFileToDelete=%disk%\\xdata.exe\n"
      "[TWO]\nFileToDelete=%systemroot%\\Run32.EXE\n");
  std::string data = env_.Write('E', "DATA.exe");
  std::string run = env_.Write('E', "run32.exe");
  std::string keep = env_.Write('E', "setup.exe");
  std::string below = env_.Write('E', "sub/xdata.exe");
  std::string folder = env_.Dir('E', "xdata.exe");
  std::string doc = env_.Write('E', "data.doc");

  EXPECT_EQ(CleanRootExecutables(env_.ctx, "E:\\"), (TextList{"E:\\DATA.exe", "E:\\run32.exe"}));
  EXPECT_FALSE(PathExists(data));
  EXPECT_FALSE(PathExists(run));
  for (const std::string& path : {keep, below, folder, doc}) EXPECT_TRUE(PathExists(path)) << path;

  env_.WriteDefinitions("");
  env_.Write('E', "DATA.exe");
  EXPECT_EQ(CleanRootExecutables(env_.ctx, "E:\\"), TextList{});
}

// A benign Autorun.inf does not stop the clean of a drive where the walk found something: its
// targets go with the finding. A second scan finds nothing; the user's files stay.
TEST_F(DriveScanTest, ScanDriveCleansWhatTheWalkFoundWithTheAutorunTargets) {
  env_.Write('E', "Autorun.inf", "[autorun]\nshell\\open\\command=setup.exe\nicon=setup.ico\n");
  std::string setup = env_.Write('E', "setup.exe", "setup");
  std::string disguised = env_.Write('E', "Photos/Holiday.exe", testing::FolderIconProgram());
  std::string document = env_.Write('E', "Photos/Holiday/beach.jpg", "jpg");

  RecordingJob sink;
  std::vector<FileThreat> threats;
  TextList removed = ScanDrive(env_.ctx, state_, table_, "E:\\", sink.job, &threats);
  EXPECT_EQ(removed, (TextList{"E:\\setup.exe", "E:\\Autorun.inf", "E:\\Photos\\Holiday.exe"}));
  EXPECT_FALSE(PathExists(setup));
  EXPECT_FALSE(PathExists(disguised));
  EXPECT_TRUE(PathExists(document));
  ASSERT_EQ(threats.size(), 1u);
  EXPECT_EQ(threats[0].name, kFolderVirusName);
  EXPECT_EQ(sink.findings,
            (std::map<std::string, std::string>{{"E:\\Photos\\Holiday.exe", kFolderVirusName}}));

  EXPECT_EQ(ScanDrive(env_.ctx, state_, table_, "E:\\", job_.job), TextList{});
  EXPECT_TRUE(PathExists(document));
}

// A suspicious Autorun.inf alone is enough; without any definitions the generic clean still
// deletes it and ends the script hosts.
TEST_F(DriveScanTest, SuspiciousAutorunIsCleanedWithoutDefinitions) {
  std::string autorun = env_.Write('E', "Autorun.inf", "[autorun]\n");
  const int cmd = table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(ScanDrive(env_.ctx, state_, table_, "E:", job_.job), TextList{"E:\\Autorun.inf"});
  EXPECT_FALSE(PathExists(autorun));
  EXPECT_FALSE(table_.Running(cmd));
}

// Clean drives are left alone: no process is looked at; the fixed drive's walk stays in its
// root folder.
TEST_F(DriveScanTest, CleanDrivesTouchNothing) {
  env_.Write('C', "Autorun.inf", "[autorun]\nopen=setup.exe\nicon=setup.ico\n");
  std::string below_root = env_.Write('C', "Users/Photos.exe", testing::FolderIconProgram());
  table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe");

  RecordingJob sink;
  EXPECT_EQ(ScanFixedDrives(env_.ctx, state_, table_, sink.job), TextList{});
  EXPECT_EQ(ScanRemovableDrives(env_.ctx, state_, table_, sink.job), TextList{});
  EXPECT_EQ(table_.snapshots, 0);
  EXPECT_TRUE(PathExists(below_root));
  EXPECT_EQ(std::count(sink.progress.begin(), sink.progress.end(), "C:\\Autorun.inf"), 1);
}

// Once the job's stop is requested the walk ends and no further drive is begun.
TEST(DriveScanStop, StopEndsTheDriveLoop) {
  testing::TestMachine machine(
      {{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE}});
  for (char letter : {'E', 'F'}) {
    for (int i = 0; i < 5; ++i) {
      machine.temp().WriteFile(std::string("drives/") + letter + "/f" + std::to_string(i) + ".txt",
                               "x");
    }
  }
  machine.temp().WriteFile("drives/F/Autorun.inf", "[autorun]\n");
  ScriptedUi ui;
  Context ctx(machine.machine(), ui, "");
  FakeProcessTable table;
  RecordingJob sink;
  sink.on_progress = [&](const std::string&) { sink.stop.request_stop(); };

  ScanState state;
  EXPECT_EQ(ScanRemovableDrives(ctx, state, table, sink.job), TextList{});
  EXPECT_EQ(sink.progress.size(), 1u);
  EXPECT_TRUE(fs::exists(machine.Native('F', "Autorun.inf")));
}

// The arrival clean: definitions by the targets, the targets, the named root executables;
// the entries removed, and the pop-up's lines; nothing for a drive whose Autorun.inf is benign.
TEST_F(DriveScanTest, ArrivedDriveReportsWhatWasDeleted) {
  env_.WriteDefinitions(ShippedDefinitions());
  env_.Write('E', "Autorun.inf", "[autorun]\nicon=drive.ico\nshellexecute=go.exe\n");
  std::string go = env_.Write('E', "go.exe");
  EXPECT_EQ(CleanArrivedDrive(env_.ctx, "E:\\"), TextList{});
  EXPECT_TRUE(PathExists(go));

  env_.Write('E', "Autorun.inf", "[autorun]\nshellexecute=go.exe\n");
  env_.Write('E', "RavMonE.exe");
  std::string document = env_.Write('E', "go.doc");
  const TextList removed = CleanArrivedDrive(env_.ctx, "E:\\");
  EXPECT_EQ(removed, (TextList{"E:\\go.exe", "E:\\Autorun.inf", "E:\\RavMonE.exe"}));
  EXPECT_EQ(
      PrefixFindings(env_.ctx, removed),
      (TextList{"Deleted: E:\\go.exe", "Deleted: E:\\Autorun.inf", "Deleted: E:\\RavMonE.exe"}));
  EXPECT_FALSE(PathExists(go));
  EXPECT_TRUE(PathExists(document));
  EXPECT_EQ(CleanArrivedDrive(env_.ctx, "E:\\"), TextList{});
}

// A hostile drive: targets that climb out, point through a link out of the drive or hold
// wildcards, many root entries and a deep tree. Nothing outside the drive is touched, the
// user's documents stay, and a second scan finds nothing.
TEST_F(DriveScanTest, HostileDriveNeverReachesOutside) {
  env_.WriteDefinitions(ShippedDefinitions());
  const testing::TempDir& temp = env_.test_machine.temp();
  std::string outside = temp.MakeDir("outside");
  std::string victim = temp.WriteFile("outside/victim.exe", "VICTIM");
  std::string victim_link_target = temp.WriteFile("outside/sxs.exe", "VICTIM2");
  fs::create_symlink(outside, env_.Native('E', "out"));
  fs::create_symlink(victim_link_target, env_.Native('E', "sxs.exe"));
  env_.Write('E', "Autorun.inf",
             "[autorun]\nshellexecute=..\\..\\outside\\victim.exe\n"
             "shell\\open\\command=out\\victim.exe\nshell\\a\\command=*.doc\n"
             "shell\\b\\command=C:\\Windows\\System32\\cmd.exe\nshell\\c\\command=\\\\\n"
             "shell\\d\\command=sxs.exe\n");
  std::string document = env_.Write('E', "thesis.doc", "years of work");
  std::string newline_name = env_.Write('E', "bad\nname.exe", "x");
  const int outside_process = table_.Add("victim.exe", outside + "/victim.exe");
  const int system_cmd = table_.Add("cmd.exe", "C:\\Windows\\System32\\cmd.exe", "", true);
  // Many entries in the root, a tree deeper than the walk goes.
  for (int i = 0; i < 100000; ++i) {
    std::ofstream(env_.Native('E', "n" + std::to_string(i) + ".txt"));
  }
  std::string deep = env_.Native('E', "deep");
  for (int i = 0; i < 300; ++i) deep += "/d";
  fs::create_directories(deep);
  std::ofstream(deep + "/Photos.exe") << testing::FolderIconProgram();

  EXPECT_EQ(Targets(), (TextList{"E:\\out\\victim.exe", "E:\\sxs.exe", "E:\\Autorun.inf"}));
  EXPECT_FALSE(ScanDrive(env_.ctx, state_, table_, "E:\\", job_.job).empty());
  EXPECT_FALSE(PathExists(env_.Native('E', "Autorun.inf")));
  EXPECT_FALSE(PathExists(env_.Native('E', "sxs.exe")));  // the link itself, by the definitions
  for (const std::string& path : {victim, victim_link_target, document, newline_name}) {
    EXPECT_TRUE(PathExists(path)) << path;
  }
  EXPECT_TRUE(table_.Running(outside_process));
  EXPECT_TRUE(table_.Running(system_cmd));
  // The link out of the drive goes itself (a threat to the desktop); the folder it named stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_.Native('E', "out"))));
  EXPECT_TRUE(fs::is_directory(outside));

  // Target lists from elsewhere that hold wildcards name no file, even where a file of that
  // name (in another letter case) is there.
  std::string star = env_.Write('E', "*.doc");
  TextList wildcards = {"E:\\*.DOC", "E:\\thesis?doc"};
  EXPECT_EQ(CleanAutorunLeftovers(env_.ctx, state_, table_, wildcards), TextList{});
  EXPECT_TRUE(PathExists(document));
  EXPECT_TRUE(PathExists(star));

  EXPECT_EQ(ScanDrive(env_.ctx, state_, table_, "E:\\", job_.job), TextList{});
}

// Files the engine only calls encrypted are reported, never removed, and are no reason to
// clean the drive.
TEST(DriveScanEngine, EncryptedArchivesAreReportedButKept) {
  std::string library;
  for (const char* path : {TVX_BIN_DIR "/wipob.bin", "/usr/lib/x86_64-linux-gnu/libclamav.so.12",
                           "/usr/lib/aarch64-linux-gnu/libclamav.so.12"}) {
    if (fs::exists(path)) {
      library = path;
      break;
    }
  }
  if (library.empty()) GTEST_SKIP() << "libclamav is not available";
  CleanEnv env;
  const testing::TempDir& temp = env.test_machine.temp();
  std::string signatures = temp.MakeDir("signatures");
  fs::copy(TVX_SOURCE_DIR "/resources/signatures", signatures);
  auto engine = std::make_shared<TClamAV>(library);
  engine->SetDBDir(signatures + "/");
  engine->SetTempDir(temp.MakeDir("scratch"));
  engine->SetActive(true);
  if (!engine->Active()) GTEST_SKIP() << "the engine did not load";
  env.ctx.engine = engine;

  std::string archive = env.Write('E', "backup.exe", EncryptedZip());
  FakeProcessTable table;
  ScanState state;
  RecordingJob job;
  std::vector<FileThreat> threats;
  EXPECT_EQ(ScanRemovableDrives(env.ctx, state, table, job.job, &threats), TextList{});
  EXPECT_TRUE(PathExists(archive));
  EXPECT_EQ(threats.size(), 1u);
  EXPECT_EQ(table.snapshots, 0);  // alone it is no reason to clean: nothing at all is done

  std::string eicar = env.Write(
      'E', "docs/EICAR.COM",
      std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  threats.clear();
  EXPECT_EQ(ScanRemovableDrives(env.ctx, state, table, job.job, &threats),
            TextList{"E:\\docs\\EICAR.COM"});
  EXPECT_TRUE(PathExists(archive));
  EXPECT_FALSE(PathExists(eicar));
  ASSERT_EQ(threats.size(), 2u);
  for (const FileThreat& threat : threats) {
    EXPECT_EQ(threat.removable, threat.path != "E:\\backup.exe") << threat.path;
  }
}

// `tvx clean-drive` with a program folder holding the shipped sample definitions and the
// language files: the definitions are prepared on first use, and the report is printed.
TEST(CleanDriveCommand, CleansAReadyDriveAndReportsEachRemoval) {
  if (!fs::exists(TVX_BIN_DIR "/kernel.dll") || !fs::exists(TVX_BIN_DIR "/Lang")) {
    GTEST_SKIP() << "the program folder has no data or language files";
  }
  testing::TestMachine machine({{'C', DRIVE_FIXED},
                                {'D', DRIVE_CDROM},
                                {'E', DRIVE_REMOVABLE},
                                {'F', DRIVE_REMOVABLE, false}});
  machine.SetHostEnvironment();
  std::string program = machine.temp().MakeDir("program") + "/";
  fs::copy_file(TVX_BIN_DIR "/kernel.dll", program + "kernel.dll");
  fs::copy(TVX_BIN_DIR "/Lang", program + "Lang", fs::copy_options::recursive);
  machine.temp().WriteFile("drives/E/Autorun.inf", "[AutoRun]\r\nshellexecute=sxs.exe\r\n");
  machine.temp().WriteFile("drives/E/sxs.exe", "worm");
  std::string document = machine.temp().WriteFile("drives/E/notes.txt", "mine");
  ScriptedUi ui;
  auto tvx = [&](std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    CommandEnv env(out, err, false);
    env.set_program_folder(program);
    env.set_ui(&ui);
    args.insert(args.begin(), "clean-drive");
    int status = RunTvx(env, args);
    return testing::TvxRun{status, out.str(), err.str()};
  };

  testing::TvxRun run = tvx({"E:"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "Deleted: E:\\SXS.EXE\tSXS\nDeleted: E:\\AUTORUN.INF\tSXS\n");
  EXPECT_TRUE(PathExists(document));
  run = tvx({"--json", machine.drive_root('E')});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  machine.temp().WriteFile("drives/E/Autorun.inf", "[AutoRun]\nshellexecute=sxs.exe\n");
  run = tvx({"--json", "e"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out,
            "{\"path\":\"E:\\\\AUTORUN.INF\",\"threat\":\"SXS\",\"report\":\"Deleted: "
            "E:\\\\AUTORUN.INF\",\"action\":\"removed\",\"outcome\":\"done\"}\n");

  for (const char* bad : {"D:", "F:", "Q:", "E:\\sub"}) {
    run = tvx({bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(run.err.rfind("tvx: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(tvx({}).status, 2);
}

}  // namespace
}  // namespace tvx
