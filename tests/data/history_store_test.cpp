/*
 * Exercises HistoryStore, an SQLite file that records runs with their drives, findings, registry
 * changes and end. Each store is opened with a liveness callback that answers whether the process
 * behind an unended run still exists. A run goes through BeginRun, then AddDrive, AddFinding,
 * UpdateFinding and AddRegistryChange, then EndRun; LoadRun and ListRuns read it back. Other tests
 * cover recovery from damaged files, refusal of paths others could control, filtering and purging,
 * recognising a drive seen before, and two forked processes writing at once.
 */
#include "data/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/sqlite_check.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

// Liveness answers for the store: with NeverAlive every unended run looks abandoned, and with
// AlwaysAlive it stays running.
bool NeverAlive(int, uint64_t) { return false; }
bool AlwaysAlive(int, uint64_t) { return true; }

RunStart Start(const std::string& kind) {
  RunStart start;
  start.kind = kind;
  start.user = "tester";
  start.pid = 4242;
  start.process_start = 7;
  // The last version string is read back as signature_digest.
  start.versions = {"1.2.3", "20261201", "1.4.2", "ab12"};
  return start;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return temp_ / "history.db"; }
  testing::TempDir temp_;
};

TEST_F(HistoryStoreTest, KeepsARunWithItsDrivesFindingsChangesAndEnd) {
  HistoryStore store(Path(), &AlwaysAlive);
  const int64_t run = store.BeginRun(Start("scan"), 1000);
  // The drive size of 8,000,000,000 does not fit in 32 bits, and is checked intact on reading
  // back.
  store.AddDrive(
      run, {"E", "/media/u/STICK", "STICK", "vfat", "0D3C-5A1E", "Kingston", "DT", 8'000'000'000});
  RunCounts counts;
  counts.examined = 3;
  const int64_t found = store.AddFinding(
      run, {"E:\\w.vbs", "Worm.X", "", "removable", "reported", "done", "", ""}, counts);
  counts.examined = 9;
  counts.from_cache = 2;
  // What was done comes later and keeps what the first row knew.
  store.UpdateFinding(found, {"", "", "drive scan", "", "removed", "done", "", "q-1"}, counts);
  store.AddRegistryChange(
      run, {"HKEY_CURRENT_USER\\Software\\Run", "w", "REG_SZ: w.vbs", "", "20261212-1"});
  // The end kind and the incomplete-work note are stored and returned as given.
  store.EndRun(run, RunEnd::kStopped, "", counts, {"drives not ready: 1"}, 1010);

  std::optional<RunRecord> record = store.LoadRun(run);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, "scan");
  EXPECT_EQ(record->user, "tester");
  EXPECT_EQ(record->started, 1000);
  EXPECT_EQ(record->ended, 1010);
  EXPECT_EQ(record->end, RunEnd::kStopped);
  EXPECT_EQ(record->versions.signature_digest, "ab12");
  EXPECT_EQ(record->counts.examined, 9u);
  EXPECT_EQ(record->counts.from_cache, 2u);
  ASSERT_EQ(record->drives.size(), 1u);
  EXPECT_EQ(record->drives[0].uuid, "0D3C-5A1E");
  EXPECT_EQ(record->drives[0].size, 8'000'000'000u);
  ASSERT_EQ(record->findings.size(), 1u);
  EXPECT_EQ(record->findings[0].threat, "Worm.X");
  EXPECT_EQ(record->findings[0].action, "removed");
  EXPECT_EQ(record->findings[0].rule, "drive scan");
  EXPECT_EQ(record->findings[0].quarantine_id, "q-1");
  ASSERT_EQ(record->registry.size(), 1u);
  EXPECT_EQ(record->registry[0].before, "REG_SZ: w.vbs");
  EXPECT_EQ(record->incomplete, std::vector<std::string>{"drives not ready: 1"});
  // An id with no run behind it gives no record.
  EXPECT_FALSE(store.LoadRun(run + 1));

  // The file is closed to other users.
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // No group or other permission bits may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(HistoryStoreTest, ARunWithoutAnEndIsInterruptedOnceItsProcessIsGone) {
  int64_t run = 0;
  {
    HistoryStore store(Path(), &AlwaysAlive);
    run = store.BeginRun(Start("arrival"), 50);
    store.AddFinding(run, {"E:\\x.exe", "T", "", "removable", "reported", "done", "", ""}, {});
    // An unended run whose process answers as alive reads as kRunning.
    EXPECT_EQ(store.LoadRun(run)->end, RunEnd::kRunning);
  }
  HistoryStore store(Path(), &NeverAlive);
  std::vector<RunSummary> runs = store.ListRuns({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run.end, RunEnd::kInterrupted);
  EXPECT_EQ(runs[0].findings, 1u);
  // The one reported finding is counted both in findings and in left.
  EXPECT_EQ(runs[0].left, 1u);
  // Marked for good: a later reader with a live process of that pid does not revive it.
  HistoryStore later(Path(), &AlwaysAlive);
  EXPECT_EQ(later.LoadRun(run)->end, RunEnd::kInterrupted);
}

TEST_F(HistoryStoreTest, ADamagedFileIsSetAsideAndANewOneStarted) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The empty content selects the second case: a valid SQLite file holding another table but none
  // of the store's.
  const std::vector<Case> cases = {
      {"no database", std::string(5000, 'x')},
      {"a database of something else", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string path = temp / "history.db";
    if (c.content.empty()) {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    } else {
      temp.WriteFile("history.db", c.content);
    }
    HistoryStore store(path, &AlwaysAlive);
    // set_aside gives the name the damaged file now has, and a fresh store then accepts runs.
    ASSERT_FALSE(store.set_aside().empty());
    EXPECT_TRUE(store.set_aside().starts_with(path + ".damaged-")) << store.set_aside();
    EXPECT_TRUE(fs::exists(store.set_aside()));
    const int64_t run = store.BeginRun(Start("scan"), 1);
    EXPECT_TRUE(store.LoadRun(run));
  }
}

TEST_F(HistoryStoreTest, RefusesAFileOrFolderAnotherUserCouldHavePlaced) {
  const std::string elsewhere = temp_.WriteFile("elsewhere.db", "");
  // A symbolic link at the store path is refused, even one pointing to a file of this user.
  fs::create_symlink(elsewhere, Path());
  EXPECT_THROW(HistoryStore(Path(), &AlwaysAlive), Error);

  const std::string open_folder = temp_.MakeDir("open");
  // A folder writable by everyone is refused as the store's place.
  chmod(open_folder.c_str(), 0777);
  EXPECT_THROW(HistoryStore(open_folder + "/history.db", &AlwaysAlive), Error);
}

TEST_F(HistoryStoreTest, ListsNewestFirstByDriveAndDateAndPurgesTheOldest) {
  HistoryStore store(Path(), &AlwaysAlive);
  for (int i = 0; i < 6; ++i) {
    const int64_t run = store.BeginRun(Start("arrival"), 100 + i);
    // Odd i goes on E with AAAA-1111 and even i on F with BBBB-2222, starting at 100 to 105.
    store.AddDrive(
        run, {i % 2 ? "E" : "F", "/m", "", "vfat", i % 2 ? "AAAA-1111" : "BBBB-2222", "", "", 0});
    store.EndRun(run, RunEnd::kFinished, "", {}, {}, 100 + i);
  }
  struct Case {
    RunFilter filter;
    std::vector<int64_t> started;
  };
  // Filter fields are drive, since and a count limit. A drive matches by UUID or by letter with a
  // colon in any case. since is inclusive, as 103 is kept, and a limit of 2 keeps the newest two.
  const std::vector<Case> cases = {
      {{}, {105, 104, 103, 102, 101, 100}},
      {{"AAAA-1111", 0, 0}, {105, 103, 101}},
      {{"f:", 0, 0}, {104, 102, 100}},
      {{"", 103, 0}, {105, 104, 103}},
      {{"", 0, 2}, {105, 104}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> started;
    for (const RunSummary& summary : store.ListRuns(c.filter)) {
      started.push_back(summary.run.started);
      EXPECT_EQ(summary.run.drives.size(), 1u);
    }
    EXPECT_EQ(started, c.started) << c.filter.drive << " " << c.filter.since;
  }
  // Older than 102 goes, then the oldest beyond 2.
  EXPECT_EQ(store.Purge(102, 0), 2u);
  EXPECT_EQ(store.ApplyLimits({0, 2}, 1000), 2u);
  std::vector<RunSummary> left = store.ListRuns({});
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].run.started, 105);
  EXPECT_EQ(left[1].run.started, 104);
  // KeepDays counts from now.
  EXPECT_EQ(store.ApplyLimits({1, 0}, 105 + 86400), 1u);
  // The drive seen before: same UUID, label and size; a plain folder by its letter and folder.
  EXPECT_EQ(store.LastRunOfDrive({"E", "/m", "", "vfat", "AAAA-1111", "", "", 0})->run.started,
            105);
  // A different label means a different drive, even with the same UUID.
  EXPECT_FALSE(store.LastRunOfDrive({"E", "/m", "OTHER", "vfat", "AAAA-1111", "", "", 0}));
  // F's last run, 104, was just removed, so nothing matches.
  EXPECT_FALSE(store.LastRunOfDrive({"F", "/m", "", "vfat", "BBBB-2222", "", "", 0}));
  const int64_t folder = store.BeginRun(Start("arrival"), 2000);
  store.AddDrive(folder, {"G", "/srv/g", "", "", "", "", "", 0});
  EXPECT_FALSE(store.LastRunOfDrive({"G", "/srv/g", "", "", "", "", "", 0}));  // no end yet
  store.EndRun(folder, RunEnd::kFinished, "", {}, {}, 2001);
  EXPECT_EQ(store.LastRunOfDrive({"G", "/srv/g", "", "", "", "", "", 0})->run.id, folder);
  // Drives without a UUID match by letter and folder, so another folder on G is a different drive.
  EXPECT_FALSE(store.LastRunOfDrive({"G", "/srv/other", "", "", "", "", "", 0}));
}

// Two programs record at the same time (a scan and an arrival): every event of both is kept.
TEST_F(HistoryStoreTest, TwoProcessesRecordingAtOnceLoseNothing) {
  { HistoryStore create(Path(), &AlwaysAlive); }
  // The store was created once before forking, so the children do not race to create the file.
  constexpr int kRuns = 10;
  constexpr int kFindings = 30;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Each child opens its own store and leaves through _exit with status 1 on any exception,
    // skipping gtest's teardown in the child.
    if (pid == 0) {
      int status = 0;
      try {
        HistoryStore store(Path(), &AlwaysAlive);
        for (int r = 0; r < kRuns; ++r) {
          const int64_t run = store.BeginRun(Start(child ? "arrival" : "scan"), 10 + r);
          for (int f = 0; f < kFindings; ++f) {
            store.AddFinding(
                run, {"E:\\" + std::to_string(f), "T", "", "removable", "removed", "done", "", ""},
                {});
          }
          store.EndRun(run, RunEnd::kFinished, "", {}, {}, 20 + r);
        }
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Under NeverAlive an unended run would read as interrupted, so kFinished on all 20 shows that
  // every EndRun landed.
  HistoryStore store(Path(), &NeverAlive);
  std::vector<RunSummary> runs = store.ListRuns({});
  ASSERT_EQ(runs.size(), 2u * kRuns);
  for (const RunSummary& summary : runs) {
    EXPECT_EQ(summary.findings, static_cast<uint64_t>(kFindings));
    EXPECT_EQ(summary.run.end, RunEnd::kFinished);
  }
  EXPECT_EQ(testing::IntegrityCheck(Path()), "ok");
}

}  // namespace
}  // namespace tvx
