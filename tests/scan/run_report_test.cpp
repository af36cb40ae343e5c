/*
 * Tests the reports of a recorded run. A record filled with markup, quotes and an invalid byte in
 * its drive names, paths and registry values is rendered as HTML, JSON and CSV. The HTML must
 * escape every such text, contain no script or link and pass an external checker. The JSON must
 * parse with fixed keys, and the CSV must quote fields and hold one line per finding. RunVerdict
 * maps the end state, the finding actions and the incomplete notes to one verdict word. Both
 * language files must hold the same history keys, and the built-in texts must match the English
 * file's.
 */
#include "scan/run_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "config/language.h"
#include "platform/ini.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

// A cleaned arrival whose drive and files were named by the drive's author.
RunRecord HostileRun() {
  // The run's end time is 42 seconds after its start, and every text a drive's author could set
  // carries markup or quotes.
  RunRecord run;
  run.id = 12;
  run.kind = "arrival";
  run.user = "ann";
  run.started = 1765600000;
  run.ended = 1765600042;
  run.end = RunEnd::kFinished;
  run.versions = {"0.1.0", "20261201", "1.4.2", "9f86d081884c7d65"};
  run.counts.examined = 20;
  run.drives.push_back({"E", "/media/ann/<b>STICK", "<i>x</i>&", "vfat", "0D3C-5A1E", "Kingston",
                        "DataTraveler", 16'000'000'000});
  // A finding's fields follow the CSV column order from path on: path, threat, rule, location,
  // action and outcome, then an empty field and the quarantine id.
  run.findings.push_back({"E:\\<script>alert(1)</script>.exe", "Tvx.Test.EICAR", "drive scan",
                          "removable", "removed", "done", "", "20261213-091502-aa01"});
  // This finding has quotes, an apostrophe, an ampersand and the invalid byte 0xFF in its path,
  // and its quarantine id is empty.
  run.findings.push_back({"E:\\a\"b'c&d\xff.vbs", "Worm.\"Quoted\"", "arrival clean", "removable",
                          "removed", "removed-not-kept", "", ""});
  run.findings.push_back({"E:\\Photos.exe", "Trojan.Folder.Virus", "drive scan", "removable",
                          "removed", "done", "", "20261213-091503-bb02"});
  run.registry.push_back({"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                          "</td>", "REG_SZ: E:\\w.vbs", "", "20261213-091500-cc03"});
  run.incomplete.push_back("left out: E:\\<deep>");
  return run;
}

TEST(RunReportTest, TheHtmlReportIsOneSoundPageWithTheDriveEveryThreatAndQuarantineItem) {
  const RunRecord run = HostileRun();
  const std::string html = FormatRunHtml(run, ReportTexts());
  // Expected escapes: double quote becomes &quot;, apostrophe &#39;, ampersand &amp;, angle
  // brackets &lt; and &gt;, and the 0xFF byte is written as the literal text \xff. The summary
  // counts three threats, all removed.
  for (const char* wanted :
       {"0D3C-5A1E", "Tvx.Test.EICAR", "Worm.&quot;Quoted&quot;", "Trojan.Folder.Virus",
        "20261213-091502-aa01", "20261213-091503-bb02", "20261213-091500-cc03", "Kingston",
        "DataTraveler", "9f86d081884c7d65", "&lt;script&gt;alert(1)&lt;/script&gt;.exe",
        "a&quot;b&#39;c&amp;d\\xff.vbs", "3 threats found, all of them dealt with."}) {
    EXPECT_NE(html.find(wanted), std::string::npos) << wanted;
  }
  // The page must hold no raw script tag and no "http" text at all.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);

  testing::TempDir temp;
  const std::string file = temp.WriteFile("report.html", html);
  // TVX_SOURCE_DIR locates the source tree, and the checker script must exit with 0 for the page
  // to pass.
  const std::string check =
      "python3 " + std::string(TVX_SOURCE_DIR) + "/tests/support/tools/check_html.py " + file;
  EXPECT_EQ(std::system(check.c_str()), 0) << html;
}

TEST(RunReportTest, TheVerdictSaysWhatARunLeft) {
  struct Case {
    RunEnd end;
    bool finding;
    std::string action;
    bool incomplete;
    std::string verdict;
  };
  // The cases show the precedence: failed, interrupted and running override any finding. A finding
  // only reported gives threats-left even after a stop. With a finished run and no findings, an
  // incomplete note turns clean into incomplete.
  const Case cases[] = {
      {RunEnd::kFinished, false, "", false, "clean"},
      {RunEnd::kFinished, true, "removed", false, "cleaned"},
      {RunEnd::kFinished, true, "reported", false, "threats-left"},
      {RunEnd::kStopped, true, "reported", false, "threats-left"},
      {RunEnd::kFinished, false, "", true, "incomplete"},
      {RunEnd::kStopped, false, "", false, "stopped"},
      {RunEnd::kFailed, true, "removed", false, "failed"},
      {RunEnd::kInterrupted, true, "removed", false, "interrupted"},
      {RunEnd::kRunning, false, "", false, "running"},
  };
  for (const Case& c : cases) {
    RunRecord run;
    run.end = c.end;
    if (c.finding)
      run.findings.push_back({"E:\\x", "T", "", "removable", c.action, "done", "", ""});
    if (c.incomplete) run.incomplete.push_back("files not read: 1");
    EXPECT_EQ(RunVerdict(run), c.verdict);
  }
}

TEST(RunReportTest, JsonAndCsvCarryFixedCodesAndValidText) {
  const RunRecord run = HostileRun();
  const nlohmann::json json = nlohmann::json::parse(FormatRunJson(run));
  // The verdict is cleaned because the run finished and every finding's action is removed.
  EXPECT_EQ(json["verdict"], "cleaned");
  EXPECT_EQ(json["end"], "finished");
  EXPECT_EQ(json["drives"][0]["uuid"], "0D3C-5A1E");
  // The 0xFF byte reaches the JSON as the four characters \xff, so the output stays valid text.
  EXPECT_EQ(json["findings"][1]["path"], "E:\\a\"b'c&d\\xff.vbs");
  EXPECT_EQ(json["findings"][0]["quarantine_id"], "20261213-091502-aa01");
  EXPECT_EQ(json["registry"][0]["undo_run"], "20261213-091500-cc03");

  const std::string csv = FormatRunCsv(run);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "run,started,kind,drive,volume_uuid,path,threat,rule,location,action,outcome,"
            "quarantine_id");
  // A field containing quotes is itself quoted, with each inner quote doubled.
  EXPECT_NE(csv.find(",\"Worm.\"\"Quoted\"\"\","), std::string::npos) << csv;
  size_t rows = 0;
  // Every line ends in CRLF, so three findings give four line ends including the header; drives
  // and registry entries add no lines.
  for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) {
    ++rows;
  }
  EXPECT_EQ(rows, 1 + run.findings.size());
}

// Both languages name every text of the reports and the history window, in the same keys.
TEST(RunReportTest, BothLanguageFilesHoldTheSameHistoryTexts) {
  const std::string folder = std::string(TVX_SOURCE_DIR) + "/resources/lang/";
  const std::string english = folder + "ENGLISH.ini";
  const std::string chinese = folder + "CHINESE_SIMPLIFIED.ini";
  for (const char* section : {"History", "frmHistory"}) {
    // Each section must have more than ten keys, and the Chinese file must list the same keys in
    // the same order.
    const TextList keys = IniKeys(english, section);
    EXPECT_GT(keys.size(), 10u) << section;
    EXPECT_EQ(IniKeys(chinese, section), keys) << section;
  }
  // The texts built in are the English file's.
  for (const std::string& key : IniKeys(english, "History")) {
    // Each built-in text must equal the English file's text after expansion with the program's
    // name.
    EXPECT_EQ(ReportTexts().Get(key),
              ExpandLangText(IniReadString(english, "History", key, ""), "Tornavex"))
        << key;
  }
}

}  // namespace
}  // namespace tvx
