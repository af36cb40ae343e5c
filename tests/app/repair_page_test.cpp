/*
 * Exercises the repair page. RepairEnv encrypts a definitions list into the program folder as
 * kernel.dll, plants a poisoned hosts file and a hidden folder on the test machine, and shows the
 * page, which lists the [RegRepair] entries. The tests tick entries, press the page's buttons by
 * object name and then check the hosts file, the folder's hidden attribute and the scripted
 * messages. Ship can replace the definitions, and Refill makes the page read them again without
 * being shown again.
 */
#include "app/repair_page.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

#include "app/window_driver.h"
#include "base/context.h"
#include "base/ui.h"
#include "data/encrypted_file.h"
#include "platform/attributes.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace {

using tvx::testing::OnNextModal;
using tvx::testing::TestMachine;

// Names to the left of = are the list texts; the tests observe the first two repairs, while the
// third entry is only counted among the listed items.
constexpr std::string_view kDefinitions =
    "[RegRepair]\n"
    "重置Hosts文件=repairhostfile\n"
    "显示U盘中被隐藏的文件夹=unhidefolder\n"
    "Does nothing=1\n";

// A machine with a poisoned hosts file and a hidden folder on E:, the definitions shipped and
// prepared, and the repair page over them.
struct RepairEnv {
  RepairEnv() : program_folder(m.temp().MakeDir("program") + "/") {
    // 3 is the message after a repair and 4 the reminder when nothing is ticked.
    ctx.messages = {{3, "Repaired."}, {4, "Tick an item."}, {7, "Tornavex"}};
    Ship(kDefinitions);
    m.temp().WriteFile("drives/C/Windows/System32/drivers/etc/Hosts", "6.6.6.6 bank.example\n");
    m.temp().MakeDir("drives/E/Photos");
    tvx::SetFileAttributes(m.machine(), "E:\\Photos", tvx::FILE_ATTRIBUTE_HIDDEN);
    page.show();
  }
  // Writes the plaintext to a scratch file, encrypts it into the program folder's kernel.dll with
  // the data file key and mode, and also leaves a plain copy at C:\Temp\KERNEL.DLL.
  void Ship(std::string_view plaintext) {
    std::string source = m.temp().WriteFile("plain/kernel.dll", plaintext);
    tvx::EncryptFile(source, program_folder + "kernel.dll", tvx::kDataFileKey,
                     tvx::kDataFileKeyMode);
    m.temp().WriteFile("drives/C/Temp/KERNEL.DLL", plaintext);
  }
  std::string Hosts() { return m.temp().ReadFile("drives/C/Windows/System32/drivers/etc/Hosts"); }
  bool PhotosHidden() {
    // Only the hidden bit is tested; other attributes of the folder do not matter.
    return tvx::GetFileAttributes(m.machine(), "E:\\Photos") & tvx::FILE_ATTRIBUTE_HIDDEN;
  }
  QListWidget* List() { return page.findChild<QListWidget*>(QStringLiteral("clbRepair")); }
  void Click(const char* button) {
    QTest::mouseClick(page.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
  }
  std::vector<bool> Ticks() {
    std::vector<bool> ticks;
    for (int row = 0; row < List()->count(); ++row) {
      ticks.push_back(List()->item(row)->checkState() == Qt::Checked);
    }
    return ticks;
  }

  TestMachine m{{{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}}};
  std::string program_folder;
  tvx::ScriptedUi ui;
  tvx::Context ctx{m.machine(), ui, program_folder};
  // The page is declared last because it is built from the context above.
  RepairPage page{ctx};
};

}  // namespace

class RepairPageTest : public QObject {
  Q_OBJECT

 private slots:
  void ListsTheEntriesAndTicksAllOrNone() {
    RepairEnv env;
    QCOMPARE(env.List()->count(), 3);
    QCOMPARE(env.List()->item(0)->text(), QStringLiteral("重置Hosts文件"));
    // Every entry starts unticked.
    QCOMPARE(env.Ticks(), (std::vector<bool>{false, false, false}));
    tvx::testing::SaveScreenshot(&env.page, QStringLiteral("repair_page"));
    env.Click("btnSelectAll");
    QCOMPARE(env.Ticks(), (std::vector<bool>{true, true, true}));
    env.Click("btnSelectNone");
    QCOMPARE(env.Ticks(), (std::vector<bool>{false, false, false}));
    // Showing the page again starts over.
    env.List()->item(1)->setCheckState(Qt::Checked);
    env.page.hide();
    env.page.show();
    QCOMPARE(env.Ticks(), (std::vector<bool>{false, false, false}));
  }

  void RunsTheTickedEntriesOnly() {
    RepairEnv env;
    env.List()->item(0)->setCheckState(Qt::Checked);
    env.Click("btnRepair");
    // The hosts reset replaces the whole content with one localhost line ending in CRLF.
    QCOMPARE(env.Hosts(), std::string("127.0.0.1       localhost\r\n"));
    QVERIFY2(env.PhotosHidden(), "an unticked entry does not run");
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Repaired."});
  }

  void NothingTickedOnlyReminds() {
    RepairEnv env;
    env.Click("btnRepair");
    QCOMPARE(env.ui.Texts("message"), std::vector<std::string>{"Tick an item."});
    QCOMPARE(env.Hosts(), std::string("6.6.6.6 bank.example\n"));
    QVERIFY(env.PhotosHidden());
  }

  // A repair line that fails: the error box, no closing message, the page stays usable.
  void FailingEntryShowsTheErrorAndStops() {
    RepairEnv env;
    // Broken comes before Unhide, so a hidden folder afterwards shows that the run stopped at the
    // failure.
    env.Ship("[RegRepair]\nBroken=regaddkey,HKLM\\SOFTWARE\nUnhide=unhidefolder\n");
    env.page.Refill();
    env.Click("btnSelectAll");
    bool error_shown = false;
    // The error box is a real QMessageBox answered by this callback; only a critical icon counts
    // as the error.
    OnNextModal<QMessageBox>([&error_shown](QMessageBox* box) {
      error_shown = box->icon() == QMessageBox::Critical;
      box->accept();
    });
    env.Click("btnRepair");
    QVERIFY(error_shown);
    QVERIFY(env.PhotosHidden());
    QVERIFY(env.ui.Texts("message").empty());
    QVERIFY(env.page.isEnabled());
  }

  void MissingDefinitionsAskTheProgramToEnd() {
    RepairEnv env;
    // The spy is attached before the definitions are removed and the button is pressed.
    QSignalSpy exit_requested(&env.page, &RepairPage::ExitRequested);
    // The list was already filled when the page was shown, so the missing file is only found when
    // the repair runs.
    std::remove((env.program_folder + "kernel.dll").c_str());
    env.Click("btnSelectAll");
    env.Click("btnRepair");
    // Exactly one exit request, and no repair runs.
    QCOMPARE(exit_requested.count(), 1);
    QVERIFY(env.PhotosHidden());
  }
};

QTEST_MAIN(RepairPageTest)
#include "repair_page_test.moc"
