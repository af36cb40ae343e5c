/*
 * Checks that each kind of `tvx` run leaves one record in the history file. Each test runs the
 * program, often alone in a process namespace, and reads the record back through `tvx history
 * --json` and `history show`. It then checks the kind, verdict, end, versions, counts, findings
 * and quarantine ids. Two tests also poll the SQLite file directly with read-only queries, to know
 * when to kill a running process. `OnlyRun` expects exactly one run, so the test that loops purges
 * the history after each case.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_folder.h"
#include "support/scan_fixtures.h"
#include "support/sqlite_check.h"
#include "support/test_machine.h"
#include "support/tvx_alone.h"

namespace tvx {
namespace {

using Json = nlohmann::json;
using testing::TestMachine;
using testing::TvxRun;

// Parses each nonempty line as its own JSON value. Empty text gives an empty vector, and a line
// that is not JSON makes `Json::parse` throw.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}

// One number the history file answers, read beside the program (-1 when it cannot be asked).
int64_t AskHistory(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  int64_t answer = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Waits up to a second while the running program holds a lock, instead of failing at once with
    // SQLITE_BUSY and answering -1.
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    // Only the first column of the first row is read. A failed prepare or an empty result leaves
    // -1, which the polling loops below treat as "not yet", since -1 < 1.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      answer = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  // Closed even when the open failed, because sqlite3_open_v2 can still hand back a handle;
  // closing nullptr does nothing.
  sqlite3_close(db);
  return answer;
}

// A drive E: with an autorun worm and the EICAR file, and the machine's own drive C:. Scans run
// alone in a process namespace, so a clean cannot reach the machine's programs.
class HistoryCommandTest : public ::testing::Test {
 protected:
  // The `help` run in a process namespace only probes whether namespaces work here. The looping
  // test calls SetUp again, which rewrites these files after a previous case's clean removed them.
  void SetUp() override {
    if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
    if (!testing::RunTvxAlone(machine_, {"help"})) GTEST_SKIP() << "no process namespace here";
    // The autorun entry that names `w.vbs` is what the clean-drive case reports as `autorun`, and
    // `eicar.com` gives the `Tvx.Test.EICAR` finding.
    machine_.temp().WriteFile("drives/E/autorun.inf",
                              "[AutoRun]\nshellexecute=wscript.exe w.vbs\n");
    machine_.temp().WriteFile("drives/E/w.vbs", "worm");
    machine_.temp().WriteFile("drives/E/Photos/eicar.com", testing::Eicar());
    machine_.temp().WriteFile("drives/E/Documents/a.txt", "mine");
  }

  std::string HistoryFile() const { return machine_.temp() / "registry/history.db"; }

  // The only run of the history, its listing line and its report.
  std::pair<Json, Json> OnlyRun() {
    // The listing's `run` field is the id that `history show` takes. With any count other than
    // one, a failure is recorded and an empty pair is returned.
    TvxRun list = machine_.RunTvx({"history", "--json"});
    EXPECT_EQ(list.status, 0) << list.err;
    std::vector<Json> runs = JsonLines(list.out);
    if (runs.size() != 1) {
      ADD_FAILURE() << list.out;
      return {};
    }
    TvxRun show = machine_.RunTvx(
        {"history", "show", std::to_string(runs[0]["run"].get<int64_t>()), "--format", "json"});
    EXPECT_EQ(show.status, 0) << show.err;
    return {runs[0], Json::parse(show.out)};
  }

  TestMachine machine_{{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}};
};

TEST_F(HistoryCommandTest, EveryKindOfRunIsRecordedWithItsFindingsCountsVersionsAndEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string kind;
    bool walks;          // the walks count the files they examined
    std::string threat;  // one finding's threat
  };
  const std::vector<Case> cases = {
      {{"scan", "--removable"}, "scan", true, "Tvx.Test.EICAR"},
      {{"scan", machine_.drive_root('E')}, "folder-scan", true, "Tvx.Test.EICAR"},
      {{"clean-drive", "E:"}, "clean-drive", false, "autorun"},
  };
  // The history keeps every run, so each case ends with a purge; otherwise the next case's
  // `OnlyRun` would see two runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SetUp();
    std::optional<TvxRun> run = testing::RunTvxAlone(machine_, c.args);
    ASSERT_TRUE(run);
    // Every case finds and cleans something, and status 1 is what these runs are expected to
    // return then.
    EXPECT_EQ(run->status, 1) << run->err;
    auto [line, report] = OnlyRun();
    EXPECT_EQ(line["kind"], c.kind);
    EXPECT_EQ(line["verdict"], "cleaned");
    EXPECT_EQ(report["end"], "finished");
    EXPECT_FALSE(report["versions"]["program"].get<std::string>().empty());
    EXPECT_FALSE(report["versions"]["definitions"].get<std::string>().empty());
    // Only the walking runs carry an engine version, a 64-character signature digest and an
    // examined count of at least 3 for the four E: files.
    if (c.walks) {
      EXPECT_FALSE(report["versions"]["engine"].get<std::string>().empty()) << report;
      EXPECT_EQ(report["versions"]["signature_digest"].get<std::string>().size(), 64u);
      EXPECT_GE(report["counts"]["examined"].get<int>(), 3) << report;
    }
    ASSERT_FALSE(report["drives"].empty());
    EXPECT_EQ(report["drives"][0]["root"], machine_.drive_root('E'));
    bool threat_seen = false;
    // Every finding, not just the expected one, must be removed and name a quarantine id that
    // `quarantine list` shows.
    for (const Json& finding : report["findings"]) {
      threat_seen = threat_seen || finding["threat"] == c.threat;
      EXPECT_EQ(finding["action"], "removed") << finding;
      // Each removed file is kept in the quarantine under the id the record names.
      const std::string id = finding["quarantine_id"];
      EXPECT_FALSE(id.empty()) << finding;
      TvxRun listed = machine_.RunTvx({"quarantine", "list"});
      EXPECT_NE(listed.out.find(id), std::string::npos) << listed.out;
    }
    EXPECT_TRUE(threat_seen) << report;
    EXPECT_EQ(machine_.RunTvx({"history", "purge", "--older-than", "0"}).status, 0);
  }
}

TEST_F(HistoryCommandTest, TheMemoryScanIsRecordedWithWhatItFoundOnTheSystemDrive) {
  // The EICAR file goes on C:, the system drive, and the test expects the memory scan's finding
  // there to carry the location "memory".
  machine_.temp().WriteFile("drives/C/Temp/sample.com", testing::Eicar());
  std::optional<TvxRun> run = testing::RunTvxAlone(machine_, {"memscan"});
  ASSERT_TRUE(run);
  auto [line, report] = OnlyRun();
  EXPECT_EQ(line["kind"], "memscan");
  EXPECT_EQ(report["end"], "finished");
  EXPECT_GE(report["counts"]["examined"].get<int>(), 1) << report;
  ASSERT_FALSE(report["findings"].empty()) << report << run->out << run->err;
  EXPECT_EQ(report["findings"][0]["threat"], "Tvx.Test.EICAR");
  EXPECT_EQ(report["findings"][0]["location"], "memory");
}

// The station: every drive `tvx watch` handles is a run of its own.
TEST(HistoryWatchTest, EachArrivalTheWatchHandlesIsRecorded) {
  // Not a fixture test: this machine is built with the third value of E: set to false. The drive's
  // root is then made only later, by renaming a staged folder.
  if (!testing::ProgramDataBuilt()) GTEST_SKIP() << "the program folder has no data files";
  TestMachine machine({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE, false}});
  std::optional<testing::AloneTvx> watch =
      testing::StartTvxAlone(machine, {"watch", "--choice", "1"});
  ASSERT_TRUE(watch);
  const std::string history = machine.temp() / "registry/history.db";
  // The watch is ready once it has loaded its engine: the history is made by then or soon.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string stage = machine.temp().MakeDir("stage");
  machine.temp().WriteFile("stage/autorun.inf", "[AutoRun]\nshellexecute=wscript.exe w.vbs\n");
  machine.temp().WriteFile("stage/w.vbs", "worm");
  // The rename makes the drive root appear with both files already in it, so the watch sees one
  // arrival holding the whole autorun pair.
  std::filesystem::rename(stage, machine.drive_root('E'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Polls every 50 ms for up to 90 s until a run has ended. The watch never exits on its own, so
  // it is killed either way.
  while (AskHistory(history, "SELECT count(*) FROM runs WHERE ended") < 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(watch->pid, SIGKILL);
  std::optional<TvxRun> run = testing::WaitTvxAlone(*watch);
  // No result from the wait means the namespace could not be used, which is treated like an absent
  // namespace.
  if (!run) GTEST_SKIP() << "no process namespace here";

  TvxRun list = machine.RunTvx({"history", "--json"});
  std::vector<Json> runs = JsonLines(list.out);
  ASSERT_EQ(runs.size(), 1u) << list.out << run->out << run->err;
  EXPECT_EQ(runs[0]["kind"], "station");
  EXPECT_EQ(runs[0]["verdict"], "cleaned") << run->out;
  EXPECT_EQ(runs[0]["drives"][0]["letter"], "E");
}

// A run killed in the middle keeps every finding recorded so far and shows as interrupted.
TEST_F(HistoryCommandTest, AScanKilledMidwayShowsInterruptedAndTheFileStaysWhole) {
  // 20 folders × (1 EICAR + 1000 scripts) make 20,020 files, so the scan is likely still running
  // after its first finding is written.
  const std::string stick = machine_.temp().MakeDir("media/STICK");
  // A find in every folder, whatever order the walk takes them in.
  for (int folder = 0; folder < 20; ++folder) {
    machine_.temp().WriteFile("media/STICK/f" + std::to_string(folder) + "/eicar.com",
                              testing::Eicar());
    for (int file = 0; file < 1000; ++file) {
      machine_.temp().WriteFile(
          "media/STICK/f" + std::to_string(folder) + "/" + std::to_string(file) + ".vbs",
          "x" + std::to_string(file));
    }
  }
  std::optional<testing::AloneTvx> started = testing::StartTvxAlone(machine_, {"scan", stick});
  ASSERT_TRUE(started);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The 2 ms poll lets the kill land soon after the first finding row appears, while the walk is
  // still under way.
  while (AskHistory(HistoryFile(), "SELECT count(*) FROM findings") < 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Read before the kill: if the run had already ended, killing it proves nothing about
  // interruption, so the test is skipped.
  const bool ended_first = AskHistory(HistoryFile(), "SELECT count(*) FROM runs WHERE ended") > 0;
  kill(started->pid, SIGKILL);
  testing::WaitTvxAlone(*started);
  if (ended_first) GTEST_SKIP() << "the scan ended before it could be killed";

  auto [line, report] = OnlyRun();
  EXPECT_EQ(line["verdict"], "interrupted");
  EXPECT_EQ(report["end"], "interrupted");
  // A killed run never writes its end time, so `ended` comes back as an empty string.
  EXPECT_EQ(report["ended"], "");
  ASSERT_FALSE(report["findings"].empty());
  EXPECT_EQ(report["findings"][0]["threat"], "Tvx.Test.EICAR");
  // The file must pass SQLite's integrity check after a SIGKILL in the middle of writing.
  EXPECT_EQ(testing::IntegrityCheck(HistoryFile()), "ok");
}

TEST_F(HistoryCommandTest, ListsByDriveAndShowsTheReportInEachForm) {
  std::optional<TvxRun> run = testing::RunTvxAlone(machine_, {"clean-drive", "E:"});
  ASSERT_TRUE(run);
  TvxRun list = machine_.RunTvx({"history"});
  EXPECT_EQ(list.status, 0) << list.err;
  // Listing lines are tab-separated: the run id first, then kind, drive and verdict.
  EXPECT_NE(list.out.find("\tclean-drive\tE:\tcleaned\t"), std::string::npos) << list.out;
  EXPECT_EQ(machine_.RunTvx({"history", "--drive", "F:"}).out, "");
  // A lowercase letter without a colon selects the same drive as "E:".
  EXPECT_EQ(machine_.RunTvx({"history", "--drive", "e"}).out, list.out);
  EXPECT_EQ(machine_.RunTvx({"history", "--since", "2999-01-01"}).out, "");
  // A `--since` value that is not a date is a usage error with status 2, whereas a far-future date
  // simply lists nothing.
  EXPECT_EQ(machine_.RunTvx({"history", "--since", "yesterday"}).status, 2);

  const std::string id = list.out.substr(0, list.out.find('\t'));
  TvxRun text = machine_.RunTvx({"history", "show", id});
  EXPECT_NE(text.out.find("threats found, all of them dealt with."), std::string::npos) << text.out;
  const std::string html = machine_.temp() / "report.html";
  EXPECT_EQ(machine_.RunTvx({"history", "show", id, "--format", "html", "-o", html}).status, 0);
  EXPECT_NE(machine_.temp().ReadFile("report.html").find("<table>"), std::string::npos);
  TvxRun csv = machine_.RunTvx({"history", "show", id, "--format", "csv"});
  EXPECT_NE(csv.out.find(",autorun,"), std::string::npos) << csv.out;
  // An unknown run id and an unknown format both give status 2.
  EXPECT_EQ(machine_.RunTvx({"history", "show", "999"}).status, 2);
  EXPECT_EQ(machine_.RunTvx({"history", "show", id, "--format", "pdf"}).status, 2);
}

}  // namespace
}  // namespace tvx
