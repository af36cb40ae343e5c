/*
 * Tests the window that offers to recover the hidden entries of a drive root: which of the given
 * entries it lists, and what its static Ask returns for each combination of the two tick boxes and
 * the two buttons. OnNextModal registers a callback that runs on the next modal Tfrm_FixUSBFiles,
 * so it must be set before Ask opens the window. The callback ticks the boxes and clicks as a user
 * would.
 */
#include "app/recovery_window.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "app/window_driver.h"
#include "support/test_machine.h"

namespace {

using tvx::testing::OnNextModal;
using tvx::testing::TestMachine;

// Finds a child by object name; a name the window lacks gives null.
QCheckBox* Box(QWidget* window, const char* name) {
  return window->findChild<QCheckBox*>(QString::fromLatin1(name));
}

QPushButton* Button(QWidget* window, const char* name) {
  return window->findChild<QPushButton*>(QString::fromLatin1(name));
}

}  // namespace

class RecoveryWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The hidden entries of a drive root, without the names drives keep hidden on purpose.
  void ShowsTheEntriesWithTheirNames() {
    TestMachine machine({{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}});
    machine.temp().MakeDir("drives/E/Photos");
    machine.temp().WriteFile("drives/E/Report.doc", "x");
    machine.temp().WriteFile("drives/E/a\\b.txt", "x");
    // Five entries are given, but RECYCLER and System Volume Information are left out of the list,
    // which keeps three.
    const std::vector<std::string> entries = {"E:\\Photos", "E:\\RECYCLER", "E:\\Report.doc",
                                              "E:\\System Volume Information",
                                              "E:\\" + tvx::NameToWindows("a\\b.txt")};
    Tfrm_FixUSBFiles window(entries, &machine.machine());
    auto* list = window.findChild<QListWidget*>(QStringLiteral("lvEntries"));
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Photos"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("Report.doc"));
    // A name Windows cannot hold is shown as it is on the drive.
    QCOMPARE(list->item(2)->text(), QStringLiteral("a\\b.txt"));
    // Every listed row carries an icon.
    for (int row = 0; row < list->count(); ++row) QVERIFY(!list->item(row)->icon().isNull());
    // Both actions start ticked.
    QVERIFY(Box(&window, "chkRecoverInPlace")->isChecked());
    QVERIFY(Box(&window, "chkRecoverToComputer")->isChecked());
    tvx::testing::SaveScreenshot(&window, QStringLiteral("recovery_window"));
  }

  void AnswersTheTickedActions() {
    struct Case {
      bool in_place;
      bool copy_out;
      bool recover;  // true: "Recover Now", false: Cancel
      tvx::RecoveryAnswer answer;
    } cases[] = {
        {true, true, true, {true, true, true}},
        {true, false, true, {true, true, false}},
        {false, true, true, {true, false, true}},
        {true, true, false, {false, false, false}},
    };
    for (const Case& c : cases) {
      // c is captured by value, so the callback keeps its own copy of the case.
      OnNextModal<Tfrm_FixUSBFiles>([c](Tfrm_FixUSBFiles* window) {
        Box(window, "chkRecoverInPlace")->setChecked(c.in_place);
        Box(window, "chkRecoverToComputer")->setChecked(c.copy_out);
        QTest::mouseClick(Button(window, c.recover ? "btnRecover" : "btnCancel"), Qt::LeftButton);
      });
      // Ask gets no parent and a single path, which is enough to open the window.
      tvx::RecoveryAnswer answer = Tfrm_FixUSBFiles::Ask(nullptr, {"/media/usb/Photos"});
      QCOMPARE(answer.recover, c.answer.recover);
      QCOMPARE(answer.in_place, c.answer.in_place);
      QCOMPARE(answer.copy_out, c.answer.copy_out);
    }
  }

  // With neither action ticked "Recover Now" does nothing: the window waits for a choice.
  void RecoverNowWithoutAnActionKeepsTheWindow() {
    bool still_open = false;
    OnNextModal<Tfrm_FixUSBFiles>([&still_open](Tfrm_FixUSBFiles* window) {
      Box(window, "chkRecoverInPlace")->setChecked(false);
      Box(window, "chkRecoverToComputer")->setChecked(false);
      QTest::mouseClick(Button(window, "btnRecover"), Qt::LeftButton);
      // The check is made right after the click; reject is still needed so that Ask can return.
      still_open = window->isVisible();
      window->reject();
    });
    tvx::RecoveryAnswer answer = Tfrm_FixUSBFiles::Ask(nullptr, {"/media/usb/Photos"});
    QVERIFY(still_open);
    // A window closed by reject answers no recovery.
    QVERIFY(!answer.recover);
  }
};

QTEST_MAIN(RecoveryWindowTest)
#include "recovery_window_test.moc"
