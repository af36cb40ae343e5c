/*
 * Tests the tip dialog that offers "do not show again", both on its own and behind the core's
 * ShowTip. TipWindowUi keeps the scripted user but sends tip questions to the real dialog,
 * counting each one. AnswerTip queues a handler for the next modal dialog, so it must be called
 * before the code that opens that dialog. Results are compared as numbers: 1 for confirm, 2 for
 * cancel or close.
 */
#include "app/tip_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/window_driver.h"
#include "config/config_env.h"
#include "config/tips.h"

namespace {

using tvx::testing::ConfigEnv;
using tvx::testing::OnNextModal;

// The scripted user, except that tips are asked in the real window.
class TipWindowUi : public tvx::ScriptedUi {
 public:
  // Records the question the way the scripted user does, then blocks in the modal dialog until the
  // queued handler leaves it.
  tvx::TipAnswer AskTip(const std::string& tip_id, const std::string& text) override {
    ++windows_shown;
    shown.push_back({"tip", tip_id, text});
    return TfrmTipWithNoShowAgain::Ask(nullptr, QString::fromStdString(text));
  }
  int windows_shown = 0;
};

struct TipEnv {
  ConfigEnv config;
  TipWindowUi ui;
  // Declared after config and ui, so both already exist when the context is built from them.
  tvx::Context ctx{config.machine(), ui, config.program_folder};
};

// How the user leaves the window.
enum class Leave { kConfirm, kCancel, kClose };

// The box is set before leaving, so each case can show whether leaving without confirming still
// keeps the tick.
void AnswerTip(bool tick, Leave leave) {
  OnNextModal<TfrmTipWithNoShowAgain>([tick, leave](TfrmTipWithNoShowAgain* window) {
    window->findChild<QCheckBox*>(QStringLiteral("CBNotShowAgain"))->setChecked(tick);
    switch (leave) {
      case Leave::kConfirm:
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btn1")), Qt::LeftButton);
        break;
      case Leave::kCancel:
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btn2")), Qt::LeftButton);
        break;
      case Leave::kClose:
        // Leaves through the window frame, pressing neither button.
        window->close();
        break;
    }
  });
}

}  // namespace

class TipWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheTextAndAnswers() {
    TfrmTipWithNoShowAgain window;
    window.SetText(QStringLiteral("结束占用U盘的程序后才能解锁。\n是否继续？"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("Label1"))->text(),
             QStringLiteral("结束占用U盘的程序后才能解锁。\n是否继续？"));
    QVERIFY(!window.findChild<QCheckBox*>(QStringLiteral("CBNotShowAgain"))->isChecked());
    // The dialog keeps itself above other windows.
    QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
    tvx::testing::SaveScreenshot(&window, QStringLiteral("tip_window"));

    AnswerTip(true, Leave::kConfirm);
    tvx::TipAnswer confirmed = TfrmTipWithNoShowAgain::Ask(nullptr, QStringLiteral("?"));
    QCOMPARE(static_cast<int>(confirmed.result), 1);
    QVERIFY(confirmed.dont_show_again);
    // A ticked box counts only with confirm, so the cancelled answer reports it as unticked.
    AnswerTip(true, Leave::kCancel);
    tvx::TipAnswer cancelled = TfrmTipWithNoShowAgain::Ask(nullptr, QStringLiteral("?"));
    QCOMPARE(static_cast<int>(cancelled.result), 2);
    QVERIFY(!cancelled.dont_show_again);
  }

  // The choice travels through the core into UserSettings.ini and decides whether the window
  // appears the next time.
  void DoNotShowAgainIsRememberedPerTip() {
    // asked_again says whether the tip is still enabled after the answer.
    struct Case {
      const char* name;
      bool tick;
      Leave leave;
      int result;
      bool asked_again;
    } cases[] = {
        {"confirm", false, Leave::kConfirm, 1, true},
        {"confirm, do not show again", true, Leave::kConfirm, 1, false},
        {"cancel with the box ticked", true, Leave::kCancel, 2, true},
        {"closed with the box ticked", true, Leave::kClose, 2, true},
    };
    for (const Case& c : cases) {
      TipEnv env;
      AnswerTip(c.tick, c.leave);
      // ShowTip passes the dialog's answer through and stores the tick for this tip only.
      QCOMPARE(static_cast<int>(tvx::ShowTip(env.ctx, tvx::kTipUnlockFlash, "Unlock?")), c.result);
      QCOMPARE(env.ui.windows_shown, 1);
      QVERIFY2(tvx::TipEnabled(env.ctx, tvx::kTipUnlockFlash) == c.asked_again, c.name);
      // Another tip is not affected.
      QVERIFY2(tvx::TipEnabled(env.ctx, tvx::kTipCloseExplorer), c.name);
      // A disabled tip returns 1 without opening the dialog, as the window count staying at 1
      // shows.
      if (!c.asked_again) {
        QCOMPARE(static_cast<int>(tvx::ShowTip(env.ctx, tvx::kTipUnlockFlash, "Unlock?")), 1);
        QCOMPARE(env.ui.windows_shown, 1);
      }
    }
  }
};

QTEST_MAIN(TipWindowTest)
#include "tip_window_test.moc"
