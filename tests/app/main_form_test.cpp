// The main window on the offscreen platform, where there is no notification area: start-up,
// going to the task bar, the ways the program ends, the scan page, plug-in pop-ups.
#include "app/main_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_env.h"
#include "app/choice_window.h"
#include "app/multilanguage.h"
#include "app/popup_notifier.h"
#include "app/repair_page.h"
#include "app/scan_page.h"
#include "app/scan_runner.h"
#include "app/startup.h"
#include "app/tfrm_setting.h"
#include "app/tip_window.h"
#include "app/window_driver.h"
#include "config/autostart.h"
#include "config/language.h"
#include "config/password.h"
#include "config/program_registry.h"
#include "config/settings.h"
#include "config/tips.h"
#include "guard/plugin_report.h"
#include "platform/control_socket.h"
#include "platform/registry.h"
#include "support/sample_markers.h"
#include "support/scan_fixtures.h"

using namespace tvx;
using namespace tvx::testing;

namespace {

// Expectations follow whatever the loaded language file holds for that number, so the tests do not
// depend on the shipped wording.
QString Msg(const Context& ctx, int number) {
  return QString::fromStdString(GetLangString(ctx, number));
}

// qFatal stops the whole run at a missing control with its name, instead of handing back a null
// pointer that would crash later without saying which control was meant.
template <typename T>
T* Find(QWidget& form, const char* name) {
  T* found = form.findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no control %s", name);
  return found;
}

// Precondition: i is below topLevelItemCount(), because topLevelItem returns null past the end.
QStringList Row(QTreeWidget* list, int i) {
  QTreeWidgetItem* item = list->topLevelItem(i);
  return {item->text(0), item->text(1), item->text(2)};
}

// The sample drive's threats: a worm's Autorun.inf with the script it starts, and the EICAR file.
void MakeInfectedDrive(AppEnv& env, int extra_files = 0) {
  // WriteFile takes paths relative to the temp folder, so the drive root's temp prefix and the
  // separator after it are cut off. For example, a root of /t/drives/E under a temp folder /t
  // becomes drives/E. This only works while the drive root lies inside the temp folder.
  const TempDir& temp = env.test_machine.temp();
  std::string e = env.test_machine.drive_root('E');
  // The open and shellexecute lines make the Autorun.inf start the script written next, so the
  // scan has three related findings to report.
  temp.WriteFile(e.substr(temp.path().size() + 1) + "/autorun.inf",
                 "[AutoRun]\r\n; " + testing::SampleMarker("AUTORUN") +
                     "\r\nopen=wscript.exe sample.vbs\r\nshellexecute=wscript.exe sample.vbs\r\n");
  temp.WriteFile(e.substr(temp.path().size() + 1) + "/sample.vbs",
                 "' " + testing::SampleMarker("VBSWORM") + "\r\nWScript.Quit\r\n");
  temp.WriteFile(e.substr(temp.path().size() + 1) + "/eicar.com", Eicar());
  // The extra files give a scan enough work that progress is reported and a stop or end request
  // can arrive before it finishes.
  for (int i = 0; i < extra_files; ++i) {
    temp.WriteFile(e.substr(temp.path().size() + 1) + "/many/f" + std::to_string(i) + ".vbs",
                   "' harmless " + std::to_string(i) + "\r\n");
  }
}

}  // namespace

// Qt Test runs initTestCase first, then each private slot as a separate test.
class MainFormTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // When QSKIP is called in initTestCase, every test in the class is skipped, not just one.
    if (!ProgramDataBuilt()) QSKIP("the build's data files are not there");
  }

  // A preset DefaultOperation value under the PreInstallation key is copied into the user settings
  // on the first start, and the key is then deleted. The window's Handle and MainPath are also
  // published under both registry roots.
  void StartsOnTheScanPageAppliesPresetsOncePublishes() {
    AppEnv env;
    Registry& registry = env.test_machine.machine().registry();
    auto presets = registry.OpenKey(RegRoot::kLocalMachine, "Software\\PreInstallation", true);
    QVERIFY(presets && presets->SetValue(RegValue::MakeDword("DefaultOperation", 2)));
    {
      // The answerer lives only for this block, so it handles any dialog the first window raises.
      // It is gone before the second start.
      DialogAnswerer answerer;
      TMainForm form(*env.ctx, env.ui);
      QCOMPARE(form.current_page(), TMainForm::kScanPage);
      QVERIFY(Find<QPushButton>(form, "btnNavScan")->isChecked());
      for (const char* box : {"chkRam", "chkHarddisk", "chkUSB"})
        QVERIFY(Find<QCheckBox>(form, box)->isChecked());
      QCOMPARE(form.size(), QSize(637, 404));
      QCOMPARE(QGuiApplication::applicationDisplayName(), Msg(*env.ctx, 75));
      // Translated from the language file.
      QCOMPARE(Find<QPushButton>(form, "btnScan")->text(), QStringLiteral("Start scan"));
      QCOMPARE(Find<QLabel>(form, "lblProductName")->text(), QStringLiteral("Tornavex"));
      QVERIFY(!Find<QLabel>(form, "lblProgramVersion")->text().isEmpty());
      // Every page has its navigation entry (the window is not shown: visible within it).
      for (const char* entry : {"btnNavImmunize", "btnNavScan", "btnNavRepair", "btnNavUsbTools",
                                "btnNavProcess", "btnNavReport", "btnNavAbout"})
        QVERIFY2(Find<QPushButton>(form, entry)->isVisibleTo(&form), entry);
      // The preset reached UserChoice, and together with the key's removal on the next line this
      // is what makes it apply only once.
      QCOMPARE(ReadSetting(env.program_folder, kUserChoice), 2);
      QVERIFY(!registry.KeyExists(RegRoot::kLocalMachine, "Software\\PreInstallation"));
      for (RegRoot root : {RegRoot::kCurrentUser, RegRoot::kLocalMachine}) {
        auto handle = registry.GetValue(root, kProgramKey, "Handle");
        QVERIFY(handle && handle->AsDword() == 0u);  // no native window id offscreen
        auto main_path = registry.GetValue(root, kProgramKey, "MainPath");
        QVERIFY(main_path && main_path->AsText() == "C:\\prog\\");
      }
      // The first window is ended inside the block, before the second one is built on the same
      // machine.
      form.EndRequest();
    }
    // A second start applies nothing: the setting changed since stays.
    WriteSetting(env.program_folder, kUserChoice, 3);
    // The key is gone, so this constructor has nothing to copy and the value 3 written just before
    // survives.
    TMainForm again(*env.ctx, env.ui);
    QCOMPARE(ReadSetting(env.program_folder, kUserChoice), 3);
  }

  // Only an exact, case-sensitive -Hide in the second position counts. Lower case, a slash form or
  // a later position are ignored, while anything after the switch does not matter.
  void HideSwitchIsExactlyTheFirstArgument() {
    struct Case {
      QStringList args;
      bool hide;
    };
    const Case cases[] = {
        {{"tornavex", "-Hide"}, true},  {{"tornavex", "-hide"}, false},
        {{"tornavex", "/Hide"}, false}, {{"tornavex", "x", "-Hide"}, false},
        {{"tornavex"}, false},          {{"tornavex", "-Hide", "x"}, true},
    };
    for (const Case& c : cases) QCOMPARE(ParseCommandLine(c.args).hide, c.hide);
  }

  void WithoutANotificationAreaTheWindowStaysReachable() {
    // This is a precondition: the expectations below assume the offscreen platform has no tray.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);
    QSignalSpy balloons(&form, &TMainForm::balloonShown);
    QSignalSpy ended(&form, &TMainForm::ended);
    // With no tray to hide into, starting hidden minimizes the window and shows one balloon
    // carrying message 56.
    form.StartHidden();
    QVERIFY(form.isMinimized());
    QCOMPARE(balloons.count(), 1);
    QCOMPARE(balloons.at(0).at(1).toString(), Msg(*env.ctx, 56));

    form.ShowMainWindow();
    // The close below must hit a window that is really shown, not one still waiting to appear.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.close();
    // This lets queued events run, so that an end that was posted rather than done at once would
    // still be counted.
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
    // Closing keeps the program running and minimizes the window instead, so it stays reachable.
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    form.EndRequest();
  }

  // The tray's exit asks for the password. A wrong answer shows message 29 and the program keeps
  // running. An end request asks nothing, even with a password set.
  void TrayExitNeedsThePasswordTheEndRequestDoesNot() {
    AppEnv env;
    WritePassword(env.test_machine.machine(), "secret");
    TMainForm form(*env.ctx, env.ui);
    QSignalSpy ended(&form, &TMainForm::ended);
    {
      DialogAnswerer answerer;
      answerer.input_answers = {"wrong"};
      form.TrayExit();
      QCOMPARE(ended.count(), 0);
      QVERIFY(!form.exit_requested());
      QCOMPARE(answerer.shown.size(), size_t(2));  // the password box, then message 29
      QVERIFY(answerer.shown[1].endsWith(Msg(*env.ctx, 29)));
    }
    {
      DialogAnswerer answerer;
      // The password is matched without regard to case, so the upper-case answer is accepted.
      answerer.input_answers = {"SECRET"};
      form.TrayExit();
      QCOMPARE(ended.count(), 1);
    }
    // The password is still set, yet the end request below ends this window without any dialog.
    TMainForm second(*env.ctx, env.ui);
    QSignalSpy second_ended(&second, &TMainForm::ended);
    DialogAnswerer answerer;
    second.EndRequest();
    QCOMPARE(second_ended.count(), 1);
    QVERIFY2(answerer.shown.empty(), "no question on the end request");
  }

  void ScanPageListsTheDrivesFindingsWithThePagesMessages() {
    AppEnv env;
    MakeInfectedDrive(env);
    TMainForm form(*env.ctx, env.ui);
    ScanPage* page = form.scan_page();
    auto* button = Find<QPushButton>(form, "btnScan");
    auto* list = Find<QTreeWidget>(form, "lvScanResult");
    auto* status = Find<QLabel>(form, "Label18");
    // Only the RAM box is cleared; the hard disk and USB boxes stay checked.
    Find<QCheckBox>(form, "chkRam")->setChecked(false);
    QSignalSpy finished(&form.scan_runner(), &ScanRunner::finished);
    button->click();
    // The page reports scanning right after the click, while the work runs on the runner and is
    // signalled by finished.
    QVERIFY(page->scanning());
    QCOMPARE(button->text(), Msg(*env.ctx, 36));
    QCOMPARE(status->text(), Msg(*env.ctx, 37));
    QVERIFY(finished.wait(60000));
    // An argument of false means the scan ran to its end; the stop test below expects true.
    QCOMPARE(finished.at(0).at(0).toBool(), false);

    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QStringList row = Row(list, i);
      names << row[0];
      QCOMPARE(row[1], Msg(*env.ctx, 43));
      QCOMPARE(row[2], Msg(*env.ctx, 39));
    }
    // Each name must match exactly once, and without regard to case. One per file shows that no
    // threat is missing and none is listed twice.
    for (const char* file : {"autorun.inf", "eicar.com", "sample.vbs"}) {
      QVERIFY2(names.filter(QString::fromLatin1(file), Qt::CaseInsensitive).size() == 1,
               qPrintable(names.join('|')));
    }
    QCOMPARE(status->text(), Msg(*env.ctx, 41));
    QCOMPARE(button->text(), Msg(*env.ctx, 68));
    QCOMPARE(Find<QLabel>(form, "Label14")->text(), QStringLiteral(" "));

    // Clean now: nothing found.
    button->click();
    // The wait picks up the second emission of finished, from the second press.
    QVERIFY(finished.wait(60000));
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(status->text(), Msg(*env.ctx, 44));
  }

  // A chosen drive that is not ready is no clean drive: the status line says what was left.
  void AScanThatLeftADriveUnexaminedSaysSoInsteadOfClean() {
    // F is a removable drive given as not ready. With only the USB box left checked, E and F are
    // the drives chosen.
    AppEnv env({{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE}, {'F', DRIVE_REMOVABLE, false}});
    TMainForm form(*env.ctx, env.ui);
    auto* status = Find<QLabel>(form, "Label18");
    Find<QCheckBox>(form, "chkRam")->setChecked(false);
    Find<QCheckBox>(form, "chkHarddisk")->setChecked(false);
    QSignalSpy finished(&form.scan_runner(), &ScanRunner::finished);
    Find<QPushButton>(form, "btnScan")->click();
    QVERIFY(finished.wait(60000));
    // This is message 85 filled with 0, 0 and 1, in that order.
    const QString warning = Msg(*env.ctx, 85).arg(0).arg(0).arg(1);
    // Only the label's first ten characters are compared, so the check holds whether the label
    // shows the whole warning or just its start. The tooltip must carry the whole warning and name
    // F:.
    QVERIFY2(warning.startsWith(status->text().left(10)), qPrintable(status->text()));
    QVERIFY2(status->toolTip().contains(warning), qPrintable(status->toolTip()));
    QVERIFY2(status->toolTip().contains(QStringLiteral("F:\\")), qPrintable(status->toolTip()));
  }

  void ASecondPressStopsAndNeverStartsASecondScan() {
    AppEnv env;
    MakeInfectedDrive(env, 4000);
    TMainForm form(*env.ctx, env.ui);
    auto* button = Find<QPushButton>(form, "btnScan");
    Find<QCheckBox>(form, "chkRam")->setChecked(false);
    Find<QCheckBox>(form, "chkHarddisk")->setChecked(false);
    QSignalSpy finished(&form.scan_runner(), &ScanRunner::finished);
    QSignalSpy progress(&form.scan_runner(), &ScanRunner::progress);
    button->click();
    // Waiting for progress makes sure the scan is underway before it is stopped.
    QVERIFY(progress.wait(30000));
    // Pages switch while it runs.
    form.SelectPage(TMainForm::kAboutPage);
    QCOMPARE(form.current_page(), TMainForm::kAboutPage);
    // click() still acts on the button while another page is shown. The first click stops the
    // scan, and the second must not start a new one.
    button->click();
    button->click();
    QCOMPARE(button->text(), Msg(*env.ctx, 68));
    QCOMPARE(Find<QLabel>(form, "Label18")->text(), Msg(*env.ctx, 36));
    QVERIFY(finished.wait(30000));
    // The wait leaves time for a second finished to arrive, if a new scan had started.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(!form.scan_page()->scanning());
    // The stopped scan says so.
    QCOMPARE(Find<QLabel>(form, "Label18")->text(), Msg(*env.ctx, 36));
  }

  void AnEndRequestDuringAScanStopsItThenEnds() {
    AppEnv env;
    MakeInfectedDrive(env, 4000);
    TMainForm form(*env.ctx, env.ui);
    Find<QCheckBox>(form, "chkRam")->setChecked(false);
    Find<QCheckBox>(form, "chkHarddisk")->setChecked(false);
    QSignalSpy progress(&form.scan_runner(), &ScanRunner::progress);
    QSignalSpy ended(&form, &TMainForm::ended);
    Find<QPushButton>(form, "btnScan")->click();
    QVERIFY(progress.wait(30000));
    form.EndRequest();
    // ended may be emitted inside EndRequest or only after the runner has stopped, so either case
    // passes.
    QVERIFY(ended.count() == 1 || ended.wait(30000));
    QVERIFY(!form.scan_runner().running());
  }

  void MalformedSettingsAndLanguageFilesNeverStopTheStart() {
    AppEnv env;
    env.test_machine.temp().WriteFile(
        "drives/C/prog/UserSettings.ini",
        "no section here\nHideIcon=\xC8\xA1\n[Settings\n[Settings]\nUserChoice=12ab\n=\n");
    env.test_machine.temp().WriteFile(
        "drives/C/prog/Lang/ENGLISH.ini",
        "[strings]\n75=Tornavex\njunk line\n[MainForm]\nbtnScan.Caption=\xC8\xA1\xCF\xFB\n"
        "lvScanResult.Columns[9].Caption=x\n[MainForm\n");
    LoadLanguageStringsInForce(*env.ctx);
    DialogAnswerer answerer;
    TMainForm form(*env.ctx, env.ui);
    // The caption's raw bytes still reach the button as this text, while the bad column index and
    // the broken headers are passed over.
    QCOMPARE(Find<QPushButton>(form, "btnScan")->text(), QStringLiteral("取消"));
    QCOMPARE(Find<QCheckBox>(form, "chkRam")->text(), QStringLiteral("内存"));  // design text
    // A bad file must not lead to any dialog at start-up.
    QVERIFY(answerer.shown.empty());
    form.EndRequest();
  }

  void QuestionsFromAWorkerAreAskedOnTheWindowThread() {
    AppEnv env;
    DialogAnswerer answerer;
    answerer.input_answers = {"typed"};
    MessageRequest request;
    request.caption = "Tornavex";
    request.text = "Go on?";
    request.buttons = MsgButtons::kYesNo;
    request.default_result = MsgResult::kYes;
    MsgResult answer = MsgResult::kCancel;
    std::optional<std::string> password;
    // The worker's calls block until they are answered on the window thread.
    std::thread worker([&] {
      answer = env.ui.ShowMessage(request);
      password = env.ui.PasswordBox("Tornavex", "Password:");
    });
    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it polls, which is what lets the window
    // thread serve both requests. Joining first would block the only thread that can answer them.
    QTRY_VERIFY_WITH_TIMEOUT(answerer.shown.size() == 2, 10000);
    worker.join();
    // The message box comes back with the request's default_result.
    QCOMPARE(answer, MsgResult::kYes);
    QVERIFY(password && *password == "typed");
    QCOMPARE(answerer.shown[0], QStringLiteral("MessageBox: Go on?"));
  }

  void QuestionsOfTheCoreReachTheProgramsTranslatedWindows() {
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);

    // A tip asked by a job on its worker thread: the tip window, in the user's language, with
    // the core's text; its answer and the box's state come back to the core.
    QString title, text;
    OnNextModal<TfrmTipWithNoShowAgain>([&](TfrmTipWithNoShowAgain* window) {
      title = window->windowTitle();
      text = window->findChild<QLabel*>(QStringLiteral("Label1"))->text();
      window->findChild<QCheckBox*>(QStringLiteral("CBNotShowAgain"))->setChecked(true);
      window->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    });
    // The value is atomic because the worker writes it while the main thread polls it. Zero stands
    // for no answer yet, and the expected answer is 1.
    std::atomic<int> tip_result = 0;
    std::thread worker([&] {
      tip_result =
          static_cast<int>(ShowTip(*env.ctx, kTipCloseExplorer, "Close the file manager?"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(tip_result != 0, 15000);
    worker.join();
    QCOMPARE(tip_result.load(), 1);
    QCOMPARE(title, QStringLiteral("Notice"));
    QCOMPARE(text, QStringLiteral("Close the file manager?"));
    QVERIFY2(!TipEnabled(*env.ctx, kTipCloseExplorer), "the box's state reached the core");

    // The arrival choice: its radio items take the language file's texts and keep the stored
    // choice selected.
    QStringList items;
    bool stored_kept = false;
    OnNextModal<TfrmSelChoice>([&](TfrmSelChoice* window) {
      for (int i = 0; i < 3; ++i) {
        auto* item = window->findChild<QRadioButton*>(QStringLiteral("rgChoiceItem%1").arg(i));
        items << item->text();
      }
      // The stored action is read before anything is clicked.
      stored_kept = window->SelectedAction() == 2;
      window->findChild<QRadioButton*>(QStringLiteral("rgChoiceItem0"))->click();
      window->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    // The call is made on the window thread. The handler registered above runs once the choice
    // window goes modal.
    ArrivalChoice choice = env.ui.AskArrivalChoice(ArrivalAction::kOpenOnly);
    QCOMPARE(items, QStringList({"Remove the threats", "Open the drive safely",
                                 "Remove the threats and open the drive safely"}));
    QVERIFY(stored_kept);
    // Item 0 was picked and comes back as action 1, so each item's action is one more than its
    // index.
    QCOMPARE(static_cast<int>(choice.action), 1);
    form.EndRequest();
  }

  void SettingsWindowFromTheBannerSwitchesAutostart() {
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);
    QString title;
    OnNextModal<TfrmSetting>([&](TfrmSetting* window) {
      title = window->windowTitle();
      window->findChild<QCheckBox*>(QStringLiteral("CheckBox3"))->setChecked(true);
      // "Saved" is confirmed, then the window closes.
      OnNextModal<QMessageBox>([](QMessageBox* box) { box->accept(); });
      window->findChild<QPushButton*>(QStringLiteral("Button8"))->click();
    });
    Find<QPushButton>(form, "btnSetting")->click();
    QCOMPARE(title, QStringLiteral("Settings"));
    Machine& machine = env.test_machine.machine();
    QVERIFY(IsAutoStartEnabled(machine, env.program_folder + "tornavex"));
    // Switching autostart on also writes a desktop entry under the autostart folder in the test's
    // temp directory.
    QVERIFY(std::filesystem::is_regular_file(env.test_machine.temp() /
                                             "xdg/autostart/tornavex.desktop"));
    form.EndRequest();
  }

  void RepairPageIsPageTwoAndItsExitEndsTheProgram() {
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);
    QSignalSpy ended(&form, &TMainForm::ended);
    // isVisible is only true once every parent is shown, so the window itself must be shown first.
    form.show();
    Find<QPushButton>(form, "btnNavRepair")->click();
    QCOMPARE(form.current_page(), TMainForm::kRepairPage);
    auto* page = Find<::RepairPage>(form, "tsRepair");
    QVERIFY(page->isVisible());
    QVERIFY(Find<QListWidget>(form, "clbRepair")->count() > 0);  // filled from the definitions
    QCOMPARE(Find<QPushButton>(form, "btnRepair")->text(), QStringLiteral("Repair"));
    // The page's exit signal alone is enough to end the program.
    emit page->ExitRequested();
    QCOMPARE(ended.count(), 1);
  }

  void PluginReportsBecomePopups() {
    AppEnv env;
    WriteSetting(env.program_folder, kBlockPlugInstall, 1);
    TMainForm form(*env.ctx, env.ui);
    QSignalSpy shown(&form.notifier(), &TPopupNotifier::shown);
    ReceivedMessage message;
    message.status = ReceiveStatus::kAccepted;
    message.kind = static_cast<uint16_t>(ControlKind::kPluginReport);
    // The explicit length of 8 keeps the NUL and the bytes after it. The popup text shows only
    // abc, so the body is cut at the first NUL.
    message.body = std::string("abc\0junk", 8);
    form.HandlePluginReport(message);
    // The popup may appear during the call or a little later.
    QVERIFY(shown.count() == 1 || shown.wait(2000));
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("截获插件  abc"));
    QList<PopupWindow*> popups = form.notifier().Visible();
    QCOMPARE(popups.size(), 1);
    QCOMPARE(popups[0]->size(), QSize(190, 140));
    // A second one stacks above the first.
    form.notifier().ShowPopup("Tornavex", "second");
    // This gives the second popup time to appear and be placed before the positions are compared.
    QTest::qWait(400);
    popups = form.notifier().Visible();
    QCOMPARE(popups.size(), 2);
    QVERIFY(popups[1]->y() < popups[0]->y());
  }
};

// QTEST_MAIN supplies main and the application object. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
