/*
 * Tests the masked password box and the window that sets, changes or removes the program password.
 * The modal PasswordBoxDialog::Ask is driven from inside its own modal loop by handlers registered
 * beforehand with OnNextModal. TfrmPasswordNew is driven the way a user would: typing into Edit1
 * to Edit3 and clicking Button1. Each test or case builds a fresh ConfigEnv, so a password stored
 * in one case never reaches the next. Results are read from the messages recorded in env.ui.shown,
 * the window's visibility and the password store.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/password_box.h"
#include "app/tfrm_password_new.h"
#include "app/window_driver.h"
#include "config/config_env.h"
#include "config/language.h"
#include "config/password.h"

namespace {

using tvx::testing::ConfigEnv;
using tvx::testing::OnNextModal;

QLineEdit* Edit(QWidget* window, const char* name) {
  // This returns null for an unknown name. The callers only pass names the windows are known to
  // have.
  return window->findChild<QLineEdit*>(QString::fromLatin1(name));
}

void Fill(TfrmPasswordNew& window, const char* current, const char* new_password,
          const char* confirmation) {
  // Typing goes key by key, so the field's masking and length limit apply as they would for a
  // user. The text is added to whatever the field already holds.
  QTest::keyClicks(Edit(&window, "Edit1"), QString::fromUtf8(current));
  QTest::keyClicks(Edit(&window, "Edit2"), QString::fromUtf8(new_password));
  QTest::keyClicks(Edit(&window, "Edit3"), QString::fromUtf8(confirmation));
}

void Confirm(TfrmPasswordNew& window) {
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
}

}  // namespace

class PasswordWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void PasswordBoxIsMaskedAndAnswers() {
    PasswordBoxDialog box(QStringLiteral("Tornavex"), QStringLiteral("请输入访问密码："),
                          QStringLiteral("old"));
    QLineEdit* edit = Edit(&box, "edtPassword");
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QCOMPARE(edit->maxLength(), 255);
    // The initial text arrives selected, so typing replaces it.
    QCOMPARE(edit->selectedText(), QStringLiteral("old"));
    tvx::testing::SaveScreenshot(&box, QStringLiteral("password_box"));

    // Typing replaces the selected text; Enter confirms, Escape cancels.
    OnNextModal<PasswordBoxDialog>([](PasswordBoxDialog* window) {
      QLineEdit* field = Edit(window, "edtPassword");
      QTest::keyClicks(field, QStringLiteral("Secret"));
      QTest::keyClick(field, Qt::Key_Return);
    });
    std::optional<std::string> entered = PasswordBoxDialog::Ask(
        nullptr, QStringLiteral("T"), QStringLiteral("P"), QStringLiteral("x"));
    QVERIFY(entered.has_value());
    QCOMPARE(QString::fromStdString(*entered), QStringLiteral("Secret"));
    OnNextModal<PasswordBoxDialog>([](PasswordBoxDialog* window) {
      QTest::keyClicks(Edit(window, "edtPassword"), QStringLiteral("Secret"));
      // Escape goes to the window rather than the field, and it cancels even with text typed, so
      // Ask returns no value.
      QTest::keyClick(window, Qt::Key_Escape);
    });
    QVERIFY(!PasswordBoxDialog::Ask(nullptr, QStringLiteral("T"), QStringLiteral("P")));
  }

  void CurrentPasswordOnlyWhenOneIsSet() {
    ConfigEnv env;
    {
      TfrmPasswordNew window(env.ctx);
      // With no password stored, there is no current password to ask for, so its field and label
      // are disabled.
      QVERIFY(!Edit(&window, "Edit1")->isEnabled());
      QVERIFY(!window.findChild<QLabel*>(QStringLiteral("Label1"))->isEnabled());
      for (const char* name : {"Edit1", "Edit2", "Edit3"}) {
        QCOMPARE(Edit(&window, name)->echoMode(), QLineEdit::Password);
      }
    }
    tvx::WritePassword(env.machine(), "old");
    TfrmPasswordNew window(env.ctx);
    QVERIFY(Edit(&window, "Edit1")->isEnabled());
    tvx::testing::SaveScreenshot(&window, QStringLiteral("password_window"));
  }

  // The window's confirm button over the stored password: the message shown, whether the window
  // closed, and what opens the gate afterwards.
  void ConfirmSetsChangesOrRefuses() {
    // The cases show that comparison ignores case: the stored old is matched by OLD and Old, New1
    // is confirmed by NEW1, and a stored abc opens with ABC. An empty new password removes the
    // stored one.
    struct Case {
      const char* name;
      const char* stored;  // "" = no password
      const char* current;
      const char* new_password;
      const char* confirmation;
      int message;
      bool closes;
      const char* opens_after;  // "" = no password set afterwards
    } cases[] = {
        {"wrong current password", "old", "bad", "new", "new", 34, false, "old"},
        {"confirmation differs", "old", "OLD", "new", "newer", 33, false, "old"},
        {"empty new password removes it", "old", "old", "", "", 31, true, ""},
        {"changed; confirmation in other case", "old", "Old", "New1", "NEW1", 32, true, "new1"},
        {"first password", "", "", "abc", "abc", 32, true, "ABC"},
        {"no password, differing fields", "", "", "abc", "abd", 33, false, ""},
    };
    for (const Case& c : cases) {
      ConfigEnv env;
      tvx::LoadLanguageStrings(env.ctx);
      if (*c.stored) tvx::WritePassword(env.machine(), c.stored);
      TfrmPasswordNew window(env.ctx);
      window.show();
      Fill(window, c.current, c.new_password, c.confirmation);
      Confirm(window);
      // Each press shows exactly one message, numbered as in the case.
      QVERIFY2(env.ui.shown.size() == 1, c.name);
      QCOMPARE(env.ui.shown[0].text, tvx::GetLangString(env.ctx, c.message));
      QVERIFY2(window.isVisible() != c.closes, c.name);
      QVERIFY2(tvx::IsPasswordSet(env.machine()) == (*c.opens_after != '\0'), c.name);
      if (*c.opens_after) QVERIFY2(tvx::PasswordMatches(env.machine(), c.opens_after), c.name);
    }
  }

  // A machine store that refuses the password: the error box, nothing reported as done, and
  // the window stays for another try.
  void StoreThatCannotBeWrittenKeepsTheWindow() {
    ConfigEnv env;
    tvx::HostConfig config = env.machine().config();
    // The store path lies under a regular file, so the store cannot be created there.
    config.machine_store = env.test_machine.temp().WriteFile("not-a-folder", "") + "/machine.db";
    tvx::Machine machine(config);
    tvx::Context ctx(machine, env.ui, env.program_folder);
    tvx::LoadLanguageStrings(ctx);
    TfrmPasswordNew window(ctx);
    window.show();
    Fill(window, "", "new", "new");
    QString error_text;
    // The error comes as a critical QMessageBox, not through env.ui, so nothing reaches
    // env.ui.shown.
    OnNextModal<QMessageBox>([&error_text](QMessageBox* box) {
      error_text = box->text();
      QCOMPARE(box->icon(), QMessageBox::Critical);
      box->accept();
    });
    Confirm(window);
    QVERIFY2(error_text.startsWith(QStringLiteral("Failed to ")), qPrintable(error_text));
    QVERIFY(env.ui.shown.empty());
    QVERIFY(window.isVisible());
    QVERIFY(!tvx::IsPasswordSet(machine));
  }
};

QTEST_MAIN(PasswordWindowsTest)
#include "password_windows_test.moc"
