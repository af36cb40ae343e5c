// The shipped definition database: what `tvx def` shows of it, and the rules its entries keep
// so that cleaning a worm never takes a Windows file or an install drive's own program.
#include <gtest/gtest.h>

#include <string>

#include "base/ascii.h"
#include "base/ui.h"
#include "data/definitions.h"
#include "platform/ini.h"
#include "support/program_folder.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

// The database's source INI, read directly and unencrypted for the rule checks below.
const std::string kDatabase = TVX_SOURCE_DIR "/resources/definitions/kernel.ini";

TEST(DefCommand, ListsTheFamiliesAndShowsAnEntry) {
  // Skipped when the built data files are absent, since there is nothing to prepare.
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  testing::TestMachine m;
  m.SetHostEnvironment();
  const std::string program = m.temp().MakeDir("program") + "/";
  testing::CopyProgramData(program);
  ScriptedUi ui;
  // def reads only what prepare has written, so prepare has to succeed first.
  ASSERT_EQ(testing::RunTvxWith(program, ui, {"prepare"}).status, 0);

  const std::string names = testing::RunTvxWith(program, ui, {"def", "names"}).out;
  // Each family is wrapped in newlines and names gets a leading one, so only whole lines match,
  // the first line included.
  for (const char* family : {"\nRIMECUD\n", "\nHAMWEQ\n", "\nKAVO\n", "\nDUNIHI\n", "\nSXS\n"}) {
    EXPECT_NE(("\n" + names).find(family), std::string::npos) << family << names;
  }
  testing::TvxRun entry = testing::RunTvxWith(program, ui, {"def", "get", "KAVO"});
  EXPECT_EQ(entry.status, 0);
  EXPECT_NE(entry.out.find("Sign\t%systemroot%\\kavo.exe\n"), std::string::npos) << entry.out;
  EXPECT_NE(entry.out.find("Reg1\tregdeletevalue,HKCU\\Software\\Microsoft\\Windows\\CurrentVersion"
                           "\\Run,kava\n"),
            std::string::npos)
      << entry.out;
  // A --file naming Lang.ini is refused with status 2.
  EXPECT_EQ(testing::RunTvxWith(program, ui, {"def", "get", "KAVO", "--file", "Lang.ini"}).status,
            2);
}

// Genuine Windows files (system folder, Windows folder) with the names worms copy or imitate.
constexpr const char* kSystemFiles[] = {
    "SVCHOST.EXE", "CSRSS.EXE",   "WINLOGON.EXE", "LSASS.EXE",    "SERVICES.EXE", "SMSS.EXE",
    "SPOOLSV.EXE", "CTFMON.EXE",  "WUAUCLT.EXE",  "TASKMGR.EXE",  "CHKDSK.EXE",   "CALC.EXE",
    "CMD.EXE",     "WSCRIPT.EXE", "CSCRIPT.EXE",  "RUNDLL32.EXE", "MSIEXEC.EXE",  "USERINIT.EXE",
    "NTDLL.DLL",   "MSV1_0.DLL",  "AAAAMON.DLL",  "KERNEL32.DLL", "SHELL32.DLL"};
// Files of the Windows folder itself, checked under both %WINDIR% and C:\WINDOWS.
constexpr const char* kWindowsFiles[] = {"EXPLORER.EXE", "REGEDIT.EXE", "NOTEPAD.EXE", "WIN.INI",
                                         "SYSTEM.INI"};
// Programs install drives and the owner's sticks carry in their root.
constexpr const char* kRootNames[] = {"SETUP.EXE",   "AUTORUN.EXE", "INSTALL.EXE", "START.EXE",
                                      "RUN.EXE",     "LAUNCH.EXE",  "SYSTEM.EXE",  "INFO.EXE",
                                      "DRIVER.EXE",  "DATA.EXE",    "TEST.EXE",    "MUSIC.EXE",
                                      "PASSWORD.EXE"};

TEST(DefinitionDatabase, NeverNamesWindowsFilesOrAnInstallDrivesPrograms) {
  // The "None" default gives a single entry if the key is missing, and the size check then fails.
  const TextList names = SplitList(IniReadString(kDatabase, "VirusName", "Name", "None"));
  // Keeps an empty or cut-short list from passing every check below without testing anything.
  ASSERT_GE(names.size(), 30u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A name that ends another one would be credited with that virus's file matches.
    for (const std::string& other : names) {
      if (other != name) {
        // For example, with both KAVO and AKAVO listed, AKAVO ends with KAVO and fails this check.
        EXPECT_FALSE(other.ends_with(name)) << other;
      }
    }
    for (const char* key : {"Sign", "FileToDelete", "Immunity", "ProcessToKill", "Note"}) {
      // Each of these values must stay under 2048 bytes.
      EXPECT_LT(IniReadString(kDatabase, name, key, "").size(), 2048u) << key;
    }
    // Upper-cased once so that root names match in any case; the search is by substring, so any
    // path that contains SETUP.EXE also counts.
    const std::string files = UpperCase(IniReadString(kDatabase, name, "FileToDelete", "None"));
    for (const char* root_name : kRootNames) {
      EXPECT_EQ(files.find(root_name), std::string::npos) << root_name;
    }
    // Sign paths join the FileToDelete paths, and all are compared exactly with the upper-case
    // system paths built below.
    TextList paths = SplitList(IniReadString(kDatabase, name, "FileToDelete", "None"));
    for (const std::string& sign : SplitList(IniReadString(kDatabase, name, "Sign", "None"))) {
      paths.push_back(sign);
    }
    for (const std::string& path : paths) {
      for (const char* file : kSystemFiles) {
        EXPECT_NE(path, std::string("%SYSTEMROOT%\\") + file);
        EXPECT_NE(path, std::string("C:\\WINDOWS\\SYSTEM32\\") + file);
      }
      for (const char* file : kWindowsFiles) {
        EXPECT_NE(path, std::string("%WINDIR%\\") + file);
        EXPECT_NE(path, std::string("C:\\WINDOWS\\") + file);
      }
    }
  }
  // Files found by name anywhere on the system drive.
  for (const std::string& entry :
       SplitList(IniReadString(kDatabase, "Files", "VirusFileCode", ""))) {
    // The code is the text after the first '='; with no '=' find gives npos, npos + 1 wraps to 0,
    // and the whole entry is used.
    const std::string code = entry.substr(entry.find('=') + 1);
    // Only codes containing a dot are compared with the name lists.
    if (code.find('.') == std::string::npos) continue;
    for (const char* file : kSystemFiles) EXPECT_NE(code, file) << entry;
    for (const char* file : kWindowsFiles) EXPECT_NE(code, file) << entry;
    for (const char* file : kRootNames) EXPECT_NE(code, file) << entry;
  }
}

}  // namespace
}  // namespace tvx
