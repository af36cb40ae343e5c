/*
 * Tests the removal actions a cleaning run takes on the machine model: forced and pattern file
 * deletes, deletes of exactly the files found, deletes put off to the next start, ending processes
 * by name, path, pattern or command line, cleaning startup entries in the registry, and making
 * immunity folders. File tests work on a CleanEnv's drive folders and check results with lstat on
 * native paths. Process tests mostly use a FakeProcessTable that records which entries were ended,
 * and one test runs real child processes. Each action returns the entries that took effect, which
 * the tests compare as TextLists.
 */
#include "clean/removal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "clean/clean_env.h"
#include "config/tips.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/pending_delete.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/process_table_double.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ChildrenOnlyTable;
using testing::CleanEnv;
using testing::FakeProcessTable;
using testing::ReadOnlyFolder;
using testing::StartChild;
using testing::UniqueProgramName;

// Uses lstat, so a link counts as present by itself, whether or not its target exists.
bool Exists(const std::string& native) {
  struct stat st {};
  return lstat(native.c_str(), &st) == 0;
}

TEST(DeleteFileForced, ReadOnlyHiddenSystemFileIsDeleted) {
  CleanEnv env;
  std::string file = env.Write('E', "RECYCLER/virus.exe");
  ASSERT_TRUE(
      SetFileAttributes(env.machine(), "E:\\RECYCLER\\virus.exe",
                        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_FALSE(DeleteFile(env.machine(), file));  // the attribute alone stops a plain delete

  // The pattern is spelled in another case than the file and still matches it.
  EXPECT_EQ(DeletePattern(env.machine(), "E:\\RECYCLER\\VIRUS.EXE"), DeleteOutcome::kDeleted);
  EXPECT_FALSE(Exists(file));
}

// A star pattern removes every match in its folder, never a folder, never what a link points
// to, and nothing outside the pattern; the entry is listed once.
TEST(DeleteFileForced, PatternRemovesEveryMatchingFileOnly) {
  CleanEnv env;
  std::string a = env.Write('C', "Temp/a.tmp");
  std::string b = env.Write('C', "Temp/B.TMP");
  std::string keep = env.Write('C', "Temp/keep.txt");
  std::string folder = env.test_machine.temp().MakeDir("drives/C/Temp/dir.tmp");
  std::string outside = env.Write('E', "precious.doc");
  // A link named like a match that points to a file on another drive: the link itself must go, the
  // target must stay.
  fs::create_symlink(outside, env.Native('C', "Temp/link.tmp"));

  // Only the first entry removes anything; a pattern with no match, a missing folder and a
  // relative path each give nothing and do not stop the list.
  TextList removed = DeleteFiles(env.machine(), {"C:\\TEMP\\*.TMP", "C:\\TEMP\\NONE*.EXE",
                                                 "C:\\NOFOLDER\\*.*", "relative.tmp"});
  // The entry is listed once, though it removed two files.
  EXPECT_EQ(removed, TextList{"C:\\TEMP\\*.TMP"});
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_FALSE(Exists(env.Native('C', "Temp/link.tmp")));
  EXPECT_TRUE(Exists(keep));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(Exists(outside));
}

// A path found on disk is that file and no other: no letter-case stand-in, and a name holding
// '*' or '?' is an ordinary name.
TEST(DeleteFoundFile, RemovesExactlyTheFileFound) {
  CleanEnv env;
  std::string lower = env.Write('E', "report.doc");
  std::string star = env.Write('E', "a*b.exe");
  std::string other = env.Write('E', "axxb.exe");
  std::string native = env.Write('E', "dir/v.exe");

  // Another case of a name found on disk does not match the lower-case file.
  EXPECT_EQ(DeleteFoundFile(env.machine(), "E:\\Report.doc"), DeleteOutcome::kNotRemoved);
  // A path through .. is not resolved to the file found.
  EXPECT_EQ(DeleteFoundFile(env.machine(), "E:\\..\\E\\report.doc"), DeleteOutcome::kNotRemoved);
  EXPECT_TRUE(Exists(lower));

  // The Windows form of a name holding '*' has no '*' in it.
  std::string star_path = env.machine().ToWindows(star);
  EXPECT_EQ(star_path.find('*'), std::string::npos);
  // A native path is accepted as well, and the missing file is left out of the result.
  TextList paths = {star_path, native, "E:\\missing.exe", "E:\\report.doc"};
  EXPECT_EQ(DeleteFoundFiles(env.machine(), paths),
            (TextList{star_path, native, "E:\\report.doc"}));
  EXPECT_FALSE(Exists(star));
  EXPECT_FALSE(Exists(native));
  EXPECT_FALSE(Exists(lower));
  // axxb.exe would match a*b as a pattern, and survives.
  EXPECT_TRUE(Exists(other));
}

// A file that cannot go now is recorded, counts as removed, and goes at the next start while it
// is still the same file.
TEST(DeleteFileForced, UndeletableFileIsDeletedAtTheNextStart) {
  CleanEnv env;
  std::string file = env.Write('E', "locked/worm.exe");
  {
    // The folder is read-only for this scope, so the file cannot be unlinked now.
    ReadOnlyFolder locked(env.Native('E', "locked"));
    // The entry is returned as removed though the file stays until the next start.
    EXPECT_EQ(DeleteFiles(env.machine(), {"E:\\LOCKED\\WORM.EXE"}),
              TextList{"E:\\LOCKED\\WORM.EXE"});
    EXPECT_TRUE(Exists(file));
  }
  // Runs what the next start would; the file is unchanged, so it goes.
  RunPendingDeletes(env.machine());
  EXPECT_FALSE(Exists(file));
  // The pending-operations value is gone once worked through.
  EXPECT_FALSE(env.machine().registry().GetValue(
      RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
      "PendingFileRenameOperations"));
}

class EndProcessesTest : public ::testing::Test {
 protected:
  // Ends through the fake table, so tests read table_.ended and Running.
  TextList End(const TextList& entries) { return EndProcesses(env_.ctx, table_, entries); }

  CleanEnv env_;
  FakeProcessTable table_;
};

TEST_F(EndProcessesTest, NamesPathsAndPatterns) {
  int virus = table_.Add("Virus.exe", "E:\\Virus.exe");
  int worm1 = table_.Add("myworm.exe", "E:\\a\\myworm.exe");
  int worm2 = table_.Add("WORMY.EXE", "C:\\x\\WORMY.EXE");
  int by_path = table_.Add("tool.exe", "E:\\dir\\tool.exe");
  int same_name_elsewhere = table_.Add("tool.exe", "C:\\dir\\tool.exe");
  int unreadable = table_.Add("secret.exe", "");
  int bystander = table_.Add("editor.exe", "C:\\apps\\editor.exe");

  // "?" alone, an empty entry and "??" name nothing.
  TextList ended = End({"virus.exe", "?worm", "e:\\DIR\\TOOL.EXE", "?", "", "??"});
  // An entry is listed once per process it ended, so ?worm appears twice, for myworm.exe and
  // WORMY.EXE, matched as a name part in any case.
  EXPECT_EQ(ended, (TextList{"virus.exe", "?worm", "?worm", "e:\\DIR\\TOOL.EXE"}));
  // The path entry ends only the tool.exe at that path, not the same name on C.
  EXPECT_EQ(table_.ended, (std::vector<int>{virus, worm1, worm2, by_path}));
  EXPECT_TRUE(table_.Running(same_name_elsewhere));
  // secret.exe and editor.exe are matched by no entry, since '?' alone names nothing.
  EXPECT_TRUE(table_.Running(unreadable));
  EXPECT_TRUE(table_.Running(bystander));
}

TEST_F(EndProcessesTest, CriticalAndProtectedProcessesAreNeverEnded) {
  int system_host = table_.Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe");
  int stray_host = table_.Add("svchost.exe", "E:\\svchost.exe");
  // The true flag is what keeps init.exe running even when named exactly.
  int init = table_.Add("init.exe", "/sbin/init.exe", "", true);
  // Only the svchost outside System32 is ended; the bare '?' matches nothing and the full System32
  // path is refused.
  EXPECT_EQ(End({"?", "SVCHOST.EXE", "C:\\WINDOWS\\SYSTEM32\\SVCHOST.EXE", "init.exe"}),
            TextList{"SVCHOST.EXE"});
  EXPECT_EQ(table_.ended, std::vector<int>{stray_host});
  EXPECT_TRUE(table_.Running(system_host));
  EXPECT_TRUE(table_.Running(init));
}

TEST_F(EndProcessesTest, ExplorerOnlyWithConsent) {
  int explorer = table_.Add("explorer.exe", "C:\\Windows\\explorer.exe");
  int virus = table_.Add("virus.exe", "E:\\virus.exe");

  // Cancel: Explorer stays, the rest of the list still runs; nothing is stored.
  env_.ui.tip_answers = {TipAnswer{TipResult::kCancel, true}};
  EXPECT_EQ(End({"explorer.exe", "virus.exe"}), TextList{"virus.exe"});
  EXPECT_TRUE(table_.Running(explorer));
  EXPECT_FALSE(table_.Running(virus));
  ASSERT_EQ(env_.ui.Count("tip"), 1);
  EXPECT_EQ(env_.ui.shown[0].caption, "CloseExplorer");
  EXPECT_NE(env_.ui.shown[0].text.find("Explorer"), std::string::npos);
  EXPECT_TRUE(TipEnabled(env_.ctx, kTipCloseExplorer));

  // A full path to Explorer is not asked about.
  EXPECT_EQ(End({"C:\\WINDOWS\\EXPLORER.EXE"}), TextList{"C:\\WINDOWS\\EXPLORER.EXE"});
  // Still one tip shown in all.
  EXPECT_EQ(env_.ui.Count("tip"), 1);

  // Confirm with "do not ask again": ended, and the next Explorer goes without a question.
  table_.Add("explorer.exe", "C:\\Windows\\explorer.exe");
  env_.ui.tip_answers = {TipAnswer{TipResult::kGoAhead, true}};
  // Going ahead with the box ticked turns the tip off.
  EXPECT_EQ(End({"EXPLORER.EXE"}), TextList{"EXPLORER.EXE"});
  EXPECT_FALSE(TipEnabled(env_.ctx, kTipCloseExplorer));
  table_.Add("explorer.exe", "C:\\Windows\\explorer.exe");
  EXPECT_EQ(End({"explorer.exe"}), TextList{"explorer.exe"});
  // The last End asked nothing, so two tips were shown in all.
  EXPECT_EQ(env_.ui.Count("tip"), 2);
  // Four ended: virus.exe, the full-path Explorer and the two Explorers added later.
  EXPECT_EQ(table_.ended.size(), 4u);
}

TEST_F(EndProcessesTest, ByCommandLine) {
  int from_drive =
      table_.Add("wscript.exe", "C:\\Windows\\wscript.exe", "C:\\Windows\\wscript.exe e:\\run.vbs");
  int on_drive = table_.Add("x.exe", "E:\\x.exe", "E:\\x.exe");
  int host = table_.Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe",
                        "C:\\Windows\\System32\\svchost.exe -k E:\\");
  int other = table_.Add("y.exe", "C:\\y.exe", "C:\\y.exe F:\\doc.txt");
  EXPECT_EQ(EndProcessesByCommandLine(env_.ctx, table_, {"E:\\", ""}), (TextList{"E:\\", "E:\\"}));
  EXPECT_EQ(table_.ended, (std::vector<int>{from_drive, on_drive}));
  EXPECT_TRUE(table_.Running(host));
  EXPECT_TRUE(table_.Running(other));
}

// With real processes: only the test's own children are visible to the call.
TEST(EndProcessesReal, EndsVirusAndStrayHostNeverTheSystemHost) {
  CleanEnv env;
  // Unique names keep the test's processes apart from any others running.
  std::string virus_name = UniqueProgramName("virus");
  std::string pattern_name = UniqueProgramName("patternworm");
  ChildProcess virus = StartChild(env.Dir('E', "RECYCLER"), virus_name);
  ChildProcess stray_host = StartChild(env.Dir('E', "dir"), "svchost.exe");
  ChildProcess system_host = StartChild(env.Dir('C', "Windows/System32"), "svchost.exe");
  ChildProcess by_pattern = StartChild(env.Dir('E', "p"), pattern_name);
  ChildProcess bystander = StartChild(env.Dir('E', "q"), UniqueProgramName("bystander"));
  ASSERT_GT(virus.pid(), 0);
  ASSERT_GT(system_host.pid(), 0);
  // The table sees only these five children, so no entry can reach another process.
  ChildrenOnlyTable table(env.machine(), {virus.pid(), stray_host.pid(), system_host.pid(),
                                          by_pattern.pid(), bystander.pid()});
  // Ten characters from inside the unique name, matched as a name part by the '?' entry.
  std::string part = pattern_name.substr(3, 10);

  TextList ended = EndProcesses(env.ctx, table, {virus_name, "svchost.exe", "?" + part});
  EXPECT_EQ(ended.size(), 3u);
  EXPECT_TRUE(virus.WaitEnded());
  EXPECT_TRUE(stray_host.WaitEnded());
  EXPECT_TRUE(by_pattern.WaitEnded());
  // A short wait that must time out, since these two keep running.
  EXPECT_FALSE(system_host.WaitEnded(200));
  EXPECT_FALSE(bystander.WaitEnded(200));
  // The System32 svchost is still found both by name and by a differently cased full path.
  EXPECT_TRUE(IsProcessRunning(table, "SVCHOST.EXE"));
  EXPECT_TRUE(IsProcessRunning(table, "c:\\windows\\system32\\svchost.exe"));
  EXPECT_FALSE(IsProcessRunning(table, virus_name));
  // An empty name matches no process.
  EXPECT_FALSE(IsProcessRunning(table, ""));
}

TEST(IsPathEntry, Cases) {
  // Folder variables count as paths only when known here: %APPDATA% does not, nor a bare name or
  // an empty entry.
  const std::pair<const char*, bool> cases[] = {
      {"%TEMP%\\A.EXE", true},       {"%SystemRoot%\\x.dll", true}, {"%WINDIR%\\x", true},
      {"%DISK%\\AUTORUN.INF", true}, {"%ProgramFiles%\\x", true},   {"E:\\X.EXE", true},
      {"VIRUS.EXE", false},          {"%APPDATA%\\X.EXE", false},   {"", false},
  };
  for (const auto& [entry, is_path] : cases) EXPECT_EQ(IsPathEntry(entry), is_path) << entry;
}

TEST(RemoveFromLoadList, TakesOutMatchingProgramsOnly) {
  const struct {
    const char* list;
    TextList names;
    const char* kept;
  } cases[] = {
      {"c:\\a.exe,c:\\virus.exe c:\\b.exe", {"virus.exe"}, "c:\\a.exe,c:\\b.exe"},
      {"c:\\virus.exe", {"virus.exe"}, ""},
      {"c:\\a.exe, c:\\virus.exe", {"virus.exe"}, "c:\\a.exe"},
      {" c:\\VIRUS.exe  c:\\a.exe", {"virus.exe"}, " c:\\VIRUS.exe  c:\\a.exe"},
      {"c:\\a.exe", {""}, "c:\\a.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveFromLoadList(c.list, c.names), c.kept) << c.list;
}

TEST(RemoveRunValues, RemovesValuesThatStartTheProgram) {
  CleanEnv env;
  Registry& registry = env.machine().registry();
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string windows = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
  ASSERT_TRUE(registry.OpenKey(RegRoot::kCurrentUser, windows, true));
  ASSERT_TRUE(registry.SetValue(RegRoot::kCurrentUser, run,
                                RegValue::MakeString("bad", "C:\\x\\wscript.exe E:\\v.vbs")));
  ASSERT_TRUE(registry.SetValue(RegRoot::kCurrentUser, run,
                                RegValue::MakeString("caps", "C:\\x\\Wscript.exe E:\\v.vbs")));
  ASSERT_TRUE(
      registry.SetValue(RegRoot::kCurrentUser, run, RegValue::MakeBinary("bytes", "wscript.exe")));
  ASSERT_TRUE(registry.SetValue(RegRoot::kCurrentUser, windows,
                                RegValue::MakeString("load", "c:\\a.exe,e:\\wscript.exe")));
  ASSERT_TRUE(registry.SetValue(RegRoot::kCurrentUser, windows,
                                RegValue::MakeString("run", "e:\\wscript.exe")));

  // The empty name is ignored; only string values starting the program as spelled go, so the value
  // with Wscript.exe in capitals and the binary value stay.
  RemoveRunValues(env.machine(), {"", "wscript.exe"}, "HKEY_CURRENT_USER\\" + run);
  // In the Windows key, load is edited as a list, while run, holding only e:\wscript.exe, is kept.
  RemoveRunValues(env.machine(), {"wscript.exe"}, "HKCU\\" + windows);
  // A missing key is left missing, not created.
  RemoveRunValues(env.machine(), {"wscript.exe"}, "HKCU\\Software\\Missing");

  auto names = [&](const std::string& key) {
    std::set<std::string> found;
    for (const RegValue& value : registry.Values(RegRoot::kCurrentUser, key)) {
      found.insert(value.name);
    }
    return found;
  };
  EXPECT_EQ(names(run), (std::set<std::string>{"caps", "bytes"}));
  EXPECT_EQ(registry.GetValue(RegRoot::kCurrentUser, windows, "load")->AsText(), "c:\\a.exe");
  EXPECT_TRUE(registry.GetValue(RegRoot::kCurrentUser, windows, "run"));
  EXPECT_FALSE(registry.KeyExists(RegRoot::kCurrentUser, "Software\\Missing"));
}

TEST(CreateImmunityFolders, MakesReadOnlyHiddenFoldersAndLeavesFilesAlone) {
  CleanEnv env;
  env.Write('E', "existing/keep.txt");
  std::string file = env.Write('E', "taken.inf", "data");
  // A folder already there counts as made; a file in the way and a path on Q:, a drive this
  // machine lacks, do not.
  TextList made = CreateImmunityFolders(
      env.machine(), {"E:\\AUTORUN.INF", "E:\\existing", "E:\\taken.inf", "Q:\\x"});
  EXPECT_EQ(made, (TextList{"E:\\AUTORUN.INF", "E:\\existing"}));
  const uint32_t kWanted = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  EXPECT_EQ(GetFileAttributes(env.machine(), "E:\\AUTORUN.INF") & kWanted, kWanted);
  EXPECT_TRUE(Exists(env.Native('E', "existing/keep.txt")));
  // The file in the way keeps its attributes as they were.
  EXPECT_EQ(GetFileAttributes(env.machine(), "E:\\taken.inf") & kWanted, 0u);
}

}  // namespace
}  // namespace tvx
