// Drives that arrive while the program runs: the watcher wakes the window's event loop, the
// drive is scanned in its own window, and the pop-up or the choice window follows; plug-in
// reports that reach the program's socket.
#include "app/arrival_handler.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_env.h"
#include "app/choice_window.h"
#include "app/control_server.h"
#include "app/history_window.h"
#include "app/main_form.h"
#include "app/popup_notifier.h"
#include "app/scan_process_window.h"
#include "config/settings.h"
#include "data/definition_files.h"
#include "data/history_store.h"
#include "detect/verdict_pool.h"
#include "guard/plugin_report.h"
#include "platform/control_socket.h"
#include "scan/run_recorder.h"
#include "support/scan_fixtures.h"

using namespace tvx;
using namespace tvx::testing;

namespace fs = std::filesystem;

namespace {

// E: and F: are empty slots until a test plugs a drive in.
std::vector<TestDrive> Slots() {
  return {{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE, false}, {'F', DRIVE_REMOVABLE, false}};
}

QString Msg(const Context& ctx, int number) {
  return QString::fromStdString(GetLangString(ctx, number));
}

// The sample worms' marker texts are put together at run time: a program holding them whole
// would itself be taken for the worm by any scan of the running programs.
std::string SampleText(const char* head, const char* tail) {
  volatile const char* keep = tail;  // the compiler may not join the two halves
  return std::string(head) + const_cast<const char*>(keep);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A drive's contents are made beside its slot and moved in at once, as a mount shows a whole
// filesystem; `extra` harmless scripts in a sub-folder make its scan take a while.
class Drives {
 public:
  explicit Drives(AppEnv& env) : env_(env) {}

  std::string Stage(char letter) const {
    return env_.test_machine.temp().path() + "/stage-" + letter;
  }
  void Write(char letter, const std::string& relative, const std::string& content) const {
    fs::path path = fs::path(Stage(letter)) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void Clean(char letter) const {
    fs::create_directories(Stage(letter));
    Write(letter, "notes.txt", "shopping list\n");
  }
  // A worm's Autorun.inf with the script it starts, and the EICAR file.
  void Infected(char letter, int extra = 0) const {
    Write(letter, "autorun.inf",
          SampleText("[AutoRun]\r\n; TVX-SAMPLE-", "AUTORUN\r\nopen=wscript.exe sample.vbs\r\n"));
    Write(letter, "sample.vbs", SampleText("' TVX-SAMPLE-", "VBSWORM\r\nWScript.Quit\r\n"));
    Write(letter, "eicar.com", Eicar());
    Write(letter, "Thesis.docx", "Chapter one\n");
    for (int i = 0; i < extra; ++i) {
      Write(letter, "many/f" + std::to_string(i) + ".vbs", "' harmless " + std::to_string(i));
    }
  }
  void PlugIn(char letter) const {
    fs::rename(Stage(letter), env_.test_machine.drive_root(letter));
  }
  void PullOut(char letter) const { fs::remove_all(env_.test_machine.drive_root(letter)); }
  bool Has(char letter, const std::string& name) const {
    return fs::exists(fs::path(env_.test_machine.drive_root(letter)) / name);
  }

 private:
  AppEnv& env_;
};

// `xdg-open` replaced by a script that notes what it was asked to open.
class OpenRecorder {
 public:
  explicit OpenRecorder(AppEnv& env)
      : bin_(env.test_machine.temp().MakeDir("bin")), log_(bin_ + "/opened.log") {
    std::ofstream(bin_ + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_ << "'\n";
    fs::permissions(bin_ + "/xdg-open", fs::perms::owner_all);
    old_path_ = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin_) + ":" + old_path_);
    qputenv("DISPLAY", ":99");
  }
  ~OpenRecorder() {
    qputenv("PATH", old_path_);
    qunsetenv("DISPLAY");
  }
  std::string opened() const { return ReadAll(log_); }

 private:
  std::string bin_;
  std::string log_;
  QByteArray old_path_;
};

// The outcome of the `count`th arrival handled, waiting for it; an empty one when it never came.
ArrivalOutcome WaitFinished(QSignalSpy& finished, int count = 1) {
  if (!QTest::qWaitFor([&] { return finished.count() >= count; }, 60000)) return {};
  return finished.at(count - 1).at(0).value<ArrivalOutcome>();
}

// Answers the choice windows as they come, in order, for as long as it lives (a drive's scan may
// take a while on a busy machine): each answer selects its action (1 to 3), ticks "do not ask
// again" as told and confirms, or cancels (4). Records the action each window had selected.
class ChoiceAnswerer : public QObject {
 public:
  struct Answer {
    int action;
    bool dont_ask_again;
  };
  explicit ChoiceAnswerer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &ChoiceAnswerer::Poll);
    timer_.start();
  }
  std::vector<int> preselected;

 private:
  void Poll() {
    auto* window = qobject_cast<TfrmSelChoice*>(QApplication::activeModalWidget());
    if (!window || !window->isVisible() || answers_.empty()) return;
    const Answer answer = answers_.front();
    answers_.erase(answers_.begin());
    preselected.push_back(window->SelectedAction());
    if (answer.action == 4) {
      window->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
      return;
    }
    window->findChild<QRadioButton*>(QStringLiteral("rgChoiceItem%1").arg(answer.action - 1))
        ->click();
    window->findChild<QCheckBox*>(QStringLiteral("chk1"))->setChecked(answer.dont_ask_again);
    window->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
  }

  std::vector<Answer> answers_;
  QTimer timer_;
};

}  // namespace

class ArrivalHandlerTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (!ProgramDataBuilt()) QSKIP("the build's data files are not there");
  }

  void ACleanDriveGetsOnlyThePopupWhoseClickOpensIt() {
    AppEnv env(Slots());
    OpenRecorder opens(env);
    Drives drives(env);
    TMainForm form(*env.ctx, env.ui);
    ArrivalHandler& handler = form.arrival_handler();
    QSignalSpy started(&handler, &ArrivalHandler::arrivalStarted);
    QSignalSpy finished(&handler, &ArrivalHandler::arrivalFinished);
    QSignalSpy windows(&handler, &ArrivalHandler::scanWindowShown);
    QSignalSpy popups(&form.notifier(), &TPopupNotifier::shown);
    DialogAnswerer answerer;  // records any window that should not have opened

    drives.Clean('E');
    drives.PlugIn('E');
    ArrivalOutcome outcome = WaitFinished(finished);
    QCOMPARE(outcome.result, ArrivalResult::kClean);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).value<QChar>(), QChar('E'));
    QCOMPARE(windows.count(), 1);  // the scan window, in the user's language
    QTRY_COMPARE(popups.count(), 1);
    const QString text = Msg(*env.ctx, 53) + "E" + Msg(*env.ctx, 54);
    QCOMPARE(popups.at(0).at(0).toString(), text);
    QVERIFY2(answerer.shown.empty(), "no choice window for a clean drive");
    QTRY_VERIFY(handler.ScanWindows().isEmpty());
    QTRY_VERIFY2(form.findChildren<TfrmScanProcess*>().isEmpty(), "the closed window is gone");
    QCOMPARE(handler.running(), 0);
    QVERIFY(drives.Has('E', "notes.txt"));

    // The pop-up's click opens the drive its text names; a text without a drive opens nothing.
    QList<PopupWindow*> shown = form.notifier().Visible();
    QCOMPARE(shown.size(), 1);
    QTest::mouseClick(shown[0], Qt::LeftButton);
    emit form.notifier().clicked(QStringLiteral("截获插件  abc"));
    QTRY_COMPARE(opens.opened(), env.test_machine.drive_root('E') + "\n");

    // Pulling the drive out and a drive that was there before the program are no arrivals.
    drives.PullOut('E');
    QTest::qWait(300);
    QCOMPARE(started.count(), 1);
    form.EndRequest();
  }

  void AnInfectedDriveIsHandledAsTheChoiceWindowSays() {
    struct Case {
      int choice;
      bool dont_ask_again;
      bool cleaned;
      bool opened;
    };
    const Case cases[] = {
        {1, false, true, false},
        {2, true, false, true},
        {3, false, true, true},
    };
    for (const Case& c : cases) {
      AppEnv env(Slots());
      OpenRecorder opens(env);
      Drives drives(env);
      WriteSetting(env.program_folder, kUserChoice, 2);
      TMainForm form(*env.ctx, env.ui);
      ArrivalHandler& handler = form.arrival_handler();
      QSignalSpy finished(&handler, &ArrivalHandler::arrivalFinished);
      QSignalSpy refreshed(&handler, &ArrivalHandler::settingsChanged);
      QSignalSpy popups(&form.notifier(), &TPopupNotifier::shown);
      ChoiceAnswerer answerer({{c.choice, c.dont_ask_again}});

      drives.Infected('E');
      drives.PlugIn('E');
      ArrivalOutcome outcome = WaitFinished(finished);
      QCOMPARE(answerer.preselected, std::vector<int>{2});  // the stored choice
      QCOMPARE(outcome.result, ArrivalResult::kActed);
      QCOMPARE(static_cast<int>(*outcome.action), c.choice);
      for (const char* name : {"autorun.inf", "sample.vbs", "eicar.com"}) {
        QVERIFY2(drives.Has('E', name) != c.cleaned, name);
      }
      QVERIFY2(drives.Has('E', "Thesis.docx"), "the owner's file stays");
      // What was chosen is stored and the window's views are refreshed.
      QCOMPARE(ReadSetting(env.program_folder, kUserChoice), c.choice);
      QCOMPARE(ReadSetting(env.program_folder, kNeedShowSelDiag), c.dont_ask_again ? 0 : 1);
      QTRY_COMPARE(refreshed.count(), 1);
      if (c.cleaned) {
        QTRY_COMPARE(popups.count(), 1);
        const QString text = popups.at(0).at(0).toString();
        QVERIFY2(text.startsWith(Msg(*env.ctx, 76)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("E:\\eicar.com\r")));
      }
      if (c.opened) {
        QTRY_COMPARE(opens.opened(), env.test_machine.drive_root('E') + "\n");
      } else {
        QTest::qWait(200);
        QCOMPARE(opens.opened(), std::string());
        QCOMPARE(popups.count(), 1);
      }
      QTRY_VERIFY(handler.ScanWindows().isEmpty());
      form.EndRequest();
    }
  }

  // Two drives at once: each has its own scan window on screen, and the cancel button of one
  // stops only its own scan. What that scan found still leads to the choice window.
  // Without the whole signature set no drive is judged: the error box says so, the drive stays.
  void AnArrivalWithoutTheWholeSignatureSetIsAnErrorNotAVerdict() {
    AppEnv env(Slots());
    Drives drives(env);
    TMainForm form(*env.ctx, env.ui);
    ArrivalHandler& handler = form.arrival_handler();
    QSignalSpy finished(&handler, &ArrivalHandler::arrivalFinished);
    QSignalSpy failed(&handler, &ArrivalHandler::failed);
    DialogAnswerer answerer;
    const std::string set_list =
        NativeDataFolder(env.test_machine.machine()) + std::string(kSignatureSetList);
    QVERIFY2(fs::remove(set_list), set_list.c_str());

    drives.Infected('E');
    drives.PlugIn('E');
    WaitFinished(finished);
    QCOMPARE(failed.count(), 1);
    QVERIFY(drives.Has('E', "autorun.inf"));
    QVERIFY(drives.Has('E', "eicar.com"));
    form.EndRequest();
  }

  void CancelStopsOnlyItsOwnDrivesScan() {
    AppEnv env(Slots());
    OpenRecorder opens(env);
    Drives drives(env);
    WriteSetting(env.program_folder, kEntireUSBDrive, 1);
    // Every file to the engine on one worker, and F: the longer drive: E is still scanning when
    // it is stopped, and F when E's choice comes (scans of a few thousand files are quick now).
    WriteIniInt(env.program_folder, kScanSection, kScanVerdictCache, kUserSettingsFile, 0);
    WriteIniInt(env.program_folder, kScanSection, kScanWorkers, kUserSettingsFile, 1);
    TMainForm form(*env.ctx, env.ui);
    ArrivalHandler& handler = form.arrival_handler();
    QSignalSpy finished(&handler, &ArrivalHandler::arrivalFinished);
    drives.Infected('E', 3000);
    drives.Infected('F', 9000);
    ChoiceAnswerer answerer({{4, false}, {1, false}});

    drives.PlugIn('E');
    drives.PlugIn('F');
    QTRY_COMPARE_WITH_TIMEOUT(handler.ScanWindows().size(), 2, 20000);
    TfrmScanProcess* e_window = nullptr;
    TfrmScanProcess* f_window = nullptr;
    for (TfrmScanProcess* window : handler.ScanWindows()) {
      (window->DriveLetter() == QChar('E') ? e_window : f_window) = window;
      QVERIFY(window->findChild<QProgressBar*>(QStringLiteral("pbscan")));
    }
    QVERIFY(e_window && f_window);
    // "Open safely" opens the drive at once; its scan goes on.
    f_window->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    QTRY_COMPARE(opens.opened(), env.test_machine.drive_root('F') + "\n");
    QVERIFY(f_window->isVisible());
    QCOMPARE(e_window->windowTitle(), QStringLiteral("Scanning USB drive"));
    QTRY_VERIFY(!e_window->findChild<QLabel*>(QStringLiteral("Label3"))->text().isEmpty());
    e_window->findChild<QPushButton*>(QStringLiteral("Button2"))->click();

    // E: ends first (stopped), the choice window is cancelled: nothing is removed.
    ArrivalOutcome e = WaitFinished(finished);
    QCOMPARE(e.letter, 'E');
    QVERIFY(e.scan_stopped);
    QCOMPARE(e.result, ArrivalResult::kActed);
    QCOMPARE(*e.action, ArrivalAction::kCancel);
    QVERIFY(drives.Has('E', "autorun.inf"));

    ArrivalOutcome f = WaitFinished(finished, 2);
    QCOMPARE(f.letter, 'F');
    QVERIFY2(!f.scan_stopped, "the other drive's scan went on to its end");
    QVERIFY(!drives.Has('F', "eicar.com"));
    QTRY_VERIFY(handler.ScanWindows().isEmpty());
    QCOMPARE(handler.running(), 0);
    form.EndRequest();
  }

  // Three drives plugged in together: each is scanned and recorded, and one summary pop-up
  // stands for their three; its click opens the history.
  void DrivesArrivingTogetherGetOneSummaryPopup() {
    AppEnv env({{'C', DRIVE_FIXED},
                {'E', DRIVE_REMOVABLE, false},
                {'F', DRIVE_REMOVABLE, false},
                {'G', DRIVE_REMOVABLE, false}});
    Drives drives(env);
    TMainForm form(*env.ctx, env.ui);
    ArrivalHandler& handler = form.arrival_handler();
    QSignalSpy finished(&handler, &ArrivalHandler::arrivalFinished);
    QSignalSpy popups(&form.notifier(), &TPopupNotifier::shown);
    DialogAnswerer answerer;
    for (char letter : {'E', 'F', 'G'}) drives.Clean(letter);
    for (char letter : {'E', 'F', 'G'}) drives.PlugIn(letter);
    QVERIFY(WaitFinished(finished, 3).letter != 0);
    QTRY_COMPARE(popups.count(), 1);
    QTest::qWait(300);
    QCOMPARE(popups.count(), 1);
    QCOMPARE(popups.at(0).at(0).toString(),
             QStringLiteral("3 drives checked: 3 clean, 0 cleaned, 0 to look at — Details"));
    std::unique_ptr<HistoryStore> history = OpenHistoryStore(*env.ctx);
    QCOMPARE(history->ListRuns({}).size(), size_t{3});

    emit form.notifier().clicked(popups.at(0).at(0).toString());
    QTRY_VERIFY(form.findChild<HistoryWindow*>() != nullptr);
    auto* list =
        form.findChild<HistoryWindow*>()->findChild<QTreeWidget*>(QStringLiteral("lvRuns"));
    QCOMPARE(list->topLevelItemCount(), 3);
    form.EndRequest();
  }

  // The program ends while a drive is being scanned and its choice window would come: nothing
  // hangs, nothing is asked after the end.
  void TheEndStopsArrivalsStillRunning() {
    AppEnv env(Slots());
    Drives drives(env);
    WriteSetting(env.program_folder, kEntireUSBDrive, 1);
    drives.Infected('E', 1500);
    auto form = std::make_unique<TMainForm>(*env.ctx, env.ui);
    QSignalSpy windows(&form->arrival_handler(), &ArrivalHandler::scanWindowShown);
    drives.PlugIn('E');
    QTRY_COMPARE_WITH_TIMEOUT(windows.count(), 1, 20000);
    form->EndRequest();
    form.reset();
    QVERIFY(drives.Has('E', "eicar.com"));
  }

  void PluginReportsShowWhileBlockingIsOn() {
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);
    ControlServer server(ControlSocketPath(env.test_machine.machine()));
    connect(&server, &ControlServer::pluginReport, &form, &TMainForm::HandlePluginReport);
    QSignalSpy popups(&form.notifier(), &TPopupNotifier::shown);

    SendPluginReport(env.test_machine.machine(), "abc");
    QTest::qWait(300);
    QCOMPARE(popups.count(), 0);  // BlockPlugInstall is off by default

    WriteSetting(env.program_folder, kBlockPlugInstall, 1);
    SendPluginReport(env.test_machine.machine(), "abc");
    QTRY_COMPARE(popups.count(), 1);
    QCOMPARE(popups.at(0).at(0).toString(), QStringLiteral("截获插件  abc"));
    form.EndRequest();
  }
};

QTEST_MAIN(ArrivalHandlerTest)
#include "arrival_handler_test.moc"
