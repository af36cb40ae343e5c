#include "clean/unload.h"

#include <gtest/gtest.h>

#include "clean/clean_env.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/process_table_double.h"

namespace tvx {
namespace {

using testing::ChildProcess;
using testing::CleanEnv;
using testing::FakeProcessTable;
using testing::StartChild;
using testing::UniqueProgramName;

class UnloadTest : public ::testing::Test {
 protected:
  std::vector<UnloadAttempt> Unload(std::string_view items) {
    env_.WriteDefinitions("[VirusName]\nName=EVIL\n[EVIL]\nUnloadDll=" + std::string(items) + "\n");
    return UnloadVirusLibraries(env_.ctx, table_, "EVIL");
  }
  std::string System32(std::string_view name) {
    return env_.Native('C', "Windows/System32/" + std::string(name));
  }

  CleanEnv env_;
  FakeProcessTable table_;
};

// Every library is tried in every named process, libraries outer; the first process of a name
// is the one tried.
TEST_F(UnloadTest, PairsEveryLibraryWithEveryProcess) {
  int explorer = table_.Add("Explorer.exe", "C:\\Windows\\explorer.exe");
  table_.Add("explorer.exe", "C:\\other\\explorer.exe");
  int word = table_.Add("winword.exe", "C:\\Office\\winword.exe");
  // The definition's upper-case path finds the library as the system does.
  env_.Write('C', "Windows/System32/b.dll");
  table_.Map(word, System32("b.dll"));

  std::vector<UnloadAttempt> attempts = Unload(
      "explorer.exe\\%systemroot%\\a.dll,winword.exe\\%systemroot%\\b.dll,"
      "gone.exe\\%systemroot%\\a.dll,explorer.exe,noslash.exe\\relative.dll");
  // Processes: EXPLORER.EXE, WINWORD.EXE, GONE.EXE, EXPLORER.EXE, NOSLASH.EXE; the libraries
  // that expand: a.dll, b.dll, a.dll.
  ASSERT_EQ(attempts.size(), 15u);
  EXPECT_EQ(attempts[0].process_name, "EXPLORER.EXE");
  EXPECT_EQ(attempts[0].library, "C:\\Windows\\System32\\A.DLL");
  EXPECT_EQ(attempts[0].pid, explorer);
  EXPECT_EQ(attempts[2].pid, 0);  // no process named gone.exe
  EXPECT_EQ(attempts[3].pid, explorer);
  EXPECT_EQ(attempts[5].library, "C:\\Windows\\System32\\B.DLL");
  EXPECT_EQ(attempts[6].pid, word);
  EXPECT_TRUE(attempts[6].mapped);
  EXPECT_FALSE(attempts[6].unloaded);  // Linux cannot unload it from the other process
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].mapped, i == 6) << i;
  }
  // Nine attempts found a process; each asked about the native library.
  ASSERT_EQ(table_.library_queries.size(), 9u);
  EXPECT_EQ(table_.library_queries[0], std::make_pair(explorer, System32("A.DLL")));
}

TEST_F(UnloadTest, AllTriesEveryProcessButCriticalOnes) {
  int host = table_.Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe");
  int first = table_.Add("a.exe", "C:\\a.exe");
  int second = table_.Add("b.exe", "C:\\b.exe");
  int kept = table_.Add("init", "/sbin/init", "", true);

  std::vector<UnloadAttempt> attempts = Unload("all\\%windir%\\x.dll");
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_TRUE(attempts[0].critical);
  EXPECT_EQ(attempts[0].pid, host);
  EXPECT_TRUE(attempts[3].critical);
  EXPECT_EQ(attempts[3].pid, kept);
  const std::string library = env_.Native('C', "Windows/X.DLL");
  EXPECT_EQ(table_.library_queries,
            (std::vector<std::pair<int, std::string>>{{first, library}, {second, library}}));
}

TEST_F(UnloadTest, NothingToUnloadOpensNoProcess) {
  table_.Add("explorer.exe");
  for (const char* items : {"None", ""}) {
    EXPECT_TRUE(Unload(items).empty()) << items;
  }
  EXPECT_EQ(table_.snapshots, 0);
}

TEST_F(UnloadTest, ProcessLookups) {
  int first = table_.Add("Explorer.EXE");
  table_.Add("explorer.exe");
  int other = table_.Add("b.exe");
  EXPECT_EQ(ListProcessNames(table_), (TextList{"Explorer.EXE", "explorer.exe", "b.exe"}));
  EXPECT_EQ(FindProcessIdByName(table_, "C:\\Windows\\EXPLORER.exe", false), first);
  EXPECT_EQ(FindProcessIdByName(table_, "C:\\Windows\\EXPLORER.exe", true), 0);
  EXPECT_EQ(FindProcessIdByName(table_, "B.EXE", true), other);
  EXPECT_EQ(FindProcessIdByName(table_, "c.exe", false), 0);
  EXPECT_FALSE(EnableDebugPrivilege(true));
}

// A real process has its own program mapped: the attempt fails and says the library is loaded.
TEST(UnloadReal, MappedLibraryIsReportedAsStillLoaded) {
  CleanEnv env;
  std::string name = UniqueProgramName("host");
  ChildProcess child = StartChild(env.Dir('E', "bin"), name);
  ASSERT_GT(child.pid(), 0);
  SystemProcessTable table(env.machine());
  std::string program = "E:\\bin\\" + name;

  UnloadAttempt attempt = UnloadLibraryFromProcess(env.machine(), table, "", program, child.pid());
  EXPECT_EQ(attempt.pid, child.pid());
  EXPECT_TRUE(attempt.mapped);
  EXPECT_FALSE(attempt.unloaded);

  attempt = UnloadLibraryFromProcess(env.machine(), table, name, "E:\\bin\\none.dll", 0);
  EXPECT_EQ(attempt.pid, child.pid());
  EXPECT_FALSE(attempt.mapped);
}

}  // namespace
}  // namespace tvx
