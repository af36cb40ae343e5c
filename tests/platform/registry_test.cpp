/*
 * Tests the Registry class, which keeps Windows-style keys and values in two SQLite stores: one
 * for the machine root and one for the current user. The tests check case rules, exact round trips
 * of every value type, ordering, tree deletion, the standard keys of new stores, and file modes.
 * They also cover read-only and unopenable stores, a writer killed mid-write, and concurrent
 * writers in several processes or threads. Children are forked by StartInChild, whose pipe
 * FinishChild must then drain before reaping the child; InChild does both. The SQLite transaction
 * helper and root-name parsing are tested last.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/machine.h"
#include "platform/sqlite.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::TestMachine;

constexpr RegRoot kLM = RegRoot::kLocalMachine;
constexpr RegRoot kCU = RegRoot::kCurrentUser;

class RegistryTest : public ::testing::Test {
 protected:
  // The two stores sit in separate subfolders, so the modes of each folder can be checked and
  // changed on their own.
  std::string machine_db() const { return dir_ / "machine/m.db"; }
  std::string user_db() const { return dir_ / "user/u.db"; }
  TempDir dir_;
  // Built after dir_, since members initialize in declaration order.
  Registry registry_{machine_db(), user_db()};
};

// Runs `body` in a child process; the child's text ("" when all went well) comes back.
// A forked child running `body`; its answer is read by FinishChild. Children are forked from
// one thread only: a fork while another thread holds an allocator lock leaves the child stuck.
struct Child {
  // -1 marks a failed pipe or fork, which FinishChild reports as "fork failed".
  pid_t pid = -1;
  int answer_fd = -1;
};

// The child sends its text down the pipe and leaves by _exit, so no atexit handlers or static
// destructors run in the copy of the test process.
Child StartInChild(const std::function<std::string()>& body, bool as_nobody = false) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    // Group before user: once the user id is dropped, the process may no longer change its group.
    if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) {
      text = "cannot drop privileges";
    } else {
      // An exception becomes text, so the parent sees it as a failure rather than an empty,
      // passing answer.
      try {
        text = body();
      } catch (const std::exception& e) {
        text = std::string("exception: ") + e.what();
      }
    }
    if (write(fds[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent closes its write end so that read reaches end of file once the child has exited.
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads until end of file, which comes when the child's end closes at exit, then waits for the
// child so that no zombie stays.
std::string FinishChild(const Child& child) {
  if (child.pid < 0) return "fork failed";
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(child.answer_fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
  close(child.answer_fd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return text;
}

std::string InChild(const std::function<std::string()>& body, bool as_nobody = false) {
  return FinishChild(StartInChild(body, as_nobody));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseOfCreation) {
  ASSERT_TRUE(registry_.OpenKey(kLM, "Vendor\\MyApp\\Sub", true));
  // Leading, trailing and doubled backslashes are ignored in lookups, and the path keeps the case
  // given when the key was made.
  auto key = registry_.OpenKey(kLM, "\\VENDOR\\\\myapp\\SUB\\", false);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path(), "Vendor\\MyApp\\Sub");
  EXPECT_EQ(key->FullPath(), "HKEY_LOCAL_MACHINE\\Vendor\\MyApp\\Sub");
  // Creating again in another case makes no second key; the standard SOFTWARE keeps its case.
  registry_.OpenKey(kLM, "vendor\\MYAPP\\sub", true);
  EXPECT_EQ(registry_.SubKeys(kLM, "vendor"), std::vector<std::string>{"MyApp"});
  EXPECT_EQ(registry_.OpenKey(kLM, "software\\New", true)->path(), "SOFTWARE\\New");

  // Writing PATH after Path replaces the value but keeps the first spelling, leaving one value.
  ASSERT_TRUE(key->SetValue(RegValue::MakeString("Path", "C:\\a")));
  ASSERT_TRUE(key->SetValue(RegValue::MakeString("PATH", "C:\\b")));
  auto value = registry_.GetValue(kLM, "vendor\\myapp\\sub", "path");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->name, "Path");
  EXPECT_EQ(value->AsText(), "C:\\b");
  EXPECT_EQ(key->Values().size(), 1u);
}

TEST_F(RegistryTest, EveryTypeReadsBackExactly) {
  auto key = registry_.OpenKey(kLM, "Software\\Types", true);
  ASSERT_TRUE(key);
  // Includes empty text, an empty multi-string and binary holding zero bytes; all must read back
  // equal and in write order.
  const std::vector<RegValue> values = {
      RegValue::MakeString("", "default text"),
      RegValue::MakeString("sz", "\xe4\xb8\xad\xe6\x96\x87 \"q\" \\ end"),
      RegValue::MakeString("empty", ""),
      RegValue::MakeString("expand", "%SystemRoot%\\x.exe", REG_EXPAND_SZ),
      RegValue::MakeDword("dword", 0xfffffffe),
      RegValue::MakeMultiString("multi", {"one", "", "three"}),
      RegValue::MakeMultiString("none-items", {}),
      RegValue::MakeBinary("binary", std::string("\x00\xff\x01\x00", 4)),
      RegValue::MakeBinary("none", "raw", REG_NONE),
  };
  for (const RegValue& value : values) ASSERT_TRUE(key->SetValue(value)) << value.name;
  EXPECT_EQ(key->Values(), values);

  EXPECT_EQ(key->GetValue("dword")->AsDword(), 0xfffffffeu);
  EXPECT_EQ(key->GetValue("multi")->AsMulti(), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_TRUE(key->GetValue("none-items")->AsMulti().empty());
  // AsDword gives nothing for a string value rather than converting it.
  EXPECT_FALSE(key->GetValue("sz")->AsDword());
  // A type change through a second write.
  ASSERT_TRUE(key->SetValue(RegValue::MakeDword("sz", 7)));
  EXPECT_EQ(key->GetValue("sz")->type, REG_DWORD);
}

TEST_F(RegistryTest, SubkeysListInNameOrderAndValuesInOrderOfFirstWrite) {
  for (const char* name : {"beta", "Alpha", "gamma", "Beta2"}) {
    ASSERT_TRUE(registry_.OpenKey(kCU, std::string("Software\\Order\\") + name, true));
  }
  // Subkeys sort without regard to case: Alpha, beta, Beta2, gamma.
  EXPECT_EQ(registry_.SubKeys(kCU, "Software\\Order"),
            (std::vector<std::string>{"Alpha", "beta", "Beta2", "gamma"}));

  for (const char* name : {"z", "a", "m"}) {
    ASSERT_TRUE(registry_.SetValue(kCU, "Software\\Order", RegValue::MakeDword(name, 1)));
  }
  // Writing Z only updates the existing z, so values stay in first-write order z, a, m.
  ASSERT_TRUE(registry_.SetValue(kCU, "Software\\Order", RegValue::MakeDword("Z", 2)));
  std::vector<std::string> names;
  for (const RegValue& value : registry_.Values(kCU, "Software\\Order"))
    names.push_back(value.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
}

TEST_F(RegistryTest, DeleteKeyTakesTheWholeTreeButNeverARootOrAKeyBelowOne) {
  ASSERT_TRUE(registry_.OpenKey(kLM, "Software\\X\\A\\B", true));
  ASSERT_TRUE(registry_.OpenKey(kLM, "Software\\X2", true));
  ASSERT_TRUE(registry_.SetValue(kLM, "Software\\X\\A\\B", RegValue::MakeString("v", "deep")));
  ASSERT_TRUE(registry_.SetValue(kLM, "Software\\X", RegValue::MakeString("v", "top")));

  // The empty path, Software in any spelling and System are refused with Error, and nothing is
  // deleted.
  for (std::string_view path : {"", "Software", "\\SOFTWARE\\", "System"}) {
    EXPECT_THROW(registry_.DeleteKey(kLM, path), Error) << path;
  }
  EXPECT_TRUE(registry_.KeyExists(kLM, "Software\\X"));

  // The whole tree goes, the sibling X2 stays, and a second delete returns false.
  EXPECT_TRUE(registry_.DeleteKey(kLM, "software\\x"));
  EXPECT_FALSE(registry_.KeyExists(kLM, "Software\\X"));
  EXPECT_FALSE(registry_.KeyExists(kLM, "Software\\X\\A\\B"));
  EXPECT_TRUE(registry_.KeyExists(kLM, "Software\\X2"));
  EXPECT_FALSE(registry_.DeleteKey(kLM, "Software\\X"));

  // A key made again under the same name starts empty.
  auto again = registry_.OpenKey(kLM, "Software\\X\\A\\B", true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Values().empty());
  EXPECT_FALSE(registry_.GetValue(kLM, "Software\\X", "v"));

  // Value names ignore case on delete too: GONE removes gone, and a repeat finds nothing.
  EXPECT_TRUE(again->SetValue(RegValue::MakeDword("gone", 1)));
  EXPECT_TRUE(again->DeleteValue("GONE"));
  EXPECT_FALSE(again->DeleteValue("gone"));
}

TEST_F(RegistryTest, NewStoresHoldTheStandardKeysAndMissingKeysAreNotCreatedByWrites) {
  struct Case {
    RegRoot root;
    const char* path;
  };
  const Case standard[] = {
      {kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {kCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {kLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"},
      {kCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"},
      {kLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager"},
      {kLM, "SYSTEM\\CurrentControlSet\\Services\\USBSTOR"},
      {kCU, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"},
      {kLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options"},
  };
  // Every user reads the machine store, whatever the umask of the process that made it.
  mode_t old_umask = umask(077);
  // The stores are first touched under this restrictive umask, so the modes checked at the end
  // come from Registry itself.
  for (const Case& c : standard) EXPECT_TRUE(registry_.KeyExists(c.root, c.path)) << c.path;
  umask(old_umask);
  // New stores carry standard values, e.g. USBSTOR start is 3, but not StorageDevicePolicies.
  EXPECT_EQ(
      registry_.GetValue(kLM, "SYSTEM\\CurrentControlSet\\Services\\USBSTOR", "start")->AsDword(),
      3u);
  EXPECT_FALSE(
      registry_.KeyExists(kLM, "SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies"));

  // SetValue on a missing key returns false and creates nothing; only OpenKey with create makes
  // keys.
  EXPECT_FALSE(registry_.SetValue(kLM, "Software\\PreInstallation", RegValue::MakeDword("x", 1)));
  EXPECT_FALSE(registry_.KeyExists(kLM, "Software\\PreInstallation"));
  EXPECT_FALSE(registry_.OpenKey(kLM, "Software\\PreInstallation", false));

  // HKCU lives in the user store, apart from the machine's keys.
  ASSERT_TRUE(registry_.SetValue(kCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                 RegValue::MakeString("mine", "C:\\mine.exe")));
  EXPECT_TRUE(registry_.Values(kLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Run").empty());
  // A second Registry on the same files sees the user value, and the lookup of MINE ignores case.
  Registry other(machine_db(), user_db());
  EXPECT_EQ(
      other.GetValue(kCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "MINE")->AsText(),
      "C:\\mine.exe");
  struct Mode {
    std::string path;
    mode_t mode;
  };
  // The machine store is readable by every user and the user store only by its owner: 0755 and
  // 0644 against 0700 and 0600.
  for (const Mode& m : {Mode{dir_ / "machine", 0755}, Mode{machine_db(), 0644},
                        Mode{dir_ / "user", 0700}, Mode{user_db(), 0600}}) {
    struct stat st;
    ASSERT_EQ(stat(m.path.c_str(), &st), 0) << m.path;
    EXPECT_EQ(st.st_mode & 0777, m.mode) << m.path;
  }
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenStillReadsAndRefusesWritesPlainly) {
  ASSERT_TRUE(registry_.OpenKey(kLM, "Software\\Microsoft\\Sec", true));
  ASSERT_TRUE(
      registry_.SetValue(kLM, "Software\\Microsoft\\Sec", RegValue::MakeString("Right", "pw")));
  registry_.OpenKey(kCU, "Software", false);  // the user store exists too

  std::string machine = machine_db();
  std::string user = user_db();
  // Gives the first failed check as text, or "" when all pass. Paths are captured by value so the
  // lambda also works inside a forked child.
  auto readonly_checks = [machine, user]() -> std::string {
    Registry registry(machine, user);
    if (registry.CanWrite(kLM)) return "store reported writable";
    auto right = registry.GetValue(kLM, "software\\microsoft\\sec", "right");
    if (!right || right->AsText() != "pw") return "value not readable";
    if (registry.SubKeys(kLM, "Software\\Microsoft").empty()) return "subkeys not readable";
    try {
      (void)registry.SetValue(kLM, "Software\\Microsoft\\Sec", RegValue::MakeString("Right", "x"));
      return "write did not fail";
    } catch (const Error& e) {
      // A refused write must throw with exactly this message naming the value.
      if (std::string(e.what()) != "Failed to set data for 'Right'") return e.what();
    }
    try {
      registry.OpenKey(kLM, "Software\\New", true);
      return "key creation did not fail";
    } catch (const Error&) {
    }
    // An existing key opens even with "create", as reading it needs no rights.
    if (!registry.OpenKey(kLM, "Software\\Microsoft\\Sec", true)) return "existing key not opened";
    try {
      registry.DeleteKey(kLM, "Software\\Microsoft\\Sec");
      return "delete did not fail";
    } catch (const Error&) {
    }
    // Deleting an absent value returns false, even on a store that cannot be written.
    if (registry.DeleteValue(kLM, "Software\\Microsoft\\Sec", "absent")) return "deleted nothing";
    return "";
  };

  // Root is not held back by file modes, so the checks run as an unprivileged user in a child
  // instead. The folders get 0755 so that user can still reach and read the store.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir_ / "machine").c_str(), 0755), 0);
    EXPECT_EQ(InChild(readonly_checks, /*as_nobody=*/true), "");
  } else {
    // SQLite's -wal and -shm companion files are made read-only as well, and the folder 0555 so
    // that no new file can be created in it.
    ASSERT_EQ(chmod(machine.c_str(), 0444), 0);
    ASSERT_EQ(chmod((machine + "-wal").c_str(), 0444), 0);
    ASSERT_EQ(chmod((machine + "-shm").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir_ / "machine").c_str(), 0555), 0);
    EXPECT_EQ(readonly_checks(), "");
  }
  // The store is intact for whoever may write it.
  EXPECT_EQ(registry_.GetValue(kLM, "Software\\Microsoft\\Sec", "Right")->AsText(), "pw");
}

TEST_F(RegistryTest, AStoreThatCannotBeOpenedReadsAsEmpty) {
  // A regular file stands where the store folders should be, so neither store can be made. Reads
  // find nothing, not even the standard keys, and writes throw.
  std::string blocker = dir_.WriteFile("file", "not a folder");
  Registry registry(blocker + "/m.db", blocker + "/u.db");
  EXPECT_TRUE(registry.SubKeys(kLM, "").empty());
  EXPECT_FALSE(registry.KeyExists(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_FALSE(registry.CanWrite(kCU));
  try {
    (void)registry.SetValue(kLM, "SOFTWARE", RegValue::MakeDword("Start", 4));
    FAIL() << "write did not fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Start'");
  }
}

// A writer killed in the middle of its work leaves a store that opens and checks out.
TEST_F(RegistryTest, AWriterKilledMidWriteLeavesASoundStore) {
  ASSERT_TRUE(registry_.OpenKey(kLM, "Software\\Crash", true));
  std::string machine = machine_db();
  std::string user = user_db();
  // The child loops forever, writing 4 KiB values and deleting keys, and ends only by the SIGKILL
  // below.
  pid_t pid = fork();
  if (pid == 0) {
    Registry registry(machine, user);
    std::string blob(4096, 'x');
    for (int i = 0;; ++i) {
      auto key = registry.OpenKey(kLM, "Software\\Crash\\K" + std::to_string(i % 50), true);
      (void)key->SetValue(RegValue::MakeBinary("v" + std::to_string(i), blob));
      // Every seventh pass deletes the key 25 places round the ring of 50, so writes and deletes
      // interleave.
      if (i % 7 == 0) registry.DeleteKey(kLM, "Software\\Crash\\K" + std::to_string((i + 25) % 50));
    }
  }
  ASSERT_GT(pid, 0);
  // 400 ms gives the child time to be deep in writing when it is killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Opening again must recover from the cut-off write, read keys and accept a new write.
  Registry after(machine, user);
  EXPECT_FALSE(after.SubKeys(kLM, "Software\\Crash").empty());
  ASSERT_TRUE(after.SetValue(kLM, "Software\\Crash", RegValue::MakeDword("after", 1)));

  // Opened read-only through SQLite directly, apart from Registry; a single row "ok" from
  // integrity_check means the file is sound.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(machine.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

// Two children each write 1000 distinct names to one key at the same time. All 2000 must land, so
// a write that meets the other process must wait, not fail or drop data.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  ASSERT_TRUE(registry_.OpenKey(kLM, "Software\\Shared", true));
  std::string machine = machine_db();
  std::string user = user_db();
  auto writer = [machine, user](char tag) {
    return [machine, user, tag]() -> std::string {
      Registry registry(machine, user);
      for (int i = 0; i < 1000; ++i) {
        std::string name = std::string(1, tag) + std::to_string(i);
        if (!registry.SetValue(kLM, "Software\\Shared", RegValue::MakeDword(name, i))) {
          return "key missing";
        }
      }
      return "";
    };
  };
  // Both children are started before either is finished, so their writes overlap.
  Child first = StartInChild(writer('a'));
  Child second = StartInChild(writer('b'));
  EXPECT_EQ(FinishChild(first), "");
  EXPECT_EQ(FinishChild(second), "");
  auto values = registry_.Values(kLM, "Software\\Shared");
  EXPECT_EQ(values.size(), 2000u);
  EXPECT_EQ(registry_.GetValue(kLM, "Software\\Shared", "b999")->AsDword(), 999u);
}

// Eight processes meet a store that none of them has made yet: each may find another creating
// it or switching its journal, which is a wait, never a store it cannot write.
TEST_F(RegistryTest, WritersMeetingAtTheStoresCreationLoseNothing) {
  // A few rounds, each on stores of its own: the meeting is a matter of timing.
  for (int round = 0; round < 12; ++round) {
    // Each round has its own folder, so the stores do not exist yet when the children start.
    const std::string machine = dir_ / ("race" + std::to_string(round) + "/m.db");
    const std::string user = dir_ / ("race" + std::to_string(round) + "/u.db");
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<Child> children;
    for (char tag = 'a'; tag < 'a' + 8; ++tag) {
      children.push_back(StartInChild([&, tag]() -> std::string {
        // Each child closes its copy of the write end, so its read ends only when every copy, the
        // parent's included, is closed.
        close(gate[1]);
        char byte;
        if (read(gate[0], &byte, 1) < 0) return "gate";  // all start when the gate closes
        Registry registry(machine, user);
        for (int i = 0; i < 5; ++i) {
          auto key = registry.OpenKey(kLM, "Software\\Race", true);
          std::string name = std::string(1, tag) + std::to_string(i);
          if (!key || !key->SetValue(RegValue::MakeDword(name, i))) return "write failed: " + name;
        }
        return "";
      }));
    }
    // Closing the parent's ends releases all eight children at once, as read returns end of file
    // in each.
    close(gate[0]);
    close(gate[1]);
    for (const Child& child : children) EXPECT_EQ(FinishChild(child), "") << "round " << round;
    Registry after(machine, user);
    // 8 children times 5 names gives 40 values.
    EXPECT_EQ(after.Values(kLM, "Software\\Race").size(), 40u) << "round " << round;
  }
}

// The desktop program reaches one registry from its worker threads at once.
TEST(RegistryThreads, ThreadsOfOneMachineShareOneRegistryAndLoseNothing) {
  // One Machine, and so one registry, is shared by four threads writing 100 names each.
  TestMachine tm;
  Machine& machine = tm.machine();
  std::vector<std::thread> threads;
  for (char tag = 'a'; tag < 'a' + 4; ++tag) {
    threads.emplace_back([&machine, tag] {
      for (int i = 0; i < 100; ++i) {
        auto key = machine.registry().OpenKey(kCU, "Software\\Threads", true);
        std::string name = std::string(1, tag) + std::to_string(i);
        // A thread stops at its first failed write or read-back, so any loss shows as fewer than 4
        // × 100 = 400 values.
        if (!key || !key->SetValue(RegValue::MakeDword(name, i))) return;
        if (machine.registry().GetValue(kCU, "Software\\Threads", name)->AsDword() != i) return;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(machine.registry().Values(kCU, "Software\\Threads").size(), 400u);
}

// A transaction left without Commit, by an error or an early return, takes its changes back.
TEST(SqliteTransaction, RollsBackUnlessCommitted) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqliteDb db(raw);
  Exec(raw, "CREATE TABLE t(x INTEGER)");
  auto count = [&] {
    Statement rows(raw, "SELECT COUNT(*) FROM t");
    rows.Step();
    return rows.Int(0);
  };
  try {
    // The second statement fails to prepare and throws, so Commit is never reached and leaving the
    // scope rolls back the first insert; the count stays 0.
    Transaction transaction(raw);
    Exec(raw, "INSERT INTO t VALUES(1)");
    Statement(raw, "INSERT INTO nowhere VALUES(1)");  // fails: no such table
    transaction.Commit();
  } catch (const SqlFailure& failure) {
    EXPECT_NE(failure.text.find("nowhere"), std::string::npos);
  }
  EXPECT_EQ(count(), 0);
  {
    // Committed, so the row stays after the transaction leaves scope.
    Transaction transaction(raw);
    Exec(raw, "INSERT INTO t VALUES(2)");
    transaction.Commit();
  }
  EXPECT_EQ(count(), 1);
}

TEST(RegistryPaths, RootsAndFullPathsParse) {
  struct Case {
    const char* text;
    bool accept_hku;
    std::optional<RegRoot> root;
    const char* rest;
  };
  // Long and short root names are accepted in any case, and extra backslashes are dropped. HKU
  // counts only when accept_hku is true, while HKEY_USERS always does; a leading blank or a
  // missing root gives nullopt.
  const Case cases[] = {
      {"HKLM\\Software\\X", true, kLM, "Software\\X"},
      {"hkey_local_machine\\\\a\\", true, kLM, "a"},
      {"HKCU", true, kCU, ""},
      {"HKCR\\.exe", true, RegRoot::kClassesRoot, ".exe"},
      {"HKEY_USERS\\.DEFAULT", false, RegRoot::kUsers, ".DEFAULT"},
      {"HKU\\.DEFAULT", true, RegRoot::kUsers, ".DEFAULT"},
      {"HKU\\.DEFAULT", false, std::nullopt, ""},
      {" HKLM\\Software", true, std::nullopt, ""},
      {"Software", true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto split = SplitRegPath(c.text, c.accept_hku);
    ASSERT_EQ(split.has_value(), c.root.has_value()) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->first, *c.root) << c.text;
    EXPECT_EQ(split->second, c.rest) << c.text;
  }
}

}  // namespace
}  // namespace tvx
