/*
 * Keeps the run history in an SQLite file with four tables, runs, drives, findings and registry,
 * the last three tied to runs by their run column. The constructor's Open checks the file's
 * ownership, adopts it, creates the layout in an empty database, or sets an unusable file aside
 * and starts afresh, at most twice. Each recording method runs inside Guarded and one transaction,
 * so SQL failures reach callers as tvx::Error and each event commits on its own. The readers first
 * call MarkInterrupted so runs whose process is gone show as interrupted, then rebuild records
 * through ReadRun, whose column order is fixed by kRunColumns.
 */
#include "data/history_store.h"

#include <sqlite3.h>

#include <cctype>
#include <ctime>
#include <map>
#include <utility>

#include "base/error.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/own_file.h"
#include "platform/store_folder.h"

namespace tvx {
namespace {

// The layout of the file; a file of any other is set aside and a new one started.
constexpr int kLayoutVersion = 1;

// Open accepts any file whose user_version equals kLayoutVersion without looking at its tables, so
// a change to this layout needs a new kLayoutVersion. There are no foreign keys: Purge deletes the
// rows of drives, findings and registry itself.
constexpr char kCreateLayout[] =
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER,"
    " end_state TEXT, error TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, user TEXT NOT NULL,"
    " pid INTEGER NOT NULL, process_start INTEGER NOT NULL, program TEXT NOT NULL,"
    " definitions TEXT NOT NULL, engine TEXT NOT NULL, digest TEXT NOT NULL,"
    " examined INTEGER NOT NULL DEFAULT 0, from_cache INTEGER NOT NULL DEFAULT 0,"
    " to_engine INTEGER NOT NULL DEFAULT 0, unreadable_files INTEGER NOT NULL DEFAULT 0,"
    " unreadable_folders INTEGER NOT NULL DEFAULT 0, capped INTEGER NOT NULL DEFAULT 0,"
    " incomplete TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX runs_started ON runs(started);"
    "CREATE TABLE drives(run INTEGER NOT NULL, letter TEXT NOT NULL, root TEXT NOT NULL,"
    " label TEXT NOT NULL, fs_type TEXT NOT NULL, uuid TEXT NOT NULL, vendor TEXT NOT NULL,"
    " model TEXT NOT NULL, size INTEGER NOT NULL);"
    "CREATE INDEX drives_run ON drives(run);"
    "CREATE INDEX drives_uuid ON drives(uuid);"
    "CREATE TABLE findings(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, path TEXT NOT NULL,"
    " threat TEXT NOT NULL, rule TEXT NOT NULL, location TEXT NOT NULL, action TEXT NOT NULL,"
    " outcome TEXT NOT NULL, note TEXT NOT NULL, quarantine TEXT NOT NULL);"
    "CREATE INDEX findings_run ON findings(run);"
    "CREATE TABLE registry(run INTEGER NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    " before TEXT NOT NULL, after TEXT NOT NULL, undo_run TEXT NOT NULL);"
    "CREATE INDEX registry_run ON registry(run);";

// The columns a run is read with, in the order ReadRun takes them.
constexpr char kRunColumns[] =
    "id, started, coalesce(ended, 0), coalesce(end_state, ''), error, kind, user, pid,"
    " process_start, program, definitions, engine, digest, examined, from_cache, to_engine,"
    " unreadable_files, unreadable_folders, capped, incomplete";
// Must equal the number of columns in kRunColumns; ListRuns reads its two finding counts at
// exactly this index and the next.
constexpr int kRunColumnCount = 20;

// Actions that took the threat away; a finding without one is still there.
constexpr char kLeftCondition[] = "(action = 'reported' OR outcome IN ('failed', 'reported-only'))";

// The first column of the one row `sql` gives.
int64_t QueryNumber(sqlite3* db, std::string_view sql) {
  // A query that yields no row gives 0.
  Statement query(db, sql);
  return query.Step() ? query.Int(0) : 0;
}

// A failure of SQLite as the store's callers see it: tvx::Error with the store's name.
template <typename Work>
auto Guarded(Work&& work) -> decltype(work()) {
  // Only SqlFailure is turned into tvx::Error; any other exception passes through unchanged, and a
  // void work returns void.
  try {
    return work();
  } catch (const SqlFailure& failure) {
    throw Error("The run history failed: " + failure.text);
  }
}

// These codes mean the file is no usable database, so Open sets it aside rather than raising.
bool IsDamage(int code) {
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

// UTC, so aside names sort by time: 0 seconds gives "19700101-000000".
std::string DateStamp(int64_t now) {
  std::time_t seconds = static_cast<std::time_t>(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &utc);
  return text;
}

// ReadRun passes the end_state with NULL turned into "", so an open run with ended 0 gives
// kRunning. MarkInterrupted stores "interrupted" while leaving ended NULL, which still reads as
// kInterrupted here.
RunEnd ParseEnd(const std::string& code, int64_t ended) {
  if (code == "finished") return RunEnd::kFinished;
  if (code == "stopped") return RunEnd::kStopped;
  if (code == "failed") return RunEnd::kFailed;
  if (code == "interrupted") return RunEnd::kInterrupted;
  // An end time with a state this version does not know is still an end.
  return ended ? RunEnd::kFinished : RunEnd::kRunning;
}

// Inverse of JoinLines. Empty text gives no lines and a trailing newline adds no empty line, but
// an empty line in the middle is kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Stored in the incomplete column and read back by SplitLines; carriage returns are blanked too,
// so "x\r\ny" becomes the one line "x  y".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    // One reason per line: a line break inside one would split it.
    for (char c : line) text += c == '\n' || c == '\r' ? ' ' : c;
  }
  return text;
}

// Reads the twenty columns of kRunColumns starting at `first`. Column 8, process_start, is skipped
// because RunRecord has no field for it; drives, findings and registry stay empty for the caller
// to fill.
RunRecord ReadRun(const Statement& row, int first = 0) {
  RunRecord run;
  run.id = row.Int(first + 0);
  run.started = row.Int(first + 1);
  run.ended = row.Int(first + 2);
  run.end = ParseEnd(row.Bytes(first + 3), run.ended);
  run.error = row.Bytes(first + 4);
  run.kind = row.Bytes(first + 5);
  run.user = row.Bytes(first + 6);
  run.pid = static_cast<int>(row.Int(first + 7));
  run.versions.program = row.Bytes(first + 9);
  run.versions.definitions = row.Bytes(first + 10);
  run.versions.engine = row.Bytes(first + 11);
  run.versions.signature_digest = row.Bytes(first + 12);
  run.counts.examined = static_cast<uint64_t>(row.Int(first + 13));
  run.counts.from_cache = static_cast<uint64_t>(row.Int(first + 14));
  run.counts.to_engine = static_cast<uint64_t>(row.Int(first + 15));
  run.counts.unreadable_files = static_cast<uint64_t>(row.Int(first + 16));
  run.counts.unreadable_folders = static_cast<uint64_t>(row.Int(first + 17));
  run.counts.capped = static_cast<uint64_t>(row.Int(first + 18));
  run.incomplete = SplitLines(row.Bytes(first + 19));
  return run;
}

// Binds the six counts to parameters first to first+5, in the same order as ?2 to ?7 of
// kSetCounts.
void BindCounts(Statement& statement, int first, const RunCounts& counts) {
  statement.Bind(first, static_cast<int64_t>(counts.examined))
      .Bind(first + 1, static_cast<int64_t>(counts.from_cache))
      .Bind(first + 2, static_cast<int64_t>(counts.to_engine))
      .Bind(first + 3, static_cast<int64_t>(counts.unreadable_files))
      .Bind(first + 4, static_cast<int64_t>(counts.unreadable_folders))
      .Bind(first + 5, static_cast<int64_t>(counts.capped));
}

constexpr char kSetCounts[] =
    "UPDATE runs SET examined = ?2, from_cache = ?3, to_engine = ?4, unreadable_files = ?5,"
    " unreadable_folders = ?6, capped = ?7 WHERE id = ?1";

// Starts no transaction of its own: callers hold one, so the counts commit together with the event
// they accompany. An unknown run id updates no row.
void WriteCounts(sqlite3* db, int64_t run, const RunCounts& counts) {
  Statement update(db, kSetCounts);
  update.Bind(1, run);
  BindCounts(update, 2, counts);
  update.Step();
}

// A drive given as a letter ("E", "e:", "E:\") is matched by its letter, anything else as a
// volume UUID.
std::optional<std::string> LetterOf(const std::string& drive) {
  // Examples: "e", "e:" and "E:\" all give "E"; "EF", "E:x", "1:" or anything longer than three
  // characters give nullopt and are then matched as a UUID.
  if (drive.empty() || drive.size() > 3 || !std::isalpha(static_cast<unsigned char>(drive[0]))) {
    return std::nullopt;
  }
  if (drive.size() >= 2 && drive[1] != ':') return std::nullopt;
  if (drive.size() == 3 && drive[2] != '\\' && drive[2] != '/') return std::nullopt;
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))));
}

}  // namespace

// These codes are what end_state stores and what ParseEnd reads back; the return after the switch
// covers values outside the enum.
std::string_view RunEndCode(RunEnd end) {
  switch (end) {
    case RunEnd::kRunning:
      return "running";
    case RunEnd::kFinished:
      return "finished";
    case RunEnd::kStopped:
      return "stopped";
    case RunEnd::kFailed:
      return "failed";
    case RunEnd::kInterrupted:
      return "interrupted";
  }
  return "running";
}

// Open runs here, so a constructed store always has db_ set; when no store can be had the
// constructor raises instead.
HistoryStore::HistoryStore(std::string native_path, ProcessAlive alive)
    : path_(std::move(native_path)), alive_(alive) {
  Open();
}

HistoryStore::~HistoryStore() = default;

// Takes the folder of the registry store: "/home/u/.tvx/reg" gives "/home/u/.tvx/history.db",
// "/reg" gives "/history.db", and a store path without any slash gives "".
std::string HistoryStore::DefaultPath(const Machine& machine) {
  const HostConfig& config = machine.config();
  const std::string& store = RunsAsRoot() ? config.machine_store : config.user_store;
  const size_t slash = store.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string folder = slash == 0 ? "/" : store.substr(0, slash);
  // The store's folder may not be there before the first registry write.
  CreateNativeFolders(folder, 0700);
  // The folder ends in a slash only when it is "/" itself.
  return folder + (folder.back() == '/' ? "" : "/") + std::string(kFileName);
}

// Attempt one may set a damaged file aside; attempt two then opens the new empty file. If that one
// is unusable too, the loop ends in an error.
void HistoryStore::Open() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Checked before sqlite3_open_v2 so SQLite never opens or creates a file at a path that failed
    // the check.
    OwnFileCheck check = CheckOwnFile(path_);
    if (check.state == OwnFileState::kUnsafe) {
      throw Error("The run history cannot be used: " + check.problem);
    }
    sqlite3* raw = nullptr;
    // NOFOLLOW is added only where the linked SQLite defines it.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
#ifdef SQLITE_OPEN_NOFOLLOW
    flags |= SQLITE_OPEN_NOFOLLOW;
#endif
    const int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
    // SQLite can hand back a handle even when the open fails, and that handle must still be
    // closed, so it is owned before rc is checked.
    SqliteDb db(raw);
    if (rc != SQLITE_OK) {
      throw Error("The run history " + path_ + " cannot be opened: " + sqlite3_errstr(rc));
    }
    // Several processes record at once: a writer waits for another's short transaction.
    sqlite3_busy_timeout(db.get(), 10000);
    // Stays false for a damaged file, another layout, or a database with tables but no version;
    // any of these is set aside below.
    bool usable = false;
    try {
      // A new or empty file has user_version 0.
      const int64_t layout = QueryNumber(db.get(), "PRAGMA user_version");
      if (layout == 0) {
        Transaction create(db.get());
        // Another process may have made the layout since the first look.
        const int64_t now = QueryNumber(db.get(), "PRAGMA user_version");
        if (now == kLayoutVersion) {
          usable = true;
        } else if (now == 0 && QueryNumber(db.get(), "SELECT count(*) FROM sqlite_master") == 0) {
          // A database of something else is no history of ours.
          Exec(db.get(), kCreateLayout);
          Exec(db.get(), "PRAGMA user_version = " + std::to_string(kLayoutVersion));
          create.Commit();
          usable = true;
        }
      } else {
        // Any other nonzero version, older or newer, makes the file unusable.
        usable = layout == kLayoutVersion;
      }
      if (usable) {
        // A commit is one write to the log, synced at checkpoints: a killed process loses
        // nothing it committed, and the file is whole after a crash of the machine.
        Exec(db.get(), "PRAGMA journal_mode=WAL");
        Exec(db.get(), "PRAGMA synchronous=NORMAL");
      }
    } catch (const SqlFailure& failure) {
      // Busy means another process holds the file, not damage, so it raises instead of setting a
      // good history aside. Only damage codes fall through with usable false.
      if (failure.busy()) throw Error("The run history is busy: " + failure.text);
      if (!IsDamage(failure.code)) throw Error("The run history failed: " + failure.text);
    }
    // The file SQLite just made has the process's umask mode: closed to others now.
    if (CheckOwnFile(path_).state != OwnFileState::kOurs) {
      throw Error("The run history cannot be used: " + CheckOwnFile(path_).problem);
    }
    if (usable) {
      db_ = std::move(db);
      return;
    }
    // The connection is closed before its file is renamed.
    db.reset();
    // Damaged, of another layout, or not a database at all: kept for a look, never used again.
    const std::string aside = path_ + ".damaged-" + DateStamp(NowSeconds());
    if (!SetAsideFile(path_, aside)) {
      throw Error("The damaged run history " + path_ + " cannot be set aside");
    }
    // The log and shared-memory files belong to the set-aside database; left in place, SQLite
    // could apply their log to the new file.
    for (const char* suffix : {"-wal", "-shm"}) RemoveNativeFile(path_ + suffix);
    set_aside_ = aside;
  }
  // Reached only when both attempts ended in setting a file aside.
  throw Error("The run history " + path_ + " cannot be started afresh");
}

// The new row has ended and end_state NULL, so until EndRun it counts as open for MarkInterrupted.
// The id is read inside the same transaction, so no other writer can have inserted since.
int64_t HistoryStore::BeginRun(const RunStart& start, int64_t now) {
  return Guarded([&] {
    Transaction transaction(db_.get());
    Statement insert(
        db_.get(),
        "INSERT INTO runs(started, kind, user, pid, process_start, program, definitions,"
        " engine, digest) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.Bind(1, now)
        .BindText(2, start.kind)
        .BindText(3, start.user)
        .Bind(4, start.pid)
        .Bind(5, static_cast<int64_t>(start.process_start))
        .BindText(6, start.versions.program)
        .BindText(7, start.versions.definitions)
        .BindText(8, start.versions.engine)
        .BindText(9, start.versions.signature_digest);
    insert.Step();
    const int64_t id = LastInsertId(db_.get());
    transaction.Commit();
    return id;
  });
}

// Rows are read back in insertion (rowid) order by DrivesOf and ListRuns.
void HistoryStore::AddDrive(int64_t run, const RunDrive& drive) {
  return Guarded([&] {
    Transaction transaction(db_.get());
    Statement insert(
        db_.get(),
        "INSERT INTO drives(run, letter, root, label, fs_type, uuid, vendor, model, size)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.Bind(1, run)
        .BindText(2, drive.letter)
        .BindText(3, drive.root)
        .BindText(4, drive.label)
        .BindText(5, drive.fs_type)
        .BindText(6, drive.uuid)
        .BindText(7, drive.vendor)
        .BindText(8, drive.model)
        .Bind(9, static_cast<int64_t>(drive.size));
    insert.Step();
    transaction.Commit();
  });
}

// The returned id is what UpdateFinding and UpdateFindings take later.
int64_t HistoryStore::AddFinding(int64_t run, const RunFinding& finding, const RunCounts& counts) {
  return Guarded([&] {
    Transaction transaction(db_.get());
    Statement insert(
        db_.get(),
        "INSERT INTO findings(run, path, threat, rule, location, action, outcome, note,"
        " quarantine) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.Bind(1, run)
        .BindText(2, finding.path)
        .BindText(3, finding.threat)
        .BindText(4, finding.rule)
        .BindText(5, finding.location)
        .BindText(6, finding.action)
        .BindText(7, finding.outcome)
        .BindText(8, finding.note)
        .BindText(9, finding.quarantine_id);
    insert.Step();
    const int64_t id = LastInsertId(db_.get());
    // The counts go with each finding: a run cut short still says how far it came.
    WriteCounts(db_.get(), run, counts);
    transaction.Commit();
    return id;
  });
}

// A batch of one.
void HistoryStore::UpdateFinding(int64_t finding, const RunFinding& now, const RunCounts& counts) {
  UpdateFindings({{finding, now}}, counts);
}

// An empty field keeps the stored value through the CASE, so no field can be cleared to "" this
// way. Counts go to the run of the first finding only; if that id does not exist, run stays 0 and
// no counts are written.
void HistoryStore::UpdateFindings(const std::vector<std::pair<int64_t, RunFinding>>& updates,
                                  const RunCounts& counts) {
  if (updates.empty()) return;
  return Guarded([&] {
    Transaction transaction(db_.get());
    {
      Statement update(db_.get(),
                       "UPDATE findings SET threat = CASE WHEN ?2 = '' THEN threat ELSE ?2 END,"
                       " rule = CASE WHEN ?3 = '' THEN rule ELSE ?3 END,"
                       " action = CASE WHEN ?4 = '' THEN action ELSE ?4 END,"
                       " outcome = CASE WHEN ?5 = '' THEN outcome ELSE ?5 END,"
                       " note = CASE WHEN ?6 = '' THEN note ELSE ?6 END,"
                       " quarantine = CASE WHEN ?7 = '' THEN quarantine ELSE ?7 END WHERE id = ?1");
      for (const auto& [finding, now] : updates) {
        // Reset lets the one prepared statement be rebound for each update.
        update.Reset();
        update.Bind(1, finding)
            .BindText(2, now.threat)
            .BindText(3, now.rule)
            .BindText(4, now.action)
            .BindText(5, now.outcome)
            .BindText(6, now.note)
            .BindText(7, now.quarantine_id);
        update.Step();
      }
    }
    int64_t run = 0;
    {
      Statement select(db_.get(), "SELECT run FROM findings WHERE id = ?1");
      select.Bind(1, updates.front().first);
      if (select.Step()) run = select.Int(0);
    }
    if (run) WriteCounts(db_.get(), run, counts);
    transaction.Commit();
  });
}

void HistoryStore::AddRegistryChange(int64_t run, const RunRegistryChange& change) {
  return Guarded([&] {
    Transaction transaction(db_.get());
    Statement insert(db_.get(),
                     "INSERT INTO registry(run, key, value, before, after, undo_run)"
                     " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, run)
        .BindText(2, change.key)
        .BindText(3, change.value)
        .BindText(4, change.before)
        .BindText(5, change.after)
        .BindText(6, change.undo_run);
    insert.Step();
    transaction.Commit();
  });
}

void HistoryStore::EndRun(int64_t run, RunEnd end, const std::string& error,
                          const RunCounts& counts, const std::vector<std::string>& incomplete,
                          int64_t now) {
  return Guarded([&] {
    Transaction transaction(db_.get());
    WriteCounts(db_.get(), run, counts);
    Statement update(db_.get(),
                     "UPDATE runs SET ended = ?2, end_state = ?3, error = ?4, incomplete = ?5"
                     " WHERE id = ?1");
    update.Bind(1, run)
        .Bind(2, now)
        .BindText(3, RunEndCode(end))
        .BindText(4, error)
        .BindText(5, JoinLines(incomplete));
    update.Step();
    transaction.Commit();
  });
}

// Marks only end_state and leaves ended NULL, so the run is no longer selected here next time and
// LastRunOfDrive, which needs ended, passes it over. With no alive_ callback every open run is
// marked, the caller's own included. It has no Guarded of its own; its callers wrap it.
void HistoryStore::MarkInterrupted() {
  std::vector<int64_t> gone;
  {
    Statement open(db_.get(),
                   "SELECT id, pid, process_start FROM runs WHERE ended IS NULL AND"
                   " end_state IS NULL");
    while (open.Step()) {
      // The pid is paired with process_start so that a later process reusing the pid is not taken
      // for the recorder.
      if (!alive_ || !alive_(static_cast<int>(open.Int(1)), static_cast<uint64_t>(open.Int(2)))) {
        gone.push_back(open.Int(0));
      }
    }
  }
  if (gone.empty()) return;
  Transaction transaction(db_.get());
  Statement mark(db_.get(), "UPDATE runs SET end_state = 'interrupted' WHERE id = ?1");
  for (int64_t id : gone) {
    mark.Reset();
    mark.Bind(1, id);
    mark.Step();
  }
  transaction.Commit();
}

// Rowid order is the order AddDrive recorded them.
std::vector<RunDrive> HistoryStore::DrivesOf(int64_t run) {
  std::vector<RunDrive> drives;
  Statement select(db_.get(),
                   "SELECT letter, root, label, fs_type, uuid, vendor, model, size FROM drives"
                   " WHERE run = ?1 ORDER BY rowid");
  select.Bind(1, run);
  while (select.Step()) {
    drives.push_back({select.Bytes(0), select.Bytes(1), select.Bytes(2), select.Bytes(3),
                      select.Bytes(4), select.Bytes(5), select.Bytes(6),
                      static_cast<uint64_t>(select.Int(7))});
  }
  return drives;
}

// Columns 20 and 21 of each row are the two subquery counts: all findings of the run, and those
// kLeftCondition says are still there.
std::vector<RunSummary> HistoryStore::ListRuns(const RunFilter& filter) {
  return Guarded([&] {
    MarkInterrupted();
    std::string sql = std::string("SELECT ") + kRunColumns +
                      ", (SELECT count(*) FROM findings f WHERE f.run = runs.id),"
                      " (SELECT count(*) FROM findings f WHERE f.run = runs.id AND " +
                      kLeftCondition + ") FROM runs WHERE started >= ?1";
    // A non-empty drive that is not in letter form is matched against the uuid column.
    const std::optional<std::string> letter = LetterOf(filter.drive);
    if (!filter.drive.empty()) {
      sql += letter ? " AND id IN (SELECT run FROM drives WHERE letter = ?2)"
                    : " AND id IN (SELECT run FROM drives WHERE uuid = ?2)";
    }
    sql += " ORDER BY started DESC, id DESC";
    // The limit is written into the SQL as a number; 0 leaves the listing unbounded.
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    std::vector<RunSummary> runs;
    std::map<int64_t, size_t> index;
    {
      Statement select(db_.get(), sql);
      select.Bind(1, filter.since);
      if (!filter.drive.empty()) select.BindText(2, letter ? *letter : filter.drive);
      while (select.Step()) {
        RunSummary summary;
        summary.run = ReadRun(select);
        summary.findings = static_cast<uint64_t>(select.Int(kRunColumnCount));
        summary.left = static_cast<uint64_t>(select.Int(kRunColumnCount + 1));
        index.emplace(summary.run.id, runs.size());
        runs.push_back(std::move(summary));
      }
    }
    // Returning here skips the drives query when nothing matched.
    if (runs.empty()) return runs;
    // The drives of every run listed in one pass, not one query per run.
    Statement drives(
        db_.get(),
        "SELECT run, letter, root, label, fs_type, uuid, vendor, model, size FROM drives"
        " WHERE run >= ?1 ORDER BY rowid");
    // Reads the drives of every run from the lowest listed id up and drops those of runs not
    // listed: with runs 5 and 9 listed, drives of 6, 7, 8 and 10 are read and skipped through
    // index.
    int64_t lowest = runs.front().run.id;
    for (const RunSummary& summary : runs) lowest = std::min(lowest, summary.run.id);
    drives.Bind(1, lowest);
    while (drives.Step()) {
      auto found = index.find(drives.Int(0));
      if (found == index.end()) continue;
      runs[found->second].run.drives.push_back(
          {drives.Bytes(1), drives.Bytes(2), drives.Bytes(3), drives.Bytes(4), drives.Bytes(5),
           drives.Bytes(6), drives.Bytes(7), static_cast<uint64_t>(drives.Int(8))});
    }
    return runs;
  });
}

// Findings come in id order, the order AddFinding recorded them; the selected columns follow the
// field order of RunFinding, and those of registry that of RunRegistryChange.
std::optional<RunRecord> HistoryStore::LoadRun(int64_t id) {
  return Guarded([&]() -> std::optional<RunRecord> {
    MarkInterrupted();
    RunRecord run;
    {
      Statement select(db_.get(),
                       std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?1");
      select.Bind(1, id);
      if (!select.Step()) return std::nullopt;
      run = ReadRun(select);
    }
    run.drives = DrivesOf(id);
    Statement findings(db_.get(),
                       "SELECT path, threat, rule, location, action, outcome, note, quarantine"
                       " FROM findings WHERE run = ?1 ORDER BY id");
    findings.Bind(1, id);
    while (findings.Step()) {
      run.findings.push_back({findings.Bytes(0), findings.Bytes(1), findings.Bytes(2),
                              findings.Bytes(3), findings.Bytes(4), findings.Bytes(5),
                              findings.Bytes(6), findings.Bytes(7)});
    }
    Statement registry(db_.get(),
                       "SELECT key, value, before, after, undo_run FROM registry WHERE run = ?1"
                       " ORDER BY rowid");
    registry.Bind(1, id);
    while (registry.Step()) {
      run.registry.push_back({registry.Bytes(0), registry.Bytes(1), registry.Bytes(2),
                              registry.Bytes(3), registry.Bytes(4)});
    }
    return run;
  });
}

// When uuid is non-empty, `?1 != ''` holds and letter and root are ignored; when it is empty, only
// drives without a UUID and with the same letter and folder match. Label and size must match in
// both cases. Only ended runs qualify, so running and interrupted runs are passed over.
std::optional<RunSummary> HistoryStore::LastRunOfDrive(const RunDrive& drive) {
  return Guarded([&]() -> std::optional<RunSummary> {
    int64_t id = 0;
    {
      Statement select(db_.get(),
                       "SELECT id FROM runs WHERE ended IS NOT NULL AND id IN (SELECT run FROM"
                       " drives WHERE uuid = ?1 AND label = ?2 AND size = ?3 AND"
                       " (?1 != '' OR (letter = ?4 AND root = ?5)))"
                       " ORDER BY started DESC, id DESC LIMIT 1");
      select.BindText(1, drive.uuid)
          .BindText(2, drive.label)
          .Bind(3, static_cast<int64_t>(drive.size))
          .BindText(4, drive.letter)
          .BindText(5, drive.root);
      if (!select.Step()) return std::nullopt;
      id = select.Int(0);
    }
    std::optional<RunRecord> run = LoadRun(id);
    if (!run) return std::nullopt;
    RunSummary summary;
    summary.findings = run->findings.size();
    // Must count the same findings as kLeftCondition, which ListRuns uses for the same figure.
    for (const RunFinding& finding : run->findings) {
      if (finding.action == "reported" || finding.outcome == "failed" ||
          finding.outcome == "reported-only") {
        ++summary.left;
      }
    }
    summary.run = std::move(*run);
    return summary;
  });
}

// The doomed table is a temporary one on this connection, emptied before use and again before
// commit. INSERT OR IGNORE lets a run that is both too old and beyond the bound be listed once.
// Example: five runs and max_runs 3 give OFFSET 3, which picks the two oldest; a cutoff of 0 adds
// only runs started before the epoch.
size_t HistoryStore::Purge(int64_t cutoff, size_t max_runs) {
  return Guarded([&] {
    Transaction transaction(db_.get());
    Exec(db_.get(), "CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)");
    Exec(db_.get(), "DELETE FROM doomed");
    {
      Statement old(db_.get(),
                    "INSERT OR IGNORE INTO doomed SELECT id FROM runs WHERE started < ?1");
      old.Bind(1, cutoff);
      old.Step();
    }
    if (max_runs > 0) {
      // The oldest beyond the bound.
      Statement surplus(db_.get(),
                        "INSERT OR IGNORE INTO doomed SELECT id FROM runs"
                        " ORDER BY started DESC, id DESC LIMIT -1 OFFSET ?1");
      surplus.Bind(1, static_cast<int64_t>(max_runs));
      surplus.Step();
    }
    const auto removed = static_cast<size_t>(QueryNumber(db_.get(), "SELECT count(*) FROM doomed"));
    if (removed > 0) {
      // Child rows go before the runs, while doomed still names their run ids.
      for (const char* table : {"findings", "drives", "registry"}) {
        Exec(db_.get(),
             std::string("DELETE FROM ") + table + " WHERE run IN (SELECT id FROM doomed)");
      }
      Exec(db_.get(), "DELETE FROM runs WHERE id IN (SELECT id FROM doomed)");
    }
    Exec(db_.get(), "DELETE FROM doomed");
    transaction.Commit();
    return removed;
  });
}

// keep_days 365 gives a cutoff of now minus 31536000 seconds; keep_days 0 gives cutoff 0, so no
// run is old enough to go.
size_t HistoryStore::ApplyLimits(const HistoryLimits& limits, int64_t now) {
  const int64_t cutoff = limits.keep_days > 0 ? now - int64_t{limits.keep_days} * 86400 : 0;
  return Purge(cutoff, limits.max_runs);
}

}  // namespace tvx
