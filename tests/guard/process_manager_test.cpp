#include "guard/process_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "config/config_env.h"
#include "platform/ini.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/process_table_double.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace tvx {
namespace {

using testing::ChildProcess;
using testing::FakeProcessTable;
using testing::ScopedEnv;
using testing::StartChild;
using testing::TestMachine;
using testing::UniqueProgramName;

// A machine with drives C: and E:, a program folder, a private per-user settings folder, a
// scripted user and the English status texts.
class ProcessManagerTest : public ::testing::Test {
 protected:
  ProcessManagerTest()
      : machine_({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}}),
        program_folder_(machine_.temp().MakeDir("prog") + "/"),
        xdg_("XDG_CONFIG_HOME", machine_.temp() / "xdg"),
        ctx_(machine_.machine(), ui_, program_folder_) {
    ctx_.messages = {{7, "Tornavex"},
                     {13, "The selected processes have been ended."},
                     {61, "System process"},
                     {62, "Trusted process"},
                     {63, "Unknown process"}};
  }

  std::string ProcessDat() const { return program_folder_ + "Process.dat"; }
  void WriteProcessDat(std::string_view bytes) {
    machine_.temp().WriteFile("prog/Process.dat", bytes);
  }
  void WriteLists(std::string_view system, std::string_view trusted) {
    WriteProcessDat("[Process]\r\nSystemProcesses=" + std::string(system) +
                    "\r\nTrustProcesses=" + std::string(trusted) + "\r\n");
  }
  std::string StoredTrust() const {
    return IniReadString(ProcessDat(), "Process", "TrustProcesses", "<missing>");
  }
  size_t RowOf(const ProcessManager& manager, int pid) const {
    for (size_t i = 0; i < manager.rows().size(); ++i) {
      if (manager.rows()[i].pid == pid) return i;
    }
    ADD_FAILURE() << "no row for " << pid;
    return manager.rows().size();
  }
  std::vector<std::string> Shown(const std::string& kind) const {
    std::vector<std::string> texts;
    for (const ScriptedUi::Shown& shown : ui_.shown) {
      if (shown.kind == kind) texts.push_back(shown.text);
    }
    return texts;
  }

  TestMachine machine_;
  std::string program_folder_;
  ScopedEnv xdg_;
  ScriptedUi ui_;
  Context ctx_;
  FakeProcessTable table_;
};

TEST_F(ProcessManagerTest, RowsAreClassifiedByTheListsOfProcessDat) {
  constexpr const char* kSvchost = "%systemroot%\\svchost.exe";
  struct Case {
    const char* system;  // nullptr: no Process.dat at all
    const char* trusted;
    const char* path;
    ProcessClass expected;
  };
  const Case cases[] = {
      {kSvchost, "", "C:\\WINDOWS\\system32\\svchost.exe", ProcessClass::kSystem},
      {kSvchost, "", "E:\\svchost.exe", ProcessClass::kOther},
      // A process that cannot be opened counts as system once the list names anything.
      {kSvchost, "", "", ProcessClass::kSystem},
      {"", "", "", ProcessClass::kOther},
      {nullptr, nullptr, "", ProcessClass::kOther},
      {nullptr, nullptr, "C:\\Windows\\System32\\svchost.exe", ProcessClass::kOther},
      // The session manager's native path, in any letter case, while the list is not empty.
      {kSvchost, "", "\\systemroot\\System32\\SMSS.exe", ProcessClass::kSystem},
      {"", "", "\\SystemRoot\\System32\\smss.exe", ProcessClass::kOther},
      // Trusted items are path fragments; an empty item trusts nothing.
      {kSvchost, "C:\\TOOLS\\,", "C:\\Tools\\sub\\a.exe", ProcessClass::kTrusted},
      {kSvchost, "C:\\TOOLS\\,", "C:\\Toolsx\\a.exe", ProcessClass::kOther},
      {"", ",x.exe,", "C:\\a.exe", ProcessClass::kOther},
      // System wins over trusted.
      {kSvchost, "SVCHOST", "C:\\Windows\\System32\\svchost.exe", ProcessClass::kSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.system ? c.system : "<no file>") + " | " +
                 (c.trusted ? c.trusted : "") + " | " + c.path);
    std::filesystem::remove(ProcessDat());
    if (c.system) WriteLists(c.system, c.trusted);
    FakeProcessTable table;
    int pid = table.Add("p.exe", c.path);

    std::vector<ProcessRow> rows = ListProcessRows(ctx_, table);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "p.exe");
    EXPECT_EQ(rows[0].path, c.path);
    EXPECT_EQ(rows[0].process_class, c.expected);
    EXPECT_EQ(rows[0].status, ctx_.messages[ProcessClassMessage(c.expected)]);
    EXPECT_EQ(IsSystemProcess(ctx_, table, pid), c.expected == ProcessClass::kSystem);
  }
}

// The shipped list names the Windows system programs and, in the Windows view of a desktop whose
// C: is the root folder, the system's own program folders.
TEST_F(ProcessManagerTest, ShippedListCountsTheSystemsOwnProgramsAsSystem) {
  std::filesystem::copy_file(std::string(TVX_SOURCE_DIR) + "/resources/program/Process.dat",
                             ProcessDat());
  struct Case {
    const char* path;
    ProcessClass expected;
  };
  const Case cases[] = {
      {"C:\\usr\\sbin\\cron", ProcessClass::kSystem},
      {"C:\\usr\\lib\\systemd\\systemd-journald", ProcessClass::kSystem},
      {"C:\\sbin\\agetty", ProcessClass::kSystem},
      {"C:\\Windows\\System32\\LSASS.EXE", ProcessClass::kSystem},
      {"C:\\usr\\bin\\bash", ProcessClass::kOther},
      {"C:\\usr\\sbinx\\tool", ProcessClass::kOther},
      {"E:\\usr\\sbin\\cron", ProcessClass::kOther},
  };
  for (const Case& c : cases) table_.Add("x", c.path);
  std::vector<ProcessRow> rows = ListProcessRows(ctx_, table_);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].process_class, cases[i].expected) << cases[i].path;
  }
}

TEST_F(ProcessManagerTest, TrustPutsTheTickedPathsInFrontOfTheList) {
  WriteLists("", "x.exe");
  int b = table_.Add("b.exe", "C:\\A\\b.exe");
  int unreadable = table_.Add("hidden", "");
  int other = table_.Add("o.exe", "C:\\O\\o.exe");
  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  manager.SetChecked(RowOf(manager, b), true);

  EXPECT_EQ(manager.TrustChecked(), TextList{"C:\\A\\b.exe"});
  EXPECT_EQ(StoredTrust(), "C:\\A\\b.exe,X.EXE,");
  // The list was rebuilt and shows the new class.
  EXPECT_EQ(manager.rows()[RowOf(manager, b)].process_class, ProcessClass::kTrusted);
  EXPECT_FALSE(manager.rows()[RowOf(manager, b)].checked);
  EXPECT_EQ(manager.rows()[RowOf(manager, other)].process_class, ProcessClass::kOther);

  // Trusting again stores the path again; an unreadable path adds an empty item.
  manager.SetChecked(RowOf(manager, b), true);
  manager.SetChecked(RowOf(manager, unreadable), true);
  manager.TrustChecked();
  EXPECT_EQ(StoredTrust(), "C:\\A\\b.exe,,C:\\A\\B.EXE,X.EXE,");
  EXPECT_EQ(manager.rows()[RowOf(manager, unreadable)].process_class, ProcessClass::kOther);
}

TEST_F(ProcessManagerTest, TrustCreatesAMissingProcessDat) {
  int pid = table_.Add("b.exe", "E:\\tools\\b.exe");
  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  EXPECT_EQ(manager.rows()[0].process_class, ProcessClass::kOther);
  manager.SetChecked(RowOf(manager, pid), true);
  manager.TrustChecked();
  EXPECT_EQ(StoredTrust(), "E:\\tools\\b.exe,");
  EXPECT_TRUE(IsTrustedProcess(ctx_, table_, pid));
}

// The list has no quoting: a path with a comma would be stored as pieces, and a piece such as
// "E:\" trusts a whole drive. Such a path is not stored.
TEST_F(ProcessManagerTest, TrustLeavesOutAPathWithAComma) {
  int tricky = table_.Add("evil.exe", "E:\\,\\evil.exe");
  int plain = table_.Add("ok.exe", "E:\\ok.exe");
  int bystander = table_.Add("other.exe", "E:\\other.exe");
  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  manager.SetChecked(RowOf(manager, tricky), true);
  manager.SetChecked(RowOf(manager, plain), true);

  EXPECT_EQ(manager.TrustChecked(), TextList{"E:\\ok.exe"});
  EXPECT_EQ(StoredTrust(), "E:\\ok.exe,");
  EXPECT_FALSE(IsTrustedProcess(ctx_, table_, bystander));
}

// A line longer than a read returns (2047 bytes) is cut inside an item; the piece is not trusted,
// and the trust command refuses to write a list it could not read back whole.
TEST_F(ProcessManagerTest, LongTrustLineIsNeitherCutIntoAFragmentNorRewritten) {
  std::string value = "C:\\TOOLS\\,";
  while (value.size() < 2044) {
    std::string item(std::min<size_t>(60, 2044 - value.size() - 1), 'Q');
    value += item + ",";
  }
  ASSERT_EQ(value.size(), 2044u);
  value += "C:\\" + std::string(100 * 1024, 'W') + ",";  // read back as the piece "C:\"
  WriteLists("", value);
  std::string before = machine_.temp().ReadFile("prog/Process.dat");

  int tool = table_.Add("a.exe", "C:\\Tools\\a.exe");
  int other = table_.Add("b.exe", "C:\\Other\\b.exe");
  EXPECT_TRUE(IsTrustedProcess(ctx_, table_, tool));
  EXPECT_FALSE(IsTrustedProcess(ctx_, table_, other));

  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  manager.SetChecked(RowOf(manager, other), true);
  EXPECT_THROW(manager.TrustChecked(), Error);
  EXPECT_EQ(machine_.temp().ReadFile("prog/Process.dat"), before);
}

TEST_F(ProcessManagerTest, GbkProcessDatMatchesAndStaysGbk) {
  std::string folder = EncodeGbk("工具");
  WriteProcessDat("[Process]\r\nSystemProcesses=\r\nTrustProcesses=C:\\" + folder + "\\,\r\n");
  int tool = table_.Add("a.exe", "C:\\工具\\a.exe");
  int other = table_.Add("b.exe", "C:\\B\\b.exe");
  EXPECT_TRUE(IsTrustedProcess(ctx_, table_, tool));

  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  manager.SetChecked(RowOf(manager, other), true);
  manager.TrustChecked();
  EXPECT_EQ(
      machine_.temp().ReadFile("prog/Process.dat"),
      "[Process]\r\nSystemProcesses=\r\nTrustProcesses=C:\\B\\b.exe,C:\\" + folder + "\\,\r\n");
  EXPECT_TRUE(IsTrustedProcess(ctx_, table_, tool));
}

TEST_F(ProcessManagerTest, ColumnClicksSortDescendingFirstThenAscendingWithOneDirection) {
  WriteLists("%systemroot%\\svchost.exe", "C:\\TOOLS\\");
  table_.Add("b.exe", "C:\\Tools\\b.exe");                          // trusted
  table_.Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe");  // system
  int c = table_.Add("C.exe", "E:\\c.exe");                         // other
  table_.Add("a.exe", "E:\\a.exe");                                 // other
  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  manager.SetChecked(RowOf(manager, c), true);
  manager.Select(RowOf(manager, c));

  auto names = [&] {
    std::vector<std::string> list;
    for (const ProcessRow& row : manager.rows()) list.push_back(row.name);
    return list;
  };
  manager.SortByColumn(1);  // "Unknown" > "Trusted" > "System"; ties keep their order
  EXPECT_EQ(names(), (std::vector<std::string>{"C.exe", "a.exe", "b.exe", "svchost.exe"}));
  manager.SortByColumn(0);  // another column sorts ascending, letter case ignored
  EXPECT_EQ(names(), (std::vector<std::string>{"a.exe", "b.exe", "C.exe", "svchost.exe"}));
  manager.SortByColumn(2);
  EXPECT_EQ(names(), (std::vector<std::string>{"C.exe", "a.exe", "svchost.exe", "b.exe"}));
  // The tick and the selection stay with their row.
  const ProcessRow& row = manager.rows()[RowOf(manager, c)];
  EXPECT_TRUE(row.checked);
  EXPECT_TRUE(row.selected);
}

// Ending by name ends a same-named program elsewhere, never the system's own one (critical) nor
// one whose program cannot be read (listed as system).
TEST_F(ProcessManagerTest, EndSparesCriticalAndUnreadableProcesses) {
  WriteLists("%systemroot%\\svchost.exe", "");
  int system = table_.Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe");
  int impostor = table_.Add("svchost.exe", "E:\\svchost.exe");
  int unreadable = table_.Add("svchost.exe", "");
  int bystander = table_.Add("other.exe", "E:\\other.exe");
  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  manager.SetChecked(RowOf(manager, impostor), true);

  EXPECT_EQ(manager.EndChecked(), TextList{"svchost.exe"});
  EXPECT_EQ(table_.ended, std::vector<int>{impostor});
  EXPECT_TRUE(table_.Running(system));
  EXPECT_TRUE(table_.Running(unreadable));
  EXPECT_TRUE(table_.Running(bystander));
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Tornavex");
  EXPECT_EQ(ui_.shown[0].text, "The selected processes have been ended.");
  EXPECT_EQ(manager.rows().size(), 3u);  // refreshed

  // Without a selection the menu's end does nothing; with nothing ticked the box still shows.
  EXPECT_TRUE(manager.EndSelected().empty());
  EXPECT_EQ(ui_.Count("message"), 1);
  EXPECT_TRUE(manager.EndChecked().empty());
  EXPECT_EQ(ui_.Count("message"), 2);
  manager.Select(RowOf(manager, bystander));
  EXPECT_EQ(manager.EndSelected(), TextList{"other.exe"});
  EXPECT_FALSE(table_.Running(bystander));
}

TEST_F(ProcessManagerTest, QueryOpensAnEncodedSearchForTickedThenSelectedRows) {
  int spaced = table_.Add("a b&c.exe", "E:\\a.exe");
  int chinese = table_.Add("病毒.exe", "E:\\v.exe");
  table_.Add("idle.exe", "E:\\idle.exe");
  // A kernel thread's name holds characters no Windows name can: it is shown and searched for
  // as the system has it.
  int thread = table_.Add(NameToWindows("kworker/0:1H"), "");
  ProcessManager manager(ctx_, table_);
  manager.Refresh();
  EXPECT_EQ(manager.rows()[RowOf(manager, thread)].label, "kworker/0:1H");
  manager.SetChecked(RowOf(manager, spaced), true);
  manager.SetChecked(RowOf(manager, chinese), true);
  manager.SetChecked(RowOf(manager, thread), true);
  manager.Select(RowOf(manager, chinese));

  manager.QueryProcesses();
  const std::string base(kProcessSearchAddress);
  EXPECT_EQ(Shown("open"),
            (std::vector<std::string>{base + "a%20b%26c.exe", base + "%E7%97%85%E6%AF%92.exe",
                                      base + "kworker%2F0%3A1H", base + "%E7%97%85%E6%AF%92.exe"}));
  EXPECT_EQ(base.rfind("https://", 0), 0u);
}

TEST_F(ProcessManagerTest, LocateShowsOnlyAnExistingFileOfTheSelectedRow) {
  std::string program = machine_.temp().WriteFile("drives/E/tools/x.exe", "MZ");
  machine_.temp().MakeDir("drives/E/folder.exe");
  int present = table_.Add("x.exe", "E:\\tools\\x.exe");
  int gone = table_.Add("y.exe", "E:\\tools\\y.exe");
  int folder = table_.Add("folder.exe", "E:\\folder.exe");
  int unreadable = table_.Add("z", "");
  ProcessManager manager(ctx_, table_);
  manager.Refresh();

  EXPECT_FALSE(manager.LocateSelected());  // nothing selected
  for (int pid : {gone, folder, unreadable}) {
    manager.Select(RowOf(manager, pid));
    EXPECT_FALSE(manager.LocateSelected()) << pid;
  }
  EXPECT_TRUE(Shown("show-item").empty());
  manager.Select(RowOf(manager, present));
  EXPECT_TRUE(manager.LocateSelected());
  EXPECT_EQ(Shown("show-item"), std::vector<std::string>{program});
}

// `tvx ps --classify` and `tvx trust` on a real program started from drive E:.
TEST_F(ProcessManagerTest, TrustCommandMarksARunningProgram) {
  machine_.SetHostEnvironment();
  std::filesystem::copy_file(std::string(TVX_SOURCE_DIR) + "/resources/program/Process.dat",
                             ProcessDat());
  std::string name = UniqueProgramName("tool");
  ChildProcess child = StartChild(machine_.drive_root('E'), name);
  ASSERT_GT(child.pid(), 0);
  std::string pid = std::to_string(child.pid());
  auto run = [&](std::vector<std::string> args, std::string* out) {
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    CommandEnv env(out_stream, err_stream, false);
    env.set_program_folder(program_folder_);
    env.set_ui(&ui_);
    int status = RunTvx(env, std::move(args));
    *out = out_stream.str() + err_stream.str();
    return status;
  };
  std::string out;
  const std::string line = pid + "\t" + name + "\t";
  ASSERT_EQ(run({"ps", "--classify"}, &out), 0) << out;
  EXPECT_NE(out.find("\n" + line + "other\tE:\\" + name + "\n"), std::string::npos) << out;

  ASSERT_EQ(run({"trust", pid}, &out), 0) << out;
  EXPECT_EQ(out, pid + "\tE:\\" + name + "\n");
  ASSERT_EQ(run({"ps", "--classify"}, &out), 0) << out;
  EXPECT_NE(out.find("\n" + line + "trusted\tE:\\" + name + "\n"), std::string::npos) << out;

  std::string stored = StoredTrust();
  EXPECT_EQ(run({"trust", "999999999"}, &out), 2);
  EXPECT_EQ(run({"trust", "12x"}, &out), 2);
  EXPECT_EQ(StoredTrust(), stored);
}

}  // namespace
}  // namespace tvx
