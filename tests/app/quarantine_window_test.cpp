/*
 * Checks the quarantine window against a real store. QuarantineEnv removes a document from E: with
 * the removal code, which keeps it in the quarantine, and Open then builds the window that lists
 * it. The tests select the first row and press restore or delete by object name, while the
 * scripted user answers the questions and the folder choice. The file's bytes are then read back
 * on disk.
 */
#include "app/quarantine_window.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "base/context.h"
#include "clean/removal.h"
#include "support/scan_fixtures.h"
#include "support/scripted_ui.h"
#include "support/test_machine.h"

namespace {

using tvx::testing::TestMachine;

// A machine whose E: drive had a document removed by mistake (kept in the quarantine), and the
// window over its store.
struct QuarantineEnv {
  // The file is removed before any window exists, so the window's first read of the store already
  // holds it.
  QuarantineEnv() : program_folder(m.temp().MakeDir("program") + "/") {
    m.temp().WriteFile("drives/E/Report.doc", kDocument);
    // The setup stops unless DeleteFiles returns a non-empty result.
    QVERIFY(!tvx::DeleteFiles(m.machine(), {"E:\\Report.doc"}).empty());
  }
  QTreeWidget* List() { return window->findChild<QTreeWidget*>(QStringLiteral("lvItems")); }
  void Open() {
    // emplace destroys any earlier window and builds a new one, which is how a fresh read of the
    // store is made.
    window.emplace(ctx);
    window->show();
  }
  void ChooseAndClick(const char* button) {
    QVERIFY(List()->topLevelItemCount() > 0);
    // Always picks row 0; the store holds a single item in these tests.
    List()->setCurrentItem(List()->topLevelItem(0));
    QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
  }
  bool OnDrive() { return tvx::testing::PathExists(m.temp() / "drives/E/Report.doc"); }

  // Includes bytes outside plain text, so a restore must keep the content byte for byte.
  static constexpr const char* kDocument = "Quarterly figures\n\x01\x02\xff";
  TestMachine m{{{'C', tvx::DRIVE_FIXED}, {'E', tvx::DRIVE_REMOVABLE}}};
  std::string program_folder;
  tvx::ScriptedUi ui;
  tvx::Context ctx{m.machine(), ui, program_folder};
  // optional lets the window be built after setup and rebuilt later.
  std::optional<TfrmQuarantine> window;
};

class QuarantineWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void RemovedFileIsListedAndRestoresWithItsBytes() {
    QuarantineEnv env;
    QVERIFY(!env.OnDrive());
    env.Open();
    QCOMPARE(env.List()->topLevelItemCount(), 1);
    QCOMPARE(env.List()->topLevelItem(0)->text(0), QStringLiteral("E:\\Report.doc"));

    env.ChooseAndClick("btnRestore");
    QCOMPARE(env.m.temp().ReadFile("drives/E/Report.doc"), std::string(env.kDocument));
    QCOMPARE(env.List()->topLevelItemCount(), 0);
    QCOMPARE(env.ui.Count("message"), 0);
  }

  void RestoreOntoATakenPlaceKeepsTheItemOrGoesToTheFolderChosen() {
    QuarantineEnv env;
    env.m.temp().WriteFile("drives/E/Report.doc", "the owner's new version");
    env.Open();

    // Declined: nothing is overwritten and the item stays.
    env.ui.message_answers = {tvx::MsgResult::kNo};
    env.ChooseAndClick("btnRestore");
    QCOMPARE(env.m.temp().ReadFile("drives/E/Report.doc"), std::string("the owner's new version"));
    QCOMPARE(env.List()->topLevelItemCount(), 1);

    // Accepted with a folder: the item goes there, whole, and the drive's file is left alone.
    const std::string elsewhere = env.m.temp().MakeDir("restored");
    env.ui.message_answers = {tvx::MsgResult::kYes};
    // Yes to the question and then a folder: the item goes to that folder and the drive's newer
    // file is kept.
    env.ui.folder_answers = {elsewhere};
    env.ChooseAndClick("btnRestore");
    QCOMPARE(env.m.temp().ReadFile("restored/Report.doc"), std::string(env.kDocument));
    QCOMPARE(env.m.temp().ReadFile("drives/E/Report.doc"), std::string("the owner's new version"));
    QCOMPARE(env.List()->topLevelItemCount(), 0);
  }

  void DeleteAsksFirst() {
    QuarantineEnv env;
    env.Open();
    env.ui.message_answers = {tvx::MsgResult::kNo};
    env.ChooseAndClick("btnDelete");
    QCOMPARE(env.List()->topLevelItemCount(), 1);

    env.ui.message_answers = {tvx::MsgResult::kYes};
    env.ChooseAndClick("btnDelete");
    QCOMPARE(env.List()->topLevelItemCount(), 0);
    // A rebuilt window reads the store again, so a count of zero shows the deletion lasted.
    env.window.emplace(env.ctx);  // a fresh read of the store
    QCOMPARE(env.List()->topLevelItemCount(), 0);
    QVERIFY(!env.OnDrive());
  }
};

}  // namespace

QTEST_MAIN(QuarantineWindowTest)
#include "quarantine_window_test.moc"
