/*
 * Tests how an autorun file in a drive's root is reduced to the files it would start.
 * GetAutorunTargets reads the first autorun section in either UTF-8 or UTF-16, takes each
 * qualifying command line down to one path on the same drive, and drops whatever would leave the
 * drive or name more than one file. The autorun file's own path comes last. FirstScriptTarget then
 * picks one existing target, and AutorunVirusCode turns the target found on a fixed drive into a
 * code, which is kept in the ScanState of the run.
 */
#include "detect/autorun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/context.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TestMachine;

class AutorunTest : public ::testing::Test {
 protected:
  void WriteAutorun(std::string_view content, std::string_view name = "Autorun.inf") {
    m_.temp().WriteFile(std::string("drives/E/") + std::string(name), content);
  }
  // Always the removable drive E: of the fixture.
  TextList Targets() { return GetAutorunTargets(m_.machine(), "E:\\"); }

  TestMachine m_{{{'C', DRIVE_FIXED}, {'D', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
};

TEST_F(AutorunTest, ReducesCommandLinesToTheFilesTheyStart) {
  struct Case {
    std::string section;
    TextList targets;  // before the closing E:\Autorun.inf
  };
  // A line counts when its key is shellexecute or contains "command", or its value contains
  // "command"; plain open= and icon= do not. A program such as wscript or rundll32 is passed over
  // for its first argument, and a ',' or a blank ends the name. Quotes are removed only when they
  // wrap the whole value. X.exe and x.EXE give one target, in the first spelling, and a key
  // repeated in another case adds nothing.
  const Case cases[] = {
      {"shellexecute=wscript.exe x.vbs", {"E:\\x.vbs"}},
      {"shell\\open\\command=rundll32.exe abc.dll,Run", {"E:\\abc.dll"}},
      {"shell\\auto\\command=./sub/run.exe -s", {"E:\\sub\\run.exe"}},
      {"open=setup.exe\nicon=setup.ico", {}},
      // "command" in the value qualifies the line too.
      {"open=command.com", {"E:\\command.com"}},
      {"shell\\open\\command=X.exe\nshellexecute=x.EXE", {"E:\\X.exe"}},
      {"shell\\open\\command=a.exe\nSHELL\\OPEN\\COMMAND=b.exe", {"E:\\a.exe"}},
      {"shell\\open\\command=\"x.exe\"", {"E:\\x.exe"}},
      {"shell\\open\\command=\"x.exe\" /s", {"E:\\\"x.exe\""}},
      {"shellexecute=WScript.exe   run.vbe\nshell\\1\\command=y.exe,arg",
       {"E:\\run.vbe", "E:\\y.exe"}},
      // A leading '\' is the drive's root, as on Windows.
      {"shellexecute=\\x.exe\nshell\\2\\command=..\\y.exe", {"E:\\x.exe", "E:\\y.exe"}},
  };
  for (const Case& c : cases) {
    // The [Other] section's shellexecute line must not appear among the targets.
    WriteAutorun("[AutoRun]\r\n" + c.section + "\r\n[Other]\r\nshellexecute=other.exe\r\n");
    TextList expected = c.targets;
    expected.push_back("E:\\Autorun.inf");
    EXPECT_EQ(Targets(), expected) << c.section;
  }
}

TEST_F(AutorunTest, ReadsOnlyTheFirstAutorunSectionInAnyEncoding) {
  // Lines before any section and in [x] are ignored, and the second [AUTORUN] header, though it
  // matches in another case, is not read.
  WriteAutorun(
      "shellexecute=before.exe\n[x]\nshellexecute=x.exe\n[autorun]\nshellexecute=a.exe\n"
      "[AUTORUN]\nshell\\open\\command=b.exe\n");
  EXPECT_EQ(Targets(), (TextList{"E:\\a.exe", "E:\\Autorun.inf"}));

  // A UTF-16LE file with a byte-order mark is read too, and its names come back as UTF-8.
  WriteAutorun("\xFF\xFE" + EncodeUtf16Le("[autorun]\r\nshellexecute=\xE7\x97\x85.exe\r\n"));
  EXPECT_EQ(Targets(), (TextList{"E:\\\xE7\x97\x85.exe", "E:\\Autorun.inf"}));
}

TEST_F(AutorunTest, TargetsNeverLeaveTheDriveOrNameMoreThanOneFile) {
  const char* hostile[] = {
      "../../etc/passwd",
      "..\\..\\x.exe",
      "sub\\..\\..\\x.exe",
      "C:\\Windows\\x.exe",
      "E:\\x.exe",
      "*.exe",
      "a?.exe",
      "sub\\*",
      "x.exe:stream",
      "sub\\",
      ".\\",
      "sub\\.\\x.exe",
      "a\x01.exe",
      "..",
      "\\..\\x.exe",
  };
  std::string section = "[autorun]\n";
  int n = 0;
  for (const char* target : hostile) {
    // Alone, each hostile value leaves only the autorun file; they are also gathered as numbered
    // shell keys into one section with a harmless last line.
    WriteAutorun(std::string("[autorun]\nshellexecute=") + target + "\n");
    EXPECT_EQ(Targets(), TextList{"E:\\Autorun.inf"}) << target;
    section += "shell\\" + std::to_string(n++) + "\\command=" + target + "\n";
  }
  // Among hostile lines a harmless one still counts.
  WriteAutorun(section + "shell\\ok\\command=ok.exe\n");
  EXPECT_EQ(Targets(), (TextList{"E:\\ok.exe", "E:\\Autorun.inf"}));
}

TEST_F(AutorunTest, OnlyARegularAutorunFileIsRead) {
  std::string outside = m_.temp().WriteFile("outside.inf", "[autorun]\nshellexecute=evil.exe\n");
  const TextList none = {"E:\\Autorun.inf"};
  EXPECT_EQ(Targets(), none);  // missing

  // A symbolic link to a file outside the drive is not followed.
  fs::create_symlink(outside, m_.Native('E', "Autorun.inf"));
  EXPECT_EQ(Targets(), none);
  fs::remove(m_.Native('E', "Autorun.inf"));

  // A named pipe with no writer.
  ASSERT_EQ(mkfifo(m_.Native('E', "Autorun.inf").c_str(), 0600), 0);
  EXPECT_EQ(Targets(), none);  // and does not hang
  fs::remove(m_.Native('E', "Autorun.inf"));

  fs::create_directory(m_.Native('E', "Autorun.inf"));
  EXPECT_EQ(Targets(), none);
  fs::remove(m_.Native('E', "Autorun.inf"));

  // The upper-case file name is found, yet the listed path keeps the spelling Autorun.inf.
  WriteAutorun("[autorun]\nshellexecute=found.exe\n", "AUTORUN.INF");
  EXPECT_EQ(Targets(), (TextList{"E:\\found.exe", "E:\\Autorun.inf"}));
}

TEST_F(AutorunTest, SurvivesHugeFilesNulBytesAndManyLines) {
  // 10 MB of other lines before the section: the whole file is read.
  std::string big(10 << 20, ';');
  // Lines of 80 semicolons, so the section starts only after 10 MB.
  for (size_t i = 80; i < big.size(); i += 81) big[i] = '\n';
  WriteAutorun(big + "\n[autorun]\nshellexecute=late.exe\n");
  EXPECT_EQ(Targets(), (TextList{"E:\\late.exe", "E:\\Autorun.inf"}));

  // A line ends at its first NUL; a value that is empty then names nothing.
  WriteAutorun("[autorun]\nshellexecute=a.exe\0b.exe\nshell\\x\\command=\0c.exe\n"s);
  EXPECT_EQ(Targets(), (TextList{"E:\\a.exe", "E:\\Autorun.inf"}));

  std::string many = "[autorun]\n";
  for (int i = 0; i < 10000; ++i) {
    many += "shell\\" + std::to_string(i) + "\\command=f" + std::to_string(i) + ".exe\n";
  }
  WriteAutorun(many);
  TextList targets = Targets();
  // Only bounds are checked: more than 100 targets and at most all 10000 plus the autorun file, so
  // a cap on the count passes.
  ASSERT_GT(targets.size(), 100u);
  ASSERT_LE(targets.size(), 10001u);
  EXPECT_EQ(targets.front(), "E:\\f0.exe");
  EXPECT_EQ(targets.back(), "E:\\Autorun.inf");
}

TEST(NormalizeSlashesTest, OneBackslashForEveryRunOfSlashes) {
  // Mixed runs such as "\\\\/" also become one '\', at either end of the text as well.
  EXPECT_EQ(NormalizeSlashes("a//b\\\\/c/"), "a\\b\\c\\");
  EXPECT_EQ(NormalizeSlashes("/x"), "\\x");
  EXPECT_EQ(NormalizeSlashes("plain"), "plain");
}

TEST_F(AutorunTest, FirstScriptTargetIsAnExistingProgramOrScript) {
  m_.temp().WriteFile("drives/E/doc.txt", "d");
  m_.temp().WriteFile("drives/E/x.exe.txt", "x");
  m_.temp().WriteFile("drives/E/y.vbs", "y");
  m_.temp().MakeDir("drives/E/dir.exe");
  fs::create_symlink(m_.temp() / "drives/E/y.vbs", m_.Native('E', "link.exe"));
  TextList targets = {"E:\\missing.exe", "E:\\dir.exe",   "E:\\link.exe",
                      "E:\\doc.txt",     "E:\\X.EXE.txt", "E:\\y.vbs"};
  // The missing file, the folder and the symbolic link are passed over, and so is doc.txt.
  // X.EXE.txt matches the file on disk case-insensitively and comes back in the list's spelling,
  // so y.vbs is never reached.
  EXPECT_EQ(FirstScriptTarget(m_.machine(), targets), "E:\\X.EXE.txt");
  // With nothing that qualifies, the result is an empty string.
  EXPECT_EQ(FirstScriptTarget(m_.machine(), {"E:\\doc.txt", "E:\\Autorun.inf"}), "");
}

TEST_F(AutorunTest, VirusCodeComesFromAFixedDriveAndIsKeptForTheRun) {
  ScriptedUi ui;
  Context ctx(m_.machine(), ui, "");
  ScanState state;
  // The removable drive's target never gives the code.
  WriteAutorun("[autorun]\nshellexecute=usb.exe\n");
  m_.temp().WriteFile("drives/E/usb.exe", "usb");
  // A target on the removable E: never gives a code.
  EXPECT_EQ(AutorunVirusCode(ctx, state), "");

  // An empty target identifies nothing: it is passed over and nothing is kept.
  m_.temp().WriteFile("drives/C/Autorun.inf", "[autorun]\nshellexecute=empty.exe\n");
  m_.temp().WriteFile("drives/C/empty.exe", "");
  m_.temp().WriteFile("drives/D/autorun.inf", "[autorun]\nopen=x\nshell\\open\\command=run.exe\n");
  // C:'s target is empty, and D:'s run.exe does not exist yet, so there is no code.
  EXPECT_EQ(AutorunVirusCode(ctx, state), "");
  EXPECT_FALSE(state.autorun_virus_code.has_value());

  m_.temp().WriteFile("drives/D/run.exe", "abc");
  // With content in run.exe, D: gives the code and state keeps it; after the file is removed, the
  // kept code is still returned.
  EXPECT_EQ(AutorunVirusCode(ctx, state), "352441C2");
  EXPECT_EQ(state.autorun_virus_code, "352441C2");
  fs::remove(m_.Native('D', "run.exe"));
  EXPECT_EQ(AutorunVirusCode(ctx, state), "352441C2");
  // Another job keeps nothing of this one's.
  ScanState other;
  // A fresh ScanState looks again and finds nothing, since run.exe is gone.
  EXPECT_EQ(AutorunVirusCode(ctx, other), "");
}

}  // namespace
}  // namespace tvx
