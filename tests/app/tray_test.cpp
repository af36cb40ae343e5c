// The main window on a desktop with a notification area: an X server of the test's own (Xvfb)
// with a notification-area host (trayer) in it. Skipped where either program is missing.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <csignal>
#include <filesystem>

#include "app/app_env.h"
#include "app/main_form.h"
#include "app/tfrm_setting.h"
#include "app/window_driver.h"
#include "config/language.h"
#include "config/program_registry.h"
#include "config/settings.h"
#include "platform/registry.h"

// The process environment, passed on so that the helper programs see the same variables.
extern char** environ;

using namespace tvx;
using namespace tvx::testing;

namespace {

// Starts a program found on PATH without waiting for it, and returns -1 when it cannot be started.
// The strings are taken by value, so their buffers stay writable and alive until posix_spawnp
// returns.
pid_t Spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Checks only three fixed folders, not PATH, for an executable file of that name.
bool Found(const char* program) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The message text for a number in the current language, as the form itself would show it.
QString Msg(const Context& ctx, int number) {
  return QString::fromStdString(GetLangString(ctx, number));
}

}  // namespace

class TrayTest : public QObject {
  Q_OBJECT
 private slots:
  // The tray can appear a little after the X server and trayer start, so availability is polled
  // every 100 ms for up to 10 s before the whole test is skipped.
  void initTestCase() {
    if (!ProgramDataBuilt()) QSKIP("the build's data files are not there");
    QElapsedTimer clock;
    clock.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable() && clock.elapsed() < 10000) QTest::qWait(100);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("no notification area (Xvfb, trayer)");
  }

  void CloseAndMinimiseGoToTheTrayAndItBringsTheWindowBack() {
    AppEnv env;
    // Each case builds its own environment and form, and ends the form with EndRequest.
    TMainForm form(*env.ctx, env.ui);
    QVERIFY(form.tray_usable());
    QVERIFY(form.tray()->isVisible());
    QCOMPARE(form.tray()->toolTip(),
             QStringLiteral("Real-time protection against USB drive threats is on"));
    QSignalSpy balloons(&form, &TMainForm::balloonShown);
    QSignalSpy ended(&form, &TMainForm::ended);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Closing hides the window to the tray instead of ending: no ended signal, and one balloon
    // made of messages 7 and 56.
    form.close();
    QVERIFY(!form.isVisible());
    QCOMPARE(ended.count(), 0);
    QCOMPARE(balloons.count(), 1);
    QCOMPARE(balloons.at(0).at(0).toString(), Msg(*env.ctx, 7));
    QCOMPARE(balloons.at(0).at(1).toString(), Msg(*env.ctx, 56));

    // Emitting activated plays the user's double-click on the icon.
    emit form.tray()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(form.isVisible());
    form.showMinimized();
    // Minimising hides the window asynchronously, so QTRY_VERIFY waits for it; this shows a second
    // balloon.
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(balloons.count(), 2);

    // The published handle is the X window's id.
    auto handle = env.test_machine.machine().registry().GetValue(RegRoot::kCurrentUser, kProgramKey,
                                                                 "Handle");
    QVERIFY(handle && handle->AsDword().value_or(0) != 0);
    // EndRequest is what actually ends the form, emitting ended once.
    form.EndRequest();
    QCOMPARE(ended.count(), 1);
  }

  void HideStartsInTheTrayWithTheBalloon() {
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);
    QSignalSpy balloons(&form, &TMainForm::balloonShown);
    // Starts with no window shown and one balloon; the short wait lets queued events run before
    // the check.
    form.StartHidden();
    QTest::qWait(100);
    QVERIFY(!form.isVisible());
    QCOMPARE(balloons.count(), 1);
    form.EndRequest();
  }

  void HidingTheIconInTheSettingsTakesItOutOfTheTray() {
    AppEnv env;
    TMainForm form(*env.ctx, env.ui);
    QVERIFY(form.tray()->isVisible());
    // The handlers nest in the order the modals appear: the settings dialog, the hide question
    // inside it, then the saved message. Each handler queues the next one before that modal opens.
    OnNextModal<TfrmSetting>([](TfrmSetting* window) {
      // The question about hiding the icon is answered Yes, then "saved" is confirmed.
      OnNextModal<QMessageBox>([](QMessageBox* box) {
        box->done(QMessageBox::Yes);
        OnNextModal<QMessageBox>([](QMessageBox* saved) { saved->accept(); });
      });
      window->findChild<QCheckBox*>(QStringLiteral("CheckBox8"))->click();
      window->findChild<QPushButton*>(QStringLiteral("Button8"))->click();
    });
    // Blocks until the settings dialog ends, after which the stored setting and the icon are
    // checked.
    form.ShowSettingsWindow();
    QCOMPARE(ReadSetting(env.program_folder, kHideIcon), 1);
    QVERIFY(!form.tray()->isVisible());
    form.EndRequest();
  }

  void SafeOpenListsReadyFixedThenRemovableDrives() {
    struct Case {
      std::vector<TestDrive> drives;
      QStringList items;
    };
    // Drives are listed fixed first, then removable, each as letter, colon and backslash. The
    // removable E passed false in the first case is left out, and in the second case fixed E comes
    // before removable D.
    const Case cases[] = {
        {{{'C', DRIVE_FIXED}, {'E', DRIVE_REMOVABLE, false}}, {"C:\\"}},
        {{{'C', DRIVE_FIXED}, {'D', DRIVE_REMOVABLE}, {'E', DRIVE_FIXED}},
         {"C:\\", "E:\\", "D:\\"}},
    };
    for (const Case& c : cases) {
      AppEnv env(c.drives);
      TMainForm form(*env.ctx, env.ui);
      QMenu* safe_open = form.tray_menu()->findChild<QMenu*>("miSafeOpenMenu");
      QVERIFY(safe_open);
      // The menu fills itself when it is about to show, so emitting the signal builds the list
      // without opening the menu.
      emit safe_open->aboutToShow();
      QStringList items;
      for (QAction* action : safe_open->actions()) items << action->text();
      QCOMPARE(items, c.items);
      form.EndRequest();
    }
  }
};

int main(int argc, char** argv) {
  std::vector<pid_t> helpers;
  // A private X server is started only when no display is set and both programs exist; otherwise
  // the test runs on the present display or skips in initTestCase.
  if (!getenv("DISPLAY") && Found("Xvfb") && Found("trayer")) {
    // Deriving the display number from the process id keeps parallel runs apart, e.g. pid 1234
    // gives :124 (90 + 1234 % 400 = 90 + 34).
    std::string display = ":" + std::to_string(90 + getpid() % 400);
    helpers.push_back(Spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}));
    std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    // Waits up to 5 s (100 × 50 ms) for the X server's socket before any client connects.
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) usleep(50000);
    setenv("DISPLAY", display.c_str(), 1);
    helpers.push_back(Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                             "pixel", "--width", "120", "--height", "24"}));
  }
  // The xcb platform is forced whenever a display exists, so the tray goes through X.
  if (getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  int status = 0;
  {
    // The application is destroyed at the end of this scope, before the helpers are killed.
    QApplication app(argc, argv);
    TrayTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  // Helpers end in reverse order, trayer before Xvfb, and each one is reaped; a failed spawn left
  // -1 and is skipped.
  for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) {
    if (*it > 0) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
  }
  return status;
}

#include "tray_test.moc"
