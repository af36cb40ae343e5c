// `tvx history`: the runs of the run history, the report of one, and their purge.
#include "cli/commands/history.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "data/history_store.h"
#include "platform/files.h"
#include "platform/store_folder.h"
#include "scan/run_recorder.h"
#include "scan/run_report.h"

namespace tvx {

extern const char kHistoryUsage[] =
    "tvx history [--drive UUID|LETTER] [--since DATE] [--json] | show RUN [--format FORMAT] [-o "
    "FILE] | purge [--older-than DAYS]\n"
    "Every scan and drive handling is recorded in the run history (history.db beside the\n"
    "registry store): who ran it and when, each drive (letter, label, filesystem, volume UUID,\n"
    "vendor and model, size), the program, definitions and engine versions with the signature\n"
    "digest, the counts, every finding with what was done and its quarantine item, the registry\n"
    "changes with the clean run that undoes them, what was left unexamined, and how it ended.\n"
    "Without a sub-command, lists the runs newest first, one per line:\n"
    "RUN<TAB>STARTED<TAB>KIND<TAB>DRIVES<TAB>VERDICT<TAB>FOUND<TAB>LEFT<TAB>EXAMINED; VERDICT is\n"
    "clean, cleaned, threats-left, incomplete, stopped, failed, interrupted (the run was cut\n"
    "short: the program was killed or the machine stopped) or running. --drive keeps the runs\n"
    "of one volume UUID or drive letter, --since those started on or after DATE (YYYY-MM-DD or\n"
    "YYYY-MM-DDTHH:MM:SS, local time). 'show' prints the report of run RUN in FORMAT: text\n"
    "(default), json (one object), csv (its findings) or html (one self-contained printable\n"
    "page in the current language); -o (--output) writes it to FILE instead. 'purge' removes\n"
    "the runs older than DAYS (0: every run; default: KeepDays of section [History] of\n"
    "UserSettings.ini, 365) and the oldest beyond MaxRuns (10000); the same limits are applied\n"
    "after every run. A damaged history file is set aside as history.db.damaged-DATE and a new\n"
    "one started. Exit status 0, 2 on an error (an unknown run among them).";

namespace {

// The full date-time form is tried first, and a trailing character after a match counts as
// failure. The struct is cleared before the date-only attempt, so fields left by the first try do
// not leak in. A bare date gives local midnight of that day. Setting tm_isdst to -1 lets mktime
// decide on daylight saving itself.
int64_t ParseDate(const std::string& text) {
  std::tm when{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &when);
  if (!end || *end) {
    when = std::tm{};
    end = strptime(text.c_str(), "%Y-%m-%d", &when);
  }
  if (!end || *end) throw UsageError("--since takes a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
  when.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&when));
}

// Each drive becomes its letter with a colon, or its root when it has no letter, followed by the
// volume UUID in brackets when there is one. The drives are joined by single spaces; for example,
// letter E with UUID 1A2B gives "E:[1A2B]". A run without drives shows "-".
std::string DrivesText(const RunRecord& run) {
  std::string text;
  for (const RunDrive& drive : run.drives) {
    std::string name = drive.letter.empty() ? drive.root : drive.letter + ":";
    if (!drive.uuid.empty()) name += "[" + drive.uuid + "]";
    text += (text.empty() ? "" : " ") + name;
  }
  return text.empty() ? "-" : text;
}

// The options are removed first, so anything still left in args (an unknown sub-command among
// them) is refused as an unexpected argument.
int ListRuns(CommandEnv& env, HistoryStore& store, std::vector<std::string>& args) {
  RunFilter filter;
  if (std::optional<std::string> drive = TakeOption(args, "--drive")) filter.drive = *drive;
  if (std::optional<std::string> since = TakeOption(args, "--since")) {
    filter.since = ParseDate(*since);
  }
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  for (const RunSummary& summary : store.ListRuns(filter)) {
    const RunRecord& run = summary.run;
    const std::string verdict(RunVerdict(run, summary.findings, summary.left));
    // The JSON line carries more than the text row: the user, each drive's label and the end code.
    // The counts stay numbers instead of text.
    if (env.json) {
      nlohmann::ordered_json drives = nlohmann::ordered_json::array();
      for (const RunDrive& drive : run.drives) {
        drives.push_back({{"letter", DisplayText(drive.letter)},
                          {"uuid", DisplayText(drive.uuid)},
                          {"label", DisplayText(drive.label)}});
      }
      env.JsonLine({{"run", run.id},
                    {"started", ReportTime(run.started)},
                    {"kind", run.kind},
                    {"user", DisplayText(run.user)},
                    {"drives", drives},
                    {"verdict", verdict},
                    {"end", RunEndCode(run.end)},
                    {"findings", summary.findings},
                    {"left", summary.left},
                    {"examined", run.counts.examined}});
    } else {
      env.Row({{"run", std::to_string(run.id)},
               {"started", ReportTime(run.started)},
               {"kind", run.kind},
               {"drives", DrivesText(run)},
               {"verdict", verdict},
               {"findings", std::to_string(summary.findings)},
               {"left", std::to_string(summary.left)},
               {"examined", std::to_string(run.counts.examined)}});
    }
  }
  return 0;
}

int ShowRun(CommandEnv& env, HistoryStore& store, std::vector<std::string>& args) {
  std::string format = TakeOption(args, "--format").value_or("text");
  if (!IsReportFormat(format)) throw UsageError("--format is text, json, csv or html");
  // --output is looked for first, and -o only when --output is absent. If both are given, -o stays
  // in args and the run count check below refuses the command.
  std::optional<std::string> output = TakeOption(args, "--output");
  if (!output) output = TakeOption(args, "-o");
  if (args.size() != 1) throw UsageError("needs exactly one run");
  // A non-number, trailing text such as "12x" (2 characters used of 3) or an out-of-range number
  // all leave the id at 0. Ids of 0 or below are never looked up, so each of these cases reports
  // that there is no such run.
  int64_t id = 0;
  try {
    size_t used = 0;
    id = std::stoll(args.front(), &used);
    if (used != args.front().size()) id = 0;
  } catch (const std::exception&) {
    id = 0;
  }
  std::optional<RunRecord> run = id > 0 ? store.LoadRun(id) : std::nullopt;
  if (!run) throw Error("no run " + args.front() + " in the run history");
  Context& ctx = env.context();
  // The language strings must be loaded before ReportTexts reads them for the report.
  LoadLanguageStrings(ctx);
  const std::string report = FormatRun(*run, ReportTexts(ctx), format);
  if (!output) {
    env.out << report;
    return 0;
  }
  const std::string path = NativeFileArgument(env, AbsolutePathArgument(*output));
  // errno is read right after the failed write, so the message shows that write's error.
  if (!WriteWholeFile(env.machine(), path, report)) {
    throw Error(*output + ": " + std::strerror(errno));
  }
  return 0;
}

int PurgeRuns(CommandEnv& env, HistoryStore& store, std::vector<std::string>& args) {
  // The limits start from the settings. --older-than only replaces the age limit.
  HistoryLimits limits = ReadHistoryLimits(env.context());
  if (std::optional<std::string> days = TakeOption(args, "--older-than")) {
    try {
      size_t used = 0;
      limits.keep_days = std::stoi(*days, &used);
      // A number with trailing text, or a negative number, is refused with the same message as a
      // non-number.
      if (used != days->size() || limits.keep_days < 0) throw UsageError("");
    } catch (const std::exception&) {
      throw UsageError("--older-than takes a number of days");
    }
    // An explicit age purges by age alone (0: every run).
    if (limits.keep_days == 0) limits.keep_days = -1;
  }
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  const int64_t now = NowSeconds();
  // The negative marker set above (from --older-than 0) takes the Purge call with a time one
  // second past now. Every other case goes through ApplyLimits with the limits and the current
  // time.
  const size_t removed =
      limits.keep_days < 0 ? store.Purge(now + 1, 0) : store.ApplyLimits(limits, now);
  env.Status(std::to_string(removed) + " runs removed");
  return 0;
}

}  // namespace

int RunHistory(CommandEnv& env, std::vector<std::string>& args) {
  // The store is opened before the sub-command is chosen, so the notice about a damaged history
  // appears for list, show and purge alike.
  std::unique_ptr<HistoryStore> store = OpenHistoryStore(env.context());
  if (!store->set_aside().empty()) {
    env.err << "tvx: the run history was damaged: set aside as " << store->set_aside()
            << ", a new one started\n";
  }
  // The sub-command word is removed before dispatch, so each handler sees only its own options.
  // Any other first word falls through to the listing, which refuses it.
  if (!args.empty() && args.front() == "show") {
    args.erase(args.begin());
    return ShowRun(env, *store, args);
  }
  if (!args.empty() && args.front() == "purge") {
    args.erase(args.begin());
    return PurgeRuns(env, *store, args);
  }
  return ListRuns(env, *store, args);
}

}  // namespace tvx
