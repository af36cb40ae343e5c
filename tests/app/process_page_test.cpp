/*
 * Drives the process page through a fake process table and a scripted user, checking how rows are
 * listed, classified, shaded and sorted, and what the end, trust, search and locate commands do.
 * FakeEnv writes Process.dat, fills the table and shows the page in its constructor, so every test
 * starts from a filled list. Its helpers find rows by the name in column 0 and press buttons and
 * menu actions by object name. The page is built last, so the machine, folder, user and context
 * members must already exist when the constructor body runs. Two tests use a real child process
 * and the full main form instead.
 */
#include "app/process_page.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <fstream>

#include "app/app_env.h"
#include "app/main_form.h"
#include "app/window_driver.h"
#include "base/context.h"
#include "platform/ini.h"
#include "support/child_process.h"
#include "support/process_table_double.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace {

using tvx::testing::FakeProcessTable;
using tvx::testing::TestMachine;

// fromStdString reads the bytes as UTF-8, so names compare equal to the widget texts.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The page over a made-up process table: a system program, a trusted tool, a worm on E:, and a
// process whose program cannot be read; Process.dat names the system folder's svchost.exe and
// trusts C:\TOOLS\.
struct FakeEnv {
  // Process.dat is written before the page exists, so the page's first show reads this content.
  FakeEnv() {
    // The page looks texts up by these ids: 13 is the end confirmation, and 61 to 63 are the
    // category names checked in column 1.
    ctx.messages = {
        {7, "Tornavex"}, {13, "Ended."}, {61, "system"}, {62, "trusted"}, {63, "other"}};
    WriteProcessDat(
        "[Process]\nSystemProcesses=%systemroot%\\svchost.exe,\n"
        "TrustProcesses=C:\\TOOLS\\,\n");
    // Only the worm's program exists as a file on the test machine; the locate command depends on
    // that, while the other programs are only paths in the table.
    m.temp().WriteFile("drives/E/worm.exe", "MZ");
    // table keeps a raw pointer for later checks, because ownership moves into the page below.
    auto owned = std::make_unique<FakeProcessTable>();
    table = owned.get();
    table->Add("svchost.exe", "C:\\Windows\\System32\\svchost.exe");
    table->Add("tool.exe", "C:\\Tools\\tool.exe");
    // worm holds the id Add returned, so it can be compared with the ids the table records as
    // ended.
    worm = table->Add("worm.exe", "E:\\worm.exe");
    table->Add("ghost.exe", "");
    page = std::make_unique<tvx::ProcessPage>(ctx, std::move(owned));
    page->resize(490, 336);
    // Showing the page is what takes the snapshot and reads Process.dat; the first test repeats
    // this by hiding and showing.
    page->show();
  }
  void WriteProcessDat(const std::string& text) {
    // Binary mode keeps the \n line ends as written, and the temporary stream is flushed and
    // closed at the end of the statement, before anything reads the file.
    std::ofstream(program_folder + "Process.dat", std::ios::binary) << text;
  }
  QTreeWidget* List() { return page->list(); }
  // Reads the cells top to bottom in display order, so after a sort it returns the sorted order.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < List()->topLevelItemCount(); ++row) {
      cells.push_back(List()->topLevelItem(row)->text(column).toStdString());
    }
    return cells;
  }
  // Returns -1 for a name not listed; Tick, Ticked and Select pass the result straight to
  // topLevelItem, so they need a listed name.
  int Row(const char* name) {
    for (int row = 0; row < List()->topLevelItemCount(); ++row) {
      if (List()->topLevelItem(row)->text(0) == QLatin1String(name)) return row;
    }
    return -1;
  }
  void Tick(const char* name) { List()->topLevelItem(Row(name))->setCheckState(0, Qt::Checked); }
  bool Ticked(const char* name) {
    return List()->topLevelItem(Row(name))->checkState(0) == Qt::Checked;
  }
  void Select(const char* name) { List()->setCurrentItem(List()->topLevelItem(Row(name))); }
  // These strings must match the object names the page gives its widgets and actions.
  void Click(const char* button) {
    QTest::mouseClick(page->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
  }
  void MenuItem(const char* name) {
    page->menu()->findChild<QAction*>(QLatin1String(name))->trigger();
  }
  // Clicks 20 pixels into the section at mid-height of the header's viewport; with the widths
  // checked below and no scrolling, column 1 starts at 130, so the click lands at x = 150.
  void ClickHeader(int column) {
    QHeaderView* header = List()->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 20, header->height() / 2));
  }
  // Reads the saved list back from disk; value_or gives an empty string when the key is absent.
  std::string TrustList() {
    return tvx::IniLookup(program_folder + "Process.dat", "Process", "TrustProcesses").value_or("");
  }

  // C is fixed and E removable; this member comes first because the folder, context and page are
  // built from it.
  TestMachine m{{{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}}};
  // The trailing slash lets WriteProcessDat and TrustList append the file name directly.
  std::string program_folder = m.temp().MakeDir("program") + "/";
  tvx::ScriptedUi ui;
  tvx::Context ctx{m.machine(), ui, program_folder};
  FakeProcessTable* table = nullptr;
  int worm = 0;
  std::unique_ptr<tvx::ProcessPage> page;
};

}  // namespace

class ProcessPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Before any sort, rows keep the order in which they were added to the table.
  void ListsTheProcessesClassifiedWithGreyEvenRows() {
    FakeEnv env;
    QCOMPARE(env.Column(0),
             (std::vector<std::string>{"svchost.exe", "tool.exe", "worm.exe", "ghost.exe"}));
    // A process whose program cannot be read counts as system while the list names anything.
    QCOMPARE(env.Column(1), (std::vector<std::string>{"system", "trusted", "other", "system"}));
    QCOMPARE(env.Column(2), (std::vector<std::string>{"C:\\Windows\\System32\\svchost.exe",
                                                      "C:\\Tools\\tool.exe", "E:\\worm.exe", ""}));
    QTreeWidget* list = env.List();
    QCOMPARE(list->columnWidth(0), 130);
    QCOMPARE(list->columnWidth(1), 105);
    QCOMPARE(list->columnWidth(2), 230);
    // The header text is compared exactly, leading spaces included.
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("              路径"));
    for (int row = 0; row < 4; ++row) {
      QCOMPARE(list->topLevelItem(row)->checkState(0), Qt::Unchecked);
      // Rows 0 and 2 are grey in column 2 and rows 1 and 3 are not.
      QCOMPARE(list->topLevelItem(row)->background(2).color() == QColor(240, 240, 240),
               row % 2 == 0);
      QCOMPARE(list->topLevelItem(row)->textAlignment(1), int(Qt::AlignCenter));
    }
    tvx::testing::SaveScreenshot(env.page.get(), QStringLiteral("process_page"));

    // Showing the page again takes a new snapshot and reads Process.dat again.
    env.WriteProcessDat("[Process]\nTrustProcesses=E:\\,\n");
    env.page->hide();
    env.page->show();
    QCOMPARE(env.Column(1), (std::vector<std::string>{"other", "other", "trusted", "other"}));
  }

  // One direction for every column: the first click sorts descending, the next ascending,
  // whichever column it is on. Ticks move with their rows; the grey stays on even positions.
  void ColumnClicksShareOneDirection() {
    FakeEnv env;
    env.Tick("worm.exe");
    // A first click on column 1 sorts its text descending (trusted, system, system, other), so
    // worm.exe, the only other, moves from row 2 to row 3.
    env.ClickHeader(1);
    QCOMPARE(env.Column(1), (std::vector<std::string>{"trusted", "system", "system", "other"}));
    QCOMPARE(env.Row("worm.exe"), 3);
    QVERIFY(env.Ticked("worm.exe"));
    // Row 2 is grey and row 3 has no brush, so the shading follows positions and does not travel
    // with the rows.
    QVERIFY(env.List()->topLevelItem(2)->background(0).color() == QColor(240, 240, 240));
    QVERIFY(env.List()->topLevelItem(3)->background(0).style() == Qt::NoBrush);
    // The direction is shared, so this first click on column 0 sorts ascending and puts ghost.exe
    // first.
    env.ClickHeader(0);
    QCOMPARE(env.Column(0),
             (std::vector<std::string>{"ghost.exe", "svchost.exe", "tool.exe", "worm.exe"}));
    // A second click on the same column flips back to descending.
    env.ClickHeader(0);
    QCOMPARE(env.Column(0),
             (std::vector<std::string>{"worm.exe", "tool.exe", "svchost.exe", "ghost.exe"}));
    QVERIFY(env.Ticked("worm.exe"));
  }

  void EndCommandsEndWhatIsTickedOrSelectedAndRefresh() {
    FakeEnv env;
    // "终止进程" with nothing ticked still says so, and ends nothing.
    env.Click("Button9");
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Ended."});
    // ended lists the ids the table was asked to end; it is still empty here.
    QVERIFY(env.table->ended.empty());

    env.Tick("worm.exe");
    env.Tick("ghost.exe");  // unreadable: shown as system, so never ended
    env.Click("Button9");
    // Only the worm's id is ended: ghost.exe is ticked but shown as system, so it is skipped.
    QCOMPARE(env.table->ended, std::vector<int>{env.worm});
    // The list is rebuilt after ending, without worm.exe.
    QCOMPARE(env.Column(0), (std::vector<std::string>{"svchost.exe", "tool.exe", "ghost.exe"}));
    QVERIFY(!env.Ticked("ghost.exe"));  // a fresh list

    // "终止" of the pop-up menu: the selected row only, and nothing without a selection.
    env.Tick("svchost.exe");
    // A tick is not a selection: with no current row the menu command ends nothing, yet the
    // message count still rises from 1 to 2.
    env.MenuItem("N16");
    QCOMPARE(env.ui.Count("message"), 2);
    env.Select("tool.exe");
    env.MenuItem("N16");
    // tool.exe is the second id ended, and the message count reaches 3.
    QCOMPARE(env.table->ended.size(), size_t{2});
    QCOMPARE(env.Column(0), (std::vector<std::string>{"svchost.exe", "ghost.exe"}));
    QCOMPARE(env.ui.Count("message"), 3);
  }

  void TrustLookUpAndLocate() {
    FakeEnv env;
    env.Tick("worm.exe");
    env.Tick("ghost.exe");
    env.Click("Button10");
    // New paths first as displayed (an unreadable one as an empty item), the old ones after.
    QCOMPARE(env.TrustList(), std::string("E:\\worm.exe,,C:\\TOOLS\\,"));
    // worm.exe is trusted through the new E:\worm.exe entry; ghost.exe stays system because the
    // system list still names a program.
    QCOMPARE(env.Column(1), (std::vector<std::string>{"system", "trusted", "trusted", "system"}));
    // The trust command shows no message.
    QVERIFY(env.ui.Texts("message").empty());

    env.Tick("tool.exe");
    env.Select("worm.exe");
    env.Click("Button11");
    env.MenuItem("N17");
    const std::string search = "https://www.google.com/search?hl=zh-CN&q=";
    // Each of the two commands opens the search for tool.exe and then worm.exe, so the recorded
    // opens are that pair twice, in order.
    const std::vector<std::string> twice = {search + "tool.exe", search + "worm.exe"};
    std::vector<std::string> expected = twice;
    expected.insert(expected.end(), twice.begin(), twice.end());
    QCOMPARE(env.ui.Texts("open"), expected);

    env.MenuItem("N15");
    // Locating the selected worm shows its file by its native path on the test machine.
    QCOMPARE(env.ui.Texts("show-item"), std::vector<std::string>{env.m.Native('E', "worm.exe")});
    // A row whose program is not a file here shows nothing.
    env.Select("svchost.exe");
    env.MenuItem("N15");
    // The count stays at 1 because svchost.exe's path is not a file on this machine.
    QCOMPARE(env.ui.Count("show-item"), 1);
  }

  // A real program started from the removable drive: listed as other, trusted by the trust
  // command, ended by "终止进程".
  void RealChildIsTrustedThenEnded() {
    // The answerer records the message boxes that appear, because this page is built over the real
    // context rather than the scripted one.
    tvx::testing::AppEnv env;
    tvx::testing::DialogAnswerer answerer;
    // A unique name keeps the child apart from any other running program.
    const std::string name = tvx::testing::UniqueProgramName("worm");
    tvx::testing::ChildProcess child =
        tvx::testing::StartChild(env.test_machine.drive_root('E'), name);
    QVERIFY(child.pid() > 0);
    // The table only lists the child's pid, so the page shows exactly one row.
    tvx::ProcessPage page(*env.ctx, std::make_unique<tvx::testing::ChildrenOnlyTable>(
                                        env.test_machine.machine(), std::set<int>{child.pid()}));
    // Translation supplies the English category texts checked below.
    tvx::TranslateWindow(&page, *env.ctx);
    page.show();
    QTreeWidget* list = page.list();
    QCOMPARE(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    QCOMPARE(row->text(0), Q(name));
    QCOMPARE(row->text(1), QStringLiteral("Unknown process"));
    QCOMPARE(row->text(2), Q("E:\\" + name));

    row->setCheckState(0, Qt::Checked);
    page.findChild<QPushButton*>(QStringLiteral("Button10"))->click();
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Trusted process"));
    // The trust list started without this key, so it holds only the new path and its trailing
    // comma.
    QCOMPARE(tvx::IniLookup(env.program_folder + "Process.dat", "Process", "TrustProcesses"),
             std::optional<std::string>("E:\\" + name + ","));

    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    page.findChild<QPushButton*>(QStringLiteral("Button9"))->click();
    // WaitEnded confirms that the real process went away, not only its row.
    QVERIFY(child.WaitEnded());
    QCOMPARE(answerer.shown,
             std::vector<QString>{QStringLiteral("MessageBox: The selected processes have been "
                                                 "ended.")});
    // The refresh after ending finds no child left, so the list is empty.
    QCOMPARE(list->topLevelItemCount(), 0);
  }

  void NavigationReachesTheProcessAndReportPages() {
    // The main form needs the built data files, so without them the test is skipped.
    if (!tvx::testing::ProgramDataBuilt()) QSKIP("the build's data files are not there");
    tvx::testing::AppEnv env;
    tvx::TMainForm form(*env.ctx, env.ui);
    form.show();
    struct Case {
      const char* button;
      int page;
      const char* page_name;
      const char* caption;
    };
    // Each case gives the navigation button, the page index it must select, the page widget that
    // must become visible and the translated caption.
    const Case cases[] = {
        {"btnNavProcess", tvx::TMainForm::kProcessPage, "tsProcess", "Processes"},
        {"btnNavReport", tvx::TMainForm::kReportPage, "tsReport", "Report a threat"}};
    for (const Case& c : cases) {
      auto* button = form.findChild<QPushButton*>(QLatin1String(c.button));
      QVERIFY(button && button->isVisible());
      QCOMPARE(button->text(), QLatin1String(c.caption));
      button->click();
      QCOMPARE(form.current_page(), c.page);
      QVERIFY(button->isChecked());
      QVERIFY(form.findChild<QWidget*>(QLatin1String(c.page_name))->isVisible());
    }
    // The process page filled itself when it was shown, translated with the window.
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    // The list is filled from the machine's real processes, so only a count above zero is
    // required.
    QVERIFY(list->topLevelItemCount() > 0);
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Process"));
    QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("Button18"))->text(),
             QStringLiteral("Send files"));
    form.EndRequest();
  }
};

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(ProcessPageTest)
#include "process_page_test.moc"
