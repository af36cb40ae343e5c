/*
 * Builds the report of one recorded run in four forms: plain text, JSON, CSV and a printable HTML
 * page. RunVerdict and FindingsLeft reduce a RunRecord to a verdict code. ReportTexts holds the
 * labels for one language. The Head/Version/Count facts and the Drive/Finding/Registry cells give
 * each form the same rows in the same order. Text and HTML show labels, actions and outcomes
 * through ReportTexts, while JSON and CSV write the raw codes, so scripts see the same output in
 * every language. FormatRun picks a form by name.
 */
#include "scan/run_report.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "base/display_text.h"
#include "config/language.h"
#include "platform/ini.h"

namespace tvx {
namespace {

// The language file section ReportTexts reads its texts from; every key of kEnglish is looked up
// there.
constexpr std::string_view kTextSection = "History";

// The English texts; a language file's [History] section gives its own for the same keys.
constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
    {"Title", "Scan report"},
    {"Run", "Run"},
    {"Kind", "Kind"},
    {"Started", "Started"},
    {"Ended", "Ended"},
    {"User", "User"},
    {"End", "End"},
    {"Error", "Error"},
    {"Drives", "Drives"},
    {"Drive", "Drive"},
    {"Folder", "Folder"},
    {"Label", "Label"},
    {"FileSystem", "File system"},
    {"VolumeUuid", "Volume UUID"},
    {"Device", "Device"},
    {"Size", "Size"},
    {"NoDrives", "No drive was named."},
    {"Versions", "Versions"},
    {"Program", "Program"},
    {"Definitions", "Definitions"},
    {"Engine", "Engine"},
    {"SignatureDigest", "Signature digest"},
    {"Counts", "Files"},
    {"Examined", "Examined"},
    {"FromCache", "Answered from the verdict cache"},
    {"ToEngine", "Given to the engine"},
    {"UnreadableFiles", "Files that could not be read"},
    {"UnreadableFolders", "Folders that could not be read"},
    {"Capped", "Files read only in part"},
    {"Findings", "Findings"},
    {"Path", "Path"},
    {"Threat", "Threat"},
    {"Rule", "Rule"},
    {"Action", "Action"},
    {"Outcome", "Outcome"},
    {"QuarantineId", "Quarantine item"},
    {"NoFindings", "Nothing was found."},
    {"Registry", "Registry changes"},
    {"Key", "Key"},
    {"Value", "Value"},
    {"Before", "Before"},
    {"After", "After"},
    {"UndoRun", "Undo run"},
    {"Incomplete", "Not examined"},
    {"Footer", "Report of the run history of ProductName."},
    {"Unknown", "unknown"},
    {"Verdict.clean", "Nothing was found: clean."},
    {"Verdict.cleaned", "%1 threats found, all of them dealt with."},
    {"Verdict.threats-left", "%1 threats found, %2 of them still there."},
    {"Verdict.incomplete", "Nothing was found, but not everything could be examined: no verdict."},
    {"Verdict.stopped", "Stopped before its end: no verdict."},
    {"Verdict.failed", "The run failed: %1"},
    {"Verdict.interrupted",
     "Interrupted (the program was ended or the machine stopped): no verdict."},
    {"Verdict.running", "Still running."},
    {"Short.clean", "Clean"},
    {"Short.cleaned", "Cleaned"},
    {"Short.threats-left", "Threats left"},
    {"Short.incomplete", "Incomplete"},
    {"Short.stopped", "Stopped"},
    {"Short.failed", "Failed"},
    {"Short.interrupted", "Interrupted"},
    {"Short.running", "Running"},
    {"Kind.scan", "Manual scan"},
    {"Kind.folder-scan", "Folder scan"},
    {"Kind.memscan", "Memory scan"},
    {"Kind.clean-drive", "Drive clean"},
    {"Kind.arrival", "Drive arrival"},
    {"Kind.station", "Cleaning station"},
    {"End.running", "running"},
    {"End.finished", "finished"},
    {"End.stopped", "stopped by the user"},
    {"End.failed", "failed"},
    {"End.interrupted", "interrupted"},
    {"Action.reported", "reported"},
    {"Action.removed", "removed"},
    {"Action.ended", "process ended"},
    {"Action.cleaned", "cleaned"},
    {"Action.unhidden", "unhidden"},
    {"Action.copied", "copied"},
    {"Outcome.done", "done"},
    {"Outcome.scheduled", "at the next start"},
    {"Outcome.failed", "failed"},
    {"Outcome.reported-only", "reported only"},
    {"Outcome.removed-not-kept", "removed, not kept"},
};

// A finding counts as still there when it was only reported, when its action failed, or when its
// outcome is reported-only. Any other pair counts as dealt with, e.g. action "removed" with
// outcome "scheduled".
bool Left(const RunFinding& finding) {
  return finding.action == "reported" || finding.outcome == "failed" ||
         finding.outcome == "reported-only";
}

// Replaces only the first occurrence of the marker and returns the text unchanged when the marker
// is absent, so a translation may leave out %2 without harm.
std::string Replace(std::string text, std::string_view marker, const std::string& value) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
  return text;
}

// Uses decimal units (steps of 1000) and stops at TB. For example, 1500000 bytes divides twice to
// 1.5 and gives "1.5 MB", 999 stays "999 B", and 5e15 gives "5000.0 TB". Zero gives an empty cell,
// not "0 B".
std::string SizeText(uint64_t bytes) {
  if (bytes == 0) return "";
  // Holds five units, so the loop below stops at index 4.
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  // Bytes get no decimals; every larger unit gets one.
  std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// A drive with a letter shows as "E:"; one without a letter (a folder run) shows its root path
// instead.
std::string DriveName(const RunDrive& drive) {
  return drive.letter.empty() ? drive.root : drive.letter + ":";
}

// Joins vendor and model with one space, or shows whichever one is set; when both are empty the
// result is empty.
std::string DeviceName(const RunDrive& drive) {
  if (drive.vendor.empty()) return drive.model;
  return drive.model.empty() ? drive.vendor : drive.vendor + " " + drive.model;
}

// DisplayText runs first, so escaping applies to the exact text shown. All five HTML-special
// characters are replaced, which keeps values safe inside both element content and the
// double-quoted attributes this file writes.
std::string Html(std::string_view raw) {
  const std::string text = DisplayText(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Quotes a field only when it holds a comma or a double quote, and doubles any quote inside. For
// example, a"b becomes "a""b".
std::string Csv(std::string_view raw) {
  const std::string text = DisplayText(raw);
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The ISO 8601 form for JSON and CSV: "2026-12-13T09:15:02Z"; "" for 0.
std::string IsoTime(int64_t seconds) {
  // Zero means no time was recorded (e.g. a run still going has no end), and it gives an empty
  // field. Other values are formatted in UTC through gmtime_r, unlike ReportTime, which uses local
  // time.
  if (seconds == 0) return "";
  const auto time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Label and value pairs of a run's head, in the report's order.
std::vector<std::pair<std::string, std::string>> HeadFacts(const RunRecord& run,
                                                           const ReportTexts& texts) {
  // Kind and End labels are looked up as "Kind.<code>" and "End.<code>". An unknown code shows as
  // the key itself, since Get falls back to it.
  std::vector<std::pair<std::string, std::string>> facts = {
      {texts.Get("Run"), "#" + std::to_string(run.id)},
      {texts.Get("Kind"), texts.Get("Kind." + run.kind)},
      {texts.Get("User"), run.user},
      {texts.Get("Started"), ReportTime(run.started)},
      {texts.Get("Ended"), ReportTime(run.ended)},
      {texts.Get("End"), texts.Get("End." + std::string(RunEndCode(run.end)))},
  };
  // The Error row appears only when the run recorded an error.
  if (!run.error.empty()) facts.emplace_back(texts.Get("Error"), run.error);
  return facts;
}

std::vector<std::pair<std::string, std::string>> VersionFacts(const RunRecord& run,
                                                              const ReportTexts& texts) {
  // An empty version shows as the translated "Unknown" text instead of an empty value.
  auto known = [&](const std::string& text) { return text.empty() ? texts.Get("Unknown") : text; };
  return {{texts.Get("Program"), known(run.versions.program)},
          {texts.Get("Definitions"), known(run.versions.definitions)},
          {texts.Get("Engine"), known(run.versions.engine)},
          {texts.Get("SignatureDigest"), known(run.versions.signature_digest)}};
}

std::vector<std::pair<std::string, std::string>> CountFacts(const RunRecord& run,
                                                            const ReportTexts& texts) {
  std::vector<std::pair<std::string, std::string>> facts = {
      {texts.Get("Examined"), std::to_string(run.counts.examined)},
      {texts.Get("FromCache"), std::to_string(run.counts.from_cache)},
      {texts.Get("ToEngine"), std::to_string(run.counts.to_engine)},
      {texts.Get("UnreadableFiles"), std::to_string(run.counts.unreadable_files)},
      {texts.Get("UnreadableFolders"), std::to_string(run.counts.unreadable_folders)}};
  // The Capped row appears only when some file was read only in part; JSON always writes this
  // count.
  if (run.counts.capped) facts.emplace_back(texts.Get("Capped"), std::to_string(run.counts.capped));
  return facts;
}

std::vector<std::string> DriveCells(const RunDrive& drive) {
  // Must stay in the same column order as DriveHeads. Root is the last column, under the "Folder"
  // heading.
  return {DriveName(drive),  drive.label,          drive.fs_type, drive.uuid,
          DeviceName(drive), SizeText(drive.size), drive.root};
}

std::vector<std::string> DriveHeads(const ReportTexts& texts) {
  return {texts.Get("Drive"),  texts.Get("Label"), texts.Get("FileSystem"), texts.Get("VolumeUuid"),
          texts.Get("Device"), texts.Get("Size"),  texts.Get("Folder")};
}

std::vector<std::string> FindingCells(const RunFinding& finding, const ReportTexts& texts) {
  // When a finding has no path, its note fills the Path column. Action and outcome codes are
  // translated through "Action."/"Outcome." keys.
  return {finding.path.empty() ? finding.note : finding.path,
          finding.threat,
          finding.rule,
          texts.Get("Action." + finding.action),
          texts.Get("Outcome." + finding.outcome),
          finding.quarantine_id};
}

std::vector<std::string> FindingHeads(const ReportTexts& texts) {
  return {texts.Get("Path"),   texts.Get("Threat"),  texts.Get("Rule"),
          texts.Get("Action"), texts.Get("Outcome"), texts.Get("QuarantineId")};
}

// The same column order as RegistryHeads: key, value, before, after, undo run.
std::vector<std::string> RegistryCells(const RunRegistryChange& change) {
  return {change.key, change.value, change.before, change.after, change.undo_run};
}

std::vector<std::string> RegistryHeads(const ReportTexts& texts) {
  return {texts.Get("Key"), texts.Get("Value"), texts.Get("Before"), texts.Get("After"),
          texts.Get("UndoRun")};
}

}  // namespace

// Counts the findings that Left judges still present; the result is at most findings.size().
uint64_t FindingsLeft(const RunRecord& run) {
  uint64_t left = 0;
  for (const RunFinding& finding : run.findings) left += Left(finding) ? 1 : 0;
  return left;
}

// Running, failed and interrupted take precedence over any findings. After that, findings decide
// even for a stopped run: a stopped run with 2 findings and 1 left is threats-left. Only a run
// without findings becomes stopped, incomplete (when reasons were recorded) or clean.
std::string_view RunVerdict(const RunRecord& run, uint64_t findings, uint64_t left) {
  switch (run.end) {
    case RunEnd::kRunning:
      return "running";
    case RunEnd::kFailed:
      return "failed";
    case RunEnd::kInterrupted:
      return "interrupted";
    default:
      break;
  }
  if (findings > 0) return left > 0 ? "threats-left" : "cleaned";
  if (run.end == RunEnd::kStopped) return "stopped";
  return run.incomplete.empty() ? "clean" : "incomplete";
}

// Works out both counts from the run itself; VerdictSentence passes its own count of left findings
// instead, so it does not count twice.
std::string_view RunVerdict(const RunRecord& run) {
  return RunVerdict(run, run.findings.size(), FindingsLeft(run));
}

ReportTexts::ReportTexts(const Context& ctx) {
  const std::string file = GetLanguageFileName(ctx);
  const std::string language = GetCurrentLanguage(ctx);
  // rfind at position 0 is a prefix test. Only the two Chinese language names change the code;
  // every other language keeps "en" for the page's lang attribute.
  if (language.rfind("CHINESE_SIMPLIFIED", 0) == 0) {
    language_ = "zh-CN";
  } else if (language.rfind("CHINESE_TRADITIONAL", 0) == 0) {
    language_ = "zh-TW";
  }
  // Only keys listed in kEnglish are loaded; other keys in the language file are ignored. A
  // missing or empty translation falls back to the English text. Both pass through ExpandLangText.
  for (const auto& [key, english] : kEnglish) {
    std::optional<std::string> text = IniLookup(file, kTextSection, key);
    texts_.emplace(std::string(key), ExpandLangText(ctx, text && !text->empty() ? *text : english));
  }
}

std::string ReportTexts::Get(std::string_view key) const {
  // std::less<> lets the map be searched with a string_view without building a std::string.
  if (auto found = texts_.find(key); found != texts_.end()) return found->second;
  // Reached with a default-built (English) instance, whose map is empty. The English text gets the
  // product name in place of its "ProductName" marker. A key outside kEnglish returns the key
  // itself.
  for (const auto& [english_key, english] : kEnglish) {
    if (english_key == key) return Replace(std::string(english), "ProductName", "Tornavex");
  }
  return std::string(key);
}

std::string VerdictSentence(const RunRecord& run, const ReportTexts& texts) {
  // Left findings are counted once and used both to choose the verdict and to fill %2.
  const uint64_t left = FindingsLeft(run);
  std::string sentence =
      texts.Get("Verdict." + std::string(RunVerdict(run, run.findings.size(), left)));
  // %1 is the error for a failed run and the number of findings otherwise. For example, 3 findings
  // with 1 left gives "3 threats found, 1 of them still there."
  sentence = Replace(sentence, "%1",
                     run.end == RunEnd::kFailed ? run.error : std::to_string(run.findings.size()));
  return Replace(sentence, "%2", std::to_string(left));
}

std::string ReportTime(int64_t seconds) {
  // Local time through localtime_r, for people reading the report; 0 gives an empty value.
  if (seconds == 0) return "";
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string FormatRunText(const RunRecord& run, const ReportTexts& texts) {
  // Every piece of text, label or value, goes through DisplayText before it is written.
  std::string out =
      DisplayText(texts.Get("Title")) + "\n" + DisplayText(VerdictSentence(run, texts)) + "\n\n";
  // Writes each fact as one "label: value" line.
  auto facts = [&](const std::vector<std::pair<std::string, std::string>>& list) {
    for (const auto& [label, value] : list) out += DisplayText(label + ": " + value) + "\n";
  };
  // Writes each table row indented by two spaces, with cells joined by tabs.
  auto rows = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (const std::string& cell : cells) line += (line.empty() ? "" : "\t") + DisplayText(cell);
    out += "  " + line + "\n";
  };
  facts(HeadFacts(run, texts));
  // The Drives and Findings sections always appear, with a placeholder line when they are empty.
  // Registry and Incomplete appear only when they have entries.
  out += "\n" + DisplayText(texts.Get("Drives")) + "\n";
  for (const RunDrive& drive : run.drives) rows(DriveCells(drive));
  if (run.drives.empty()) out += "  " + DisplayText(texts.Get("NoDrives")) + "\n";
  out += "\n" + DisplayText(texts.Get("Versions")) + "\n";
  facts(VersionFacts(run, texts));
  out += "\n" + DisplayText(texts.Get("Counts")) + "\n";
  facts(CountFacts(run, texts));
  out += "\n" + DisplayText(texts.Get("Findings")) + "\n";
  for (const RunFinding& finding : run.findings) rows(FindingCells(finding, texts));
  if (run.findings.empty()) out += "  " + DisplayText(texts.Get("NoFindings")) + "\n";
  if (!run.registry.empty()) {
    out += "\n" + DisplayText(texts.Get("Registry")) + "\n";
    for (const RunRegistryChange& change : run.registry) rows(RegistryCells(change));
  }
  if (!run.incomplete.empty()) {
    out += "\n" + DisplayText(texts.Get("Incomplete")) + "\n";
    for (const std::string& reason : run.incomplete) out += "  " + DisplayText(reason) + "\n";
  }
  return out;
}

std::string FormatRunJson(const RunRecord& run) {
  using Json = nlohmann::ordered_json;
  // Free text goes through DisplayText. Codes (kind, location, action, outcome, end, verdict) are
  // written raw, so they stay fixed whatever the language.
  auto text = [](const std::string& value) { return DisplayText(value); };
  Json drives = Json::array();
  for (const RunDrive& drive : run.drives) {
    drives.push_back({{"letter", text(drive.letter)},
                      {"root", text(drive.root)},
                      {"label", text(drive.label)},
                      {"filesystem", text(drive.fs_type)},
                      {"uuid", text(drive.uuid)},
                      {"vendor", text(drive.vendor)},
                      {"model", text(drive.model)},
                      {"size", drive.size}});
  }
  Json findings = Json::array();
  for (const RunFinding& finding : run.findings) {
    findings.push_back({{"path", text(finding.path)},
                        {"threat", text(finding.threat)},
                        {"rule", text(finding.rule)},
                        {"location", finding.location},
                        {"action", finding.action},
                        {"outcome", finding.outcome},
                        {"note", text(finding.note)},
                        {"quarantine_id", text(finding.quarantine_id)}});
  }
  Json registry = Json::array();
  for (const RunRegistryChange& change : run.registry) {
    registry.push_back({{"key", text(change.key)},
                        {"value", text(change.value)},
                        {"before", text(change.before)},
                        {"after", text(change.after)},
                        {"undo_run", text(change.undo_run)}});
  }
  Json incomplete = Json::array();
  for (const std::string& reason : run.incomplete) incomplete.push_back(text(reason));
  Json object = {{"run", run.id},
                 {"kind", run.kind},
                 {"user", text(run.user)},
                 {"started", IsoTime(run.started)},
                 {"ended", IsoTime(run.ended)},
                 {"end", RunEndCode(run.end)},
                 {"error", text(run.error)},
                 {"verdict", RunVerdict(run)},
                 {"versions",
                  {{"program", text(run.versions.program)},
                   {"definitions", text(run.versions.definitions)},
                   {"engine", text(run.versions.engine)},
                   {"signature_digest", text(run.versions.signature_digest)}}},
                 {"counts",
                  {{"examined", run.counts.examined},
                   {"from_cache", run.counts.from_cache},
                   {"to_engine", run.counts.to_engine},
                   {"unreadable_files", run.counts.unreadable_files},
                   {"unreadable_folders", run.counts.unreadable_folders},
                   {"capped", run.counts.capped}}},
                 {"drives", drives},
                 {"findings", findings},
                 {"registry", registry},
                 {"incomplete", incomplete}};
  // Compact, on one line, with a trailing newline.
  return object.dump() + "\n";
}

std::string FormatRunCsv(const RunRecord& run) {
  // Lines end with CRLF, including the header line.
  std::string out =
      "run,started,kind,drive,volume_uuid,path,threat,rule,location,action,outcome,quarantine_"
      "id\r\n";
  // All of the run's drives are joined with spaces into one drive cell and one UUID cell, built
  // once and repeated on every finding row.
  std::string drive;
  std::string uuid;
  for (const RunDrive& each : run.drives) {
    drive += (drive.empty() ? "" : " ") + DriveName(each);
    uuid += (uuid.empty() ? "" : " ") + each.uuid;
  }
  // One row per finding, so a run without findings produces only the header line.
  for (const RunFinding& finding : run.findings) {
    const std::vector<std::string> cells = {std::to_string(run.id),
                                            IsoTime(run.started),
                                            run.kind,
                                            drive,
                                            uuid,
                                            finding.path,
                                            finding.threat,
                                            finding.rule,
                                            finding.location,
                                            finding.action,
                                            finding.outcome,
                                            finding.quarantine_id};
    std::string line;
    // Every cell, run columns included, passes through Csv for quoting.
    for (const std::string& cell : cells) line += (line.empty() ? "" : ",") + Csv(cell);
    out += line + "\r\n";
  }
  return out;
}

std::string FormatRunHtml(const RunRecord& run, const ReportTexts& texts) {
  // The verdict code names the CSS class of the verdict paragraph.
  const std::string verdict(RunVerdict(run));
  std::string out;
  // Every head and cell is escaped through Html before it is written.
  auto table = [&](const std::vector<std::string>& heads,
                   const std::vector<std::vector<std::string>>& rows) {
    out += "<table>\n<thead><tr>";
    for (const std::string& head : heads) out += "<th>" + Html(head) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (const auto& row : rows) {
      out += "<tr>";
      for (const std::string& cell : row) out += "<td>" + Html(cell) + "</td>";
      out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n";
  };
  auto facts = [&](const std::vector<std::pair<std::string, std::string>>& list) {
    out += "<table class=\"facts\">\n<tbody>\n";
    for (const auto& [label, value] : list) {
      out += "<tr><th>" + Html(label) + "</th><td>" + Html(value) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  };
  auto heading = [&](std::string_view key) { out += "<h2>" + Html(texts.Get(key)) + "</h2>\n"; };

  // The lang attribute comes from ReportTexts: "en" unless the constructor found a Chinese
  // language.
  out += "<!DOCTYPE html>\n<html lang=\"" + Html(texts.language()) + "\">\n<head>\n";
  out += "<meta charset=\"utf-8\">\n";
  out += "<title>" + Html(texts.Get("Title") + " #" + std::to_string(run.id)) + "</title>\n";
  // The styles are inline, so the page needs no outside file. The print rule keeps table rows from
  // splitting across pages.
  out +=
      "<style>\n"
      "body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; color: #000; }\n"
      "h1 { font-size: 15pt; margin-bottom: 0.3em; }\n"
      "h2 { font-size: 12pt; margin-top: 1.4em; border-bottom: 1px solid #888; }\n"
      "table { border-collapse: collapse; width: 100%; }\n"
      "th, td { border: 1px solid #bbb; padding: 3px 6px; text-align: left;"
      " vertical-align: top; word-break: break-all; }\n"
      "th { background: #eee; }\n"
      "table.facts { width: auto; }\n"
      "table.facts th { font-weight: normal; }\n"
      ".verdict { font-size: 12pt; font-weight: bold; padding: 6px 10px;"
      " border: 2px solid #888; }\n"
      ".verdict-clean, .verdict-cleaned { border-color: #2a7d2a; }\n"
      ".verdict-threats-left, .verdict-failed { border-color: #b00020; }\n"
      ".footer { margin-top: 2em; color: #555; font-size: 8pt; }\n"
      "@media print { body { margin: 0; } tr { page-break-inside: avoid; } }\n"
      "</style>\n</head>\n<body>\n";
  out += "<h1>" + Html(texts.Get("Title")) + "</h1>\n";
  // The class is "verdict-" plus the code. Clean and cleaned get a green border, threats-left and
  // failed a red one, and the rest keep the grey one.
  out += "<p class=\"verdict verdict-" + Html(verdict) + "\">" + Html(VerdictSentence(run, texts)) +
         "</p>\n";
  facts(HeadFacts(run, texts));
  heading("Drives");
  // Drives and Findings always get a heading, with a paragraph instead of a table when they are
  // empty.
  if (run.drives.empty()) {
    out += "<p>" + Html(texts.Get("NoDrives")) + "</p>\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const RunDrive& drive : run.drives) rows.push_back(DriveCells(drive));
    table(DriveHeads(texts), rows);
  }
  heading("Versions");
  facts(VersionFacts(run, texts));
  heading("Counts");
  facts(CountFacts(run, texts));
  heading("Findings");
  if (run.findings.empty()) {
    out += "<p>" + Html(texts.Get("NoFindings")) + "</p>\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const RunFinding& finding : run.findings) rows.push_back(FindingCells(finding, texts));
    table(FindingHeads(texts), rows);
  }
  // The Registry and Incomplete sections appear only when they have entries, as in the text form.
  if (!run.registry.empty()) {
    heading("Registry");
    std::vector<std::vector<std::string>> rows;
    for (const RunRegistryChange& change : run.registry) rows.push_back(RegistryCells(change));
    table(RegistryHeads(texts), rows);
  }
  if (!run.incomplete.empty()) {
    heading("Incomplete");
    out += "<ul>\n";
    for (const std::string& reason : run.incomplete) out += "<li>" + Html(reason) + "</li>\n";
    out += "</ul>\n";
  }
  out += "<p class=\"footer\">" + Html(texts.Get("Footer")) + "</p>\n</body>\n</html>\n";
  return out;
}

// The four names FormatRun knows. Any other name makes FormatRun fall back to text, so callers
// check the name here first to reject an unknown format.
bool IsReportFormat(std::string_view format) {
  return format == "text" || format == "json" || format == "csv" || format == "html";
}

std::string FormatRun(const RunRecord& run, const ReportTexts& texts, std::string_view format) {
  // A name matching none of the checks below falls through to the text form.
  if (format == "json") return FormatRunJson(run);
  if (format == "csv") return FormatRunCsv(run);
  if (format == "html") return FormatRunHtml(run, texts);
  return FormatRunText(run, texts);
}

}  // namespace tvx
