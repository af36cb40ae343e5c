// A clean machine: Windows' own programs in their genuine folders (names that USB worms copy,
// imitate or launch), an antivirus whose process name a worm imitates, and an owner's documents
// drive with the shortcuts, scripts, install files and hidden folder people keep on one. The
// memory, fixed-drive and removable-drive scans of `tvx` must find nothing and change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/ui.h"
#include "platform/attributes.h"
#include "platform/registry.h"
#include "support/pe_builder.h"
#include "support/program_folder.h"
#include "support/scripted_ui.h"
#include "support/shortcut_file.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ShortcutBytes;
using testing::TestMachine;

// Windows' programs and libraries that worms name, by folder.
constexpr const char* kSystemFiles[] = {
    "svchost.exe",  "csrss.exe",   "winlogon.exe", "lsass.exe",    "services.exe", "smss.exe",
    "spoolsv.exe",  "ctfmon.exe",  "wuauclt.exe",  "taskmgr.exe",  "chkdsk.exe",   "calc.exe",
    "cmd.exe",      "wscript.exe", "cscript.exe",  "rundll32.exe", "msiexec.exe",  "mshta.exe",
    "userinit.exe", "regedit.exe", "notepad.exe",  "ntdll.dll",    "msv1_0.dll",   "shell32.dll",
    "aaaamon.dll",  "kernel32.dll"};
// These go straight into C:\\Windows; regedit.exe and notepad.exe are placed in both folders.
constexpr const char* kWindowsFiles[] = {"explorer.exe", "regedit.exe", "notepad.exe",
                                         "win.ini",      "system.ini",  "Thumbs.db"};

// Every entry below the machine's drives: its kind, attributes and bytes.
std::map<std::string, std::string> Snapshot(TestMachine& m, const std::string& skip) {
  // Keyed by native path, each value is "attributes:" plus the bytes of a regular file, so
  // comparing two snapshots catches changed bits, changed bytes and added or removed entries.
  std::map<std::string, std::string> entries;
  const fs::path drives = m.temp() / "drives";
  for (auto it = fs::recursive_directory_iterator(drives); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    // An entry under the skipped prefix is left out, and the tree below it is not walked.
    if (path.starts_with(skip)) {
      it.disable_recursion_pending();
      continue;
    }
    std::string state = std::to_string(GetFileAttributes(m.machine(), path)) + ":";
    if (it->is_regular_file()) {
      // ReadFile takes a path relative to the temp root, such as "drives/E/bob.ico".
      state += m.temp().ReadFile(fs::relative(it->path(), m.temp() / "").string());
    }
    entries[path] = state;
  }
  return entries;
}

TEST(CleanCorpus, TheThreeScansFindNothingAndTouchNothing) {
  // Without the program's data files the scans have no definitions to use, so the test is skipped.
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  TestMachine m({{'C', DRIVE_FIXED}, {'D', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}});
  m.SetHostEnvironment();
  // A trailing '/' is appended so the folder can be used directly as the program path.
  const std::string program = m.temp().MakeDir("program") + "/";
  testing::CopyProgramData(program);
  // Selects English for the program's texts.
  m.temp().WriteFile("program/Lang.ini", "[Language]\nCurrent=ENGLISH\n");

  // One empty image shared by every program, so no program carries bytes of its own.
  const std::string pe = testing::BuildPe({});
  for (const char* name : kSystemFiles)
    m.temp().WriteFile(std::string("drives/C/Windows/System32/") + name, pe);
  for (const char* name : kWindowsFiles)
    m.temp().WriteFile(std::string("drives/C/Windows/") + name, pe);
  m.temp().WriteFile("drives/C/Windows/System32/drivers/etc/hosts", "127.0.0.1 localhost\n");
  m.temp().WriteFile("drives/C/Windows/system/setup.exe", pe);
  m.temp().WriteFile("drives/C/Program Files/Rising/Rav/RavMon.exe", pe);
  m.temp().WriteFile("drives/C/Program Files/Common Files/Microsoft Shared/MSInfo/msinfo32.exe",
                     pe);
  m.temp().WriteFile("drives/C/Users/bob/NTUSER.DAT", "hive");
  m.temp().WriteFile("drives/C/Users/bob/Desktop/todo.txt", "call the bank");
  // A recycle bin folder with an empty INFO2 file, as Windows keeps one.
  m.temp().WriteFile("drives/C/RECYCLER/S-1-5-21-1004336348-1177238915-682003330-512/INFO2", "");
  // An install disc copied to a second disk: its Autorun.inf sets an icon.
  m.temp().WriteFile("drives/D/autorun.inf", "[autorun]\r\nopen=setup.exe\r\nicon=setup.ico\r\n");
  m.temp().WriteFile("drives/D/setup.exe", pe);
  m.temp().WriteFile("drives/D/setup.ico", "icon");

  // The owner's stick.
  m.temp().WriteFile("drives/E/autorun.inf", "[autorun]\r\nlabel=Bob\r\nicon=bob.ico\r\n");
  m.temp().WriteFile("drives/E/bob.ico", "icon");
  m.temp().WriteFile("drives/E/Documents/minutes.txt", "Minutes of the May meeting.\n");
  m.temp().WriteFile("drives/E/Documents/budget.xls", "budget");
  m.temp().WriteFile("drives/E/Documents/Thumbs.db", "thumbs");
  m.temp().WriteFile("drives/E/Documents/desktop.ini", "[.ShellClassInfo]\r\nIconResource=x\r\n");
  m.temp().WriteFile("drives/E/Apps/PortableApp/App.exe", pe);
  m.temp().WriteFile("drives/E/Apps/setup.exe", pe);
  m.temp().WriteFile("drives/E/backup.vbs", "WScript.Echo \"copying\"\n");
  // Shortcuts to ordinary targets. Backup.lnk launches wscript.exe with a script, the pattern a
  // worm uses, here pointing at the owner's own backup script.
  m.temp().WriteFile("drives/E/App.lnk", ShortcutBytes("E:\\Apps\\PortableApp\\App.exe"));
  m.temp().WriteFile("drives/E/Backup.lnk",
                     ShortcutBytes("C:\\Windows\\System32\\wscript.exe", "backup.vbs"));
  m.temp().WriteFile("drives/E/minutes.lnk", ShortcutBytes("E:\\Documents\\minutes.txt"));
  m.temp().WriteFile("drives/E/Private/diary.txt", "dear diary");
  // The owner's own hidden folder; the scan offers it for recovery once.
  ASSERT_TRUE(SetFileAttributes(m.machine(), m.Native('E', "Private"), FILE_ATTRIBUTE_HIDDEN));
  m.temp().WriteFile("drives/E/Private.lnk",
                     ShortcutBytes("C:\\Windows\\explorer.exe", "E:\\Private"));

  Registry& registry = m.machine().registry();
  const char* run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const char* winlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
  // Both keys must open before values are written into them.
  ASSERT_TRUE(registry.OpenKey(RegRoot::kLocalMachine, run, true));
  ASSERT_TRUE(registry.OpenKey(RegRoot::kLocalMachine, winlogon, true));
  ASSERT_TRUE(
      registry.SetValue(RegRoot::kLocalMachine, run,
                        RegValue::MakeString("ctfmon", "C:\\Windows\\System32\\ctfmon.exe")));
  ASSERT_TRUE(registry.SetValue(RegRoot::kLocalMachine, winlogon,
                                RegValue::MakeString("Shell", "Explorer.exe")));
  // The trailing comma in Userinit is the form Windows itself stores.
  ASSERT_TRUE(
      registry.SetValue(RegRoot::kLocalMachine, winlogon,
                        RegValue::MakeString("Userinit", "C:\\Windows\\system32\\userinit.exe,")));
  // Both keys' values are captured so any added, removed or changed value shows after the scan.
  const std::vector<RegValue> run_before = registry.Values(RegRoot::kLocalMachine, run);
  const std::vector<RegValue> winlogon_before = registry.Values(RegRoot::kLocalMachine, winlogon);

  // The program's own temporary folder (C:\Temp) receives its prepared data.
  const std::string temp = m.Native('C', "Temp");
  // C:\\Temp is left out because the program writes its prepared data there.
  const std::map<std::string, std::string> before = Snapshot(m, temp);
  ScriptedUi ui;
  // ScriptedUi answers the program's prompts and counts them by name.
  testing::TvxRun scan = testing::RunTvxWith(program, ui, {"scan"});
  EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
  // Empty output means the scan found nothing to report.
  EXPECT_EQ(scan.out, "");
  // Every entry on C:, D: and E: outside C:\\Temp must be unchanged.
  EXPECT_EQ(Snapshot(m, temp), before);
  EXPECT_EQ(registry.Values(RegRoot::kLocalMachine, run), run_before);
  EXPECT_EQ(registry.Values(RegRoot::kLocalMachine, winlogon), winlogon_before);
  // The owner's hidden folder is offered for recovery (and left as it is when declined).
  EXPECT_EQ(ui.Count("recovery"), 1);
}

}  // namespace
}  // namespace tvx
