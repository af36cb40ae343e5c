// The report of one recorded run, in the forms a user keeps or hands on: text for the terminal,
// JSON and CSV for scripts (fixed codes, whatever the language), and one self-contained
// printable HTML page in the user's language (no scripts, no outside links, every text escaped).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "data/history_store.h"

namespace tvx {

class Context;

// The verdict of a run, as a code: clean, cleaned (every finding dealt with), threats-left,
// incomplete (nothing found, not everything examined), stopped, failed, interrupted, running.
std::string_view RunVerdict(const RunRecord& run, uint64_t findings, uint64_t left);
std::string_view RunVerdict(const RunRecord& run);
// How many of the run's findings are still there (neither removed, ended nor cleaned).
uint64_t FindingsLeft(const RunRecord& run);

// The texts of the reports in the current language: section [History] of the language file,
// English where it has no text.
class ReportTexts {
 public:
  ReportTexts() = default;  // English
  explicit ReportTexts(const Context& ctx);
  // The text of `key` ("Findings", "Verdict.cleaned", "Action.removed", ...); the key itself when
  // no text is known.
  std::string Get(std::string_view key) const;
  // The language code for the HTML page ("en", "zh-CN").
  const std::string& language() const { return language_; }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::string language_ = "en";
};

// The verdict in one sentence of the report's language.
std::string VerdictSentence(const RunRecord& run, const ReportTexts& texts);
// A time as the reports show it: local time, "2026-12-13 09:15:02"; "" for 0.
std::string ReportTime(int64_t seconds);

std::string FormatRunText(const RunRecord& run, const ReportTexts& texts);
// One JSON object with fixed codes.
std::string FormatRunJson(const RunRecord& run);
// The findings as CSV (RFC 4180), one row each, after a header row; the run in the first columns.
std::string FormatRunCsv(const RunRecord& run);
std::string FormatRunHtml(const RunRecord& run, const ReportTexts& texts);

// One form by its name ("text", "json", "csv", "html"); nullopt-like empty for an unknown name.
bool IsReportFormat(std::string_view format);
std::string FormatRun(const RunRecord& run, const ReportTexts& texts, std::string_view format);

}  // namespace tvx
