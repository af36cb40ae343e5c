/*
 * Drives the settings dialog (TfrmSetting) through real clicks, then checks what it shows and what
 * it stores. Each case builds a fresh SettingsEnv. Its ConfigEnv supplies the context, a message
 * table and a scripted user, and SettingsEnv::Window reads the stored choices and opens the dialog
 * while recording every autostart switch the dialog reports. The checks read the stored settings
 * back through ReadSetting and read the scripted user's record of shown messages, so the dialog's
 * state and the file's state are compared separately. The last case reads the summary view
 * directly, without opening a window.
 */
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/tfrm_setting.h"
#include "app/window_driver.h"
#include "config/config_env.h"
#include "config/password.h"
#include "config/settings.h"

namespace {

using tvx::testing::ConfigEnv;
using tvx::testing::OnNextModal;
using tvx::testing::ReadOnlyFolder;

// Finds the check box by object name anywhere under the window, and gives null when no child has
// that name.
QCheckBox* Box(QWidget* window, const char* name) {
  return window->findChild<QCheckBox*>(QString::fromLatin1(name));
}

// Radio buttons are named by action number, so 2 looks up rbAction2; the tests use numbers 1 to 3.
QRadioButton* Action(QWidget* window, int action) {
  return window->findChild<QRadioButton*>(QStringLiteral("rbAction%1").arg(action));
}

// On the box's mark: the widget may be wider than what reacts to a click.
void ClickBox(QWidget* window, const char* name) {
  QCheckBox* box = Box(window, name);
  // x = 6 lands on the indicator near the left edge and y is the vertical middle, so a box 20
  // pixels high is clicked at (6, 10).
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

void ClickButton(QWidget* window, const char* name) {
  QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// Clicking a label is expected to act on its control, as the cases using lblAction1 and
// lblHideIcon show.
void ClickLabel(QWidget* window, const char* name) {
  QTest::mouseClick(window->findChild<QLabel*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// Each instance owns its ConfigEnv, so separate cases do not share settings files or recorded
// messages.
struct SettingsEnv {
  SettingsEnv() {
    // Only these message numbers have texts, and the tests match on these exact strings, e.g. 19
    // for the tray-icon question and 29 for a wrong password.
    config.ctx.messages = {{7, "Tornavex"},
                           {12, "Saved."},
                           {19, "Hide the tray icon?"},
                           {28, "Password:"},
                           {29, "Wrong password."}};
  }
  // Reads the value stored now, not what the window shows, so it sees only what a save actually
  // wrote.
  int Setting(std::string_view key) { return tvx::ReadSetting(config.ctx, key); }
  // A settings window over the stored settings, recording the autostart switch.
  std::unique_ptr<TfrmSetting> Window(bool autostart = false) {
    // The dialog is built from the choices read at this moment, so files written before calling
    // Window are reflected; autostart is passed in as the current switch state rather than read
    // from storage.
    auto window =
        std::make_unique<TfrmSetting>(config.ctx, ReadSettingsChoices(config.ctx, autostart),
                                      [this](bool on) { autostart_set.push_back(on); });
    window->show();
    return window;
  }

  ConfigEnv config;
  // One entry per call of the switch callback, in call order; empty means the dialog never changed
  // autostart.
  std::vector<bool> autostart_set;
};

}  // namespace

class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheStoredSettings() {
    {
      // No UserSettings.ini: the defaults.
      SettingsEnv env;
      auto window = env.Window();
      // With no file, only CheckBox5 and action 3 start ticked, and CheckBox2 and CheckBox4 are
      // not shown at all.
      QVERIFY(Box(window.get(), "CheckBox5")->isChecked());
      QVERIFY(!Box(window.get(), "CheckBox8")->isChecked());
      QVERIFY(!Box(window.get(), "CheckBox1")->isChecked());
      QVERIFY(!Box(window.get(), "CheckBox3")->isChecked());
      QVERIFY(Action(window.get(), 3)->isChecked());
      QVERIFY(!Box(window.get(), "CheckBox2")->isVisible());
      QVERIFY(!Box(window.get(), "CheckBox4")->isVisible());
      tvx::testing::SaveScreenshot(window.get(), QStringLiteral("settings_window"));
    }
    // The first file gives UserChoice in hexadecimal and expects action 2; "two" falls back to
    // action 3 as with no file; 7 is out of range and leaves no action ticked.
    struct Case {
      const char* file;
      int checked_action;  // 0: none
    } cases[] = {
        {"[Settings]\r\nUserChoice=0x2\r\nNeedShowSelDiag=0\r\nEntireUSBDrive=5\r\n"
         "HideIcon=1\r\n",
         2},
        {"[Settings]\r\nUserChoice=two\r\n", 3},
        {"[Settings]\r\nUserChoice=7\r\n", 0},
    };
    for (const Case& c : cases) {
      SettingsEnv env;
      // Written before Window, so the dialog reads this file when it is built.
      env.config.test_machine.temp().WriteFile("prog/UserSettings.ini", c.file);
      // Autostart true ticks CheckBox3 whatever the file says, which the next check relies on.
      auto window = env.Window(true);
      QVERIFY(Box(window.get(), "CheckBox3")->isChecked());
      // The boxes are compared with what ReadSetting gives for the same file, so the test holds
      // however the reader maps a value such as EntireUSBDrive=5 (nonzero, so ticked).
      QCOMPARE(Box(window.get(), "CheckBox5")->isChecked(),
               env.Setting(tvx::kNeedShowSelDiag) != 0);
      QCOMPARE(Box(window.get(), "CheckBox1")->isChecked(), env.Setting(tvx::kEntireUSBDrive) != 0);
      QCOMPARE(Box(window.get(), "CheckBox8")->isChecked(), env.Setting(tvx::kHideIcon) != 0);
      // Exactly one radio button may be ticked, or none for case 0.
      for (int action = 1; action <= 3; ++action) {
        QCOMPARE(Action(window.get(), action)->isChecked(), action == c.checked_action);
      }
    }
  }

  // Ticking "hide the tray icon" (the box or its label) asks message 19; only Yes keeps it.
  void HidingTheTrayIconAsksFirst() {
    // All four pairs of answer and route, so the label and the box must behave alike.
    struct Case {
      tvx::MsgResult answer;
      bool through_label;
      bool ticked;
    } cases[] = {
        {tvx::MsgResult::kNo, false, false},
        {tvx::MsgResult::kYes, false, true},
        {tvx::MsgResult::kNo, true, false},
        {tvx::MsgResult::kYes, true, true},
    };
    for (const Case& c : cases) {
      SettingsEnv env;
      // One scripted answer is queued, and the scripted user gives it to the next question asked.
      env.config.ui.message_answers = {c.answer};
      auto window = env.Window();
      if (c.through_label) {
        ClickLabel(window.get(), "lblHideIcon");
      } else {
        ClickBox(window.get(), "CheckBox8");
      }
      QCOMPARE(Box(window.get(), "CheckBox8")->isChecked(), c.ticked);
      // Exactly one message was shown, whichever answer was given.
      QCOMPARE(env.config.ui.shown.size(), size_t{1});
      QCOMPARE(env.config.ui.shown[0].text, std::string("Hide the tray icon?"));
      // Clearing it again asks nothing.
      if (c.ticked) {
        ClickBox(window.get(), "CheckBox8");
        QVERIFY(!Box(window.get(), "CheckBox8")->isChecked());
        QCOMPARE(env.config.ui.shown.size(), size_t{1});
      }
    }
  }

  // Starting from the defaults, the clicks select action 1, turn autostart on, clear CheckBox5 and
  // tick CheckBox1; the options with no click must keep their defaults.
  void SaveStoresEveryOptionThenSaysSo() {
    SettingsEnv env;
    auto window = env.Window();
    ClickLabel(window.get(), "lblAction1");
    ClickLabel(window.get(), "lblAutoStart");
    ClickLabel(window.get(), "lblShowSelDiag");
    ClickBox(window.get(), "CheckBox1");
    QVERIFY(Action(window.get(), 1)->isChecked());
    // Button8 saves, and the dialog closes with Accepted.
    ClickButton(window.get(), "Button8");
    QCOMPARE(window->result(), int(QDialog::Accepted));
    QCOMPARE(env.Setting(tvx::kUserChoice), 1);
    QCOMPARE(env.Setting(tvx::kNeedShowSelDiag), 0);
    QCOMPARE(env.Setting(tvx::kEntireUSBDrive), 1);
    QCOMPARE(env.Setting(tvx::kHideIcon), 0);
    // The untouched options are still written: AutoScanUSB reads 1 and BlockPlugInstall reads 0
    // after the save.
    QCOMPARE(env.Setting(tvx::kAutoScanUSB), 1);
    QCOMPARE(env.Setting(tvx::kBlockPlugInstall), 0);
    // The callback ran once, with the new state true.
    QCOMPARE(env.autostart_set, std::vector<bool>{true});
    QCOMPARE(env.config.ui.Texts("message"), std::vector<std::string>{"Saved."});
  }

  void SaveNeedsThePassword() {
    SettingsEnv env;
    tvx::WritePassword(env.config.machine(), "secret");
    // One answer is used per save attempt. The stored password is "secret" and the accepted answer
    // is "SECRET", so the check ignores letter case.
    env.config.ui.password_answers = {std::string("wrong"), std::nullopt, std::string("SECRET")};
    auto window = env.Window();
    ClickLabel(window.get(), "lblEntireDrive");
    ClickButton(window.get(), "Button8");  // wrong password: warned, nothing stored
    ClickButton(window.get(), "Button8");  // cancelled: nothing at all
    // Neither failed attempt closes the dialog.
    QVERIFY(window->isVisible());
    QCOMPARE(env.Setting(tvx::kEntireUSBDrive), 0);
    QVERIFY(env.autostart_set.empty());
    // Only the wrong password shows a message; the cancel shows none.
    QCOMPARE(env.config.ui.Texts("message"), std::vector<std::string>{"Wrong password."});
    ClickButton(window.get(), "Button8");
    // The third save writes the change made before the two failed attempts.
    QCOMPARE(env.Setting(tvx::kEntireUSBDrive), 1);
    QCOMPARE(env.config.ui.Texts("message").back(), std::string("Saved."));
  }

  // A settings file that cannot be written: the error box, no "saved", the window stays.
  void RefusedWriteIsShownAndNothingReportedSaved() {
    SettingsEnv env;
    auto window = env.Window();
    // Both the program folder and the user copy are read-only for this scope, so the save has
    // nowhere to write.
    ReadOnlyFolder program(env.config.program_folder);
    ReadOnlyFolder user_copy(env.config.xdg);
    QString error_text;
    // The error is a real QMessageBox rather than a scripted message, so it is caught as the next
    // modal and accepted, which lets the click return.
    OnNextModal<QMessageBox>([&error_text](QMessageBox* box) {
      error_text = box->text();
      box->accept();
    });
    ClickButton(window.get(), "Button8");
    QVERIFY2(error_text.startsWith(QStringLiteral("Unable to write to ")), qPrintable(error_text));
    QVERIFY(window->isVisible());
    QVERIFY(env.config.ui.Texts("message").empty());
  }

  void ViewShowsVersionsAndTheTrayIcon() {
    SettingsEnv env;
    // With no definitions file, the view gives built-in versions, a visible tray icon and no plug
    // blocking.
    SettingsView defaults = ReadSettingsView(env.config.ctx);
    QCOMPARE(defaults.program_version, std::string("V3.1 Build1030"));
    QCOMPARE(defaults.database_version, std::string("20101102"));
    QVERIFY(defaults.tray_icon_visible);
    QVERIFY(!defaults.plug_blocking);

    // The prepared definitions name the versions.
    env.config.test_machine.temp().WriteFile(
        "drives/C/Temp/KERNEL.DLL", "[Version]\r\nProgram=V9 Build1\r\nDatabase=20990101\r\n");
    // Settings written straight to the program folder flip both flags, and the view reads them
    // again on each call.
    tvx::WriteSetting(env.config.program_folder, tvx::kHideIcon, 1);
    tvx::WriteSetting(env.config.program_folder, tvx::kBlockPlugInstall, 1);
    SettingsView stored = ReadSettingsView(env.config.ctx);
    // The versions come from the [Version] section of the file written as
    // drives/C/Temp/KERNEL.DLL.
    QCOMPARE(stored.program_version, std::string("V9 Build1"));
    QCOMPARE(stored.database_version, std::string("20990101"));
    QVERIFY(!stored.tray_icon_visible);
    QVERIFY(stored.plug_blocking);
  }
};

// QTEST_MAIN creates the application object and runs each private slot of SettingsWindowTest.
QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
