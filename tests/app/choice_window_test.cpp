#include "app/choice_window.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/window_driver.h"
#include "config/config_env.h"
#include "config/settings.h"
#include "guard/arrival.h"

namespace {

using tvx::testing::ConfigEnv;
using tvx::testing::OnNextModal;

QRadioButton* Item(QWidget* window, int index) {
  return window->findChild<QRadioButton*>(QStringLiteral("rgChoiceItem%1").arg(index));
}

// Selects `action` (1 to 3), sets the box, and leaves with OK or Cancel.
void AnswerChoice(int action, bool dont_ask_again, bool ok) {
  OnNextModal<TfrmSelChoice>([=](TfrmSelChoice* window) {
    QRadioButton* item = Item(window, action - 1);
    // On the button's mark: the widget may be wider than what reacts to a click.
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(6, item->height() / 2));
    window->findChild<QCheckBox*>(QStringLiteral("chk1"))->setChecked(dont_ask_again);
    const QString button = ok ? QStringLiteral("btnOK") : QStringLiteral("btnCancel");
    QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
  });
}

// The scripted user, except that the arrival choice is asked in the real window.
class ChoiceWindowUi : public tvx::ScriptedUi {
 public:
  tvx::ArrivalChoice AskArrivalChoice(tvx::ArrivalAction preselected) override {
    ++windows_shown;
    return TfrmSelChoice::Ask(nullptr, static_cast<int>(preselected));
  }
  int windows_shown = 0;
};

}  // namespace

class ChoiceWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void PreselectsTheStoredAction() {
    struct Case {
      int preselected;
      int checked_index;
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {0, 2}, {7, 2}};
    for (const Case& c : cases) {
      TfrmSelChoice window(c.preselected);
      for (int index = 0; index < 3; ++index) {
        QCOMPARE(Item(&window, index)->isChecked(), index == c.checked_index);
      }
      QVERIFY(!window.findChild<QCheckBox*>(QStringLiteral("chk1"))->isChecked());
      if (c.preselected == 3)
        tvx::testing::SaveScreenshot(&window, QStringLiteral("choice_window"));
    }
  }

  void AnswersTheChosenActionOrCancel() {
    struct Case {
      int action;
      bool dont_ask_again;
      bool ok;
      int answer;
      bool answer_dont_ask;
    } cases[] = {{1, false, true, 1, false}, {2, true, true, 2, true}, {3, true, false, 4, false}};
    for (const Case& c : cases) {
      AnswerChoice(c.action, c.dont_ask_again, c.ok);
      tvx::ArrivalChoice choice = TfrmSelChoice::Ask(nullptr, 3);
      QCOMPARE(static_cast<int>(choice.action), c.answer);
      QCOMPARE(choice.dont_ask_again, c.answer_dont_ask);
    }
    OnNextModal<TfrmSelChoice>([](TfrmSelChoice* window) { window->close(); });
    QCOMPARE(static_cast<int>(TfrmSelChoice::Ask(nullptr, 1).action), 4);
  }

  // Through the core: "do not ask again" and the choice are stored, and the next arrival uses
  // the choice without the window.
  void DoNotAskAgainIsStoredThroughTheCore() {
    ConfigEnv config;
    ChoiceWindowUi ui;
    tvx::Context ctx(config.machine(), ui, config.program_folder);
    AnswerChoice(2, true, true);
    QCOMPARE(static_cast<int>(tvx::AskArrivalAction(ctx)), 2);
    QCOMPARE(tvx::ReadSetting(ctx, tvx::kNeedShowSelDiag), 0);
    QCOMPARE(tvx::ReadSetting(ctx, tvx::kUserChoice), 2);
    QCOMPARE(static_cast<int>(tvx::AskArrivalAction(ctx)), 2);
    QCOMPARE(ui.windows_shown, 1);
  }
};

QTEST_MAIN(ChoiceWindowTest)
#include "choice_window_test.moc"
