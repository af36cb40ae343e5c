#include "app/screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>

#include "app/arrival_handler.h"
#include "app/choice_window.h"
#include "app/history_window.h"
#include "app/main_form.h"
#include "app/manual_select.h"
#include "app/multilanguage.h"
#include "app/popup_notifier.h"
#include "app/quarantine_window.h"
#include "app/scan_process_window.h"
#include "app/scan_runner.h"
#include "app/tfrm_password_new.h"
#include "app/usb_tools_page.h"
#include "base/context.h"
#include "config/language.h"
#include "platform/ini.h"
#include "scan/hidden_recovery.h"

namespace tvx {

namespace {

class Photographer : public QObject {
 public:
  Photographer(TMainForm& form, QString what, QString file)
      : QObject(&form), form_(form), what_(std::move(what)), file_(std::move(file)) {
    auto* dialogs = new QTimer(this);
    connect(dialogs, &QTimer::timeout, this, &Photographer::TakeDialog);
    dialogs->start(400);
    if (what_ == QStringLiteral("arrival")) WatchArrival();
  }

  void Start() {
    form_.ShowMainWindow();
    if (what_.startsWith(QStringLiteral("page"))) {
      form_.SelectPage(what_.mid(4).toInt());
      QTimer::singleShot(700, this, [this] { Save(form_.grab()); });
    } else if (what_ == QStringLiteral("traymenu")) {
      form_.RebuildSafeOpenMenu();
      QMenu* menu = form_.tray_menu();
      menu->popup(form_.geometry().center());
      QTimer::singleShot(700, this, [this, menu] {
        Save(menu->grab());
        menu->hide();
      });
    } else if (what_ == QStringLiteral("popup")) {
      ShootPopup(QStringLiteral("截获插件  demo"));
    } else if (what_ == QStringLiteral("scan")) {
      connect(&form_.scan_runner(), &ScanRunner::finished, this,
              [this] { QTimer::singleShot(500, this, [this] { Save(form_.grab()); }); });
      if (auto* button = form_.findChild<QPushButton*>(QStringLiteral("btnScan"))) button->click();
    } else if (what_ == QStringLiteral("report")) {
      // The report page after automatic detection on the sample drive.
      form_.SelectPage(TMainForm::kReportPage);
      if (auto* detect = form_.findChild<QPushButton*>(QStringLiteral("Button16"))) detect->click();
      QTimer::singleShot(700, this, [this] { Save(form_.grab()); });
    } else if (what_ == QStringLiteral("arrival")) {
      // The drive is plugged in from outside; the main window stays in the tray meanwhile.
      form_.hide();
    } else if (what_ == QStringLiteral("history")) {
      // The history after the scan of the sample drive, its report beside the list.
      ShootWindow(HistoryWindow::Open(form_.context(), &form_));
    } else if (what_ == QStringLiteral("summary")) {
      // The one pop-up of three drives plugged in together, in the language's words.
      std::optional<std::string> text =
          IniLookup(LanguageFileInForce(form_.context()), "MainForm", "ArrivalSummary");
      ShootPopup(QString::fromStdString(text.value_or("%1 %2 %3 %4")).arg(3).arg(1).arg(1).arg(1));
    } else if (what_ == QStringLiteral("quarantine")) {
      ShootWindow(TfrmQuarantine::Open(form_.context(), &form_));
    } else {
      // A window: it is photographed and closed while it waits for its answer.
      OpenWindow();
      Finish();
    }
  }

 private:
  // A pop-up of the notifier, photographed once it has slid in.
  void ShootPopup(const QString& text) {
    form_.notifier().ShowPopup(QStringLiteral("Tornavex"), text);
    QTimer::singleShot(900, this, [this] {
      QList<PopupWindow*> shown = form_.notifier().Visible();
      if (!shown.isEmpty())
        Save(shown.front()->grab());
      else
        Finish();
    });
  }
  // A window opened without blocking, photographed once it has filled, then closed.
  void ShootWindow(QPointer<QWidget> window) {
    QTimer::singleShot(900, this, [this, window] {
      if (!window) return Finish();
      Save(window->grab());
      window->close();
    });
  }

  // The windows the program opens over the main window, opened the way the program does; the
  // first one that shows is the picture.
  void OpenWindow() {
    Context& ctx = form_.context();
    Ui& ui = ctx.ui();
    window_shot_ = true;
    if (what_ == QStringLiteral("settings")) {
      form_.ShowSettingsWindow();
    } else if (what_ == QStringLiteral("passwordnew")) {
      TfrmPasswordNew window(ctx, &form_);
      TranslateWindow(&window, ctx);
      window.exec();
    } else if (what_ == QStringLiteral("password")) {
      ui.PasswordBox(GetLangString(ctx, 7), GetLangString(ctx, 28));
    } else if (what_ == QStringLiteral("tip")) {
      // The tip the cleaning asks before it closes the file manager.
      ui.AskTip("CloseExplorer",
                "  由于杀毒需要，要求暂时关闭Explorer，将会造成桌面的短\r\n暂丢失。"
                "单击\"确认\"开始杀毒，单击\"取消\"停止杀毒！");
    } else if (what_ == QStringLiteral("recovery")) {
      ui.ShowRecoveryWindow(FilterSystemNames(FindHiddenEntries(ctx.machine(), "E:\\")));
    } else if (what_ == QStringLiteral("choice")) {
      ui.AskArrivalChoice(ArrivalAction::kCleanAndOpen);
    } else if (what_ == QStringLiteral("unlock")) {
      // The tip the unlock asks first; closing it unlocks nothing.
      form_.usb_tools_page()->Unlock();
    } else if (what_ == QStringLiteral("manualselect")) {
      // The file picker on the sample drive, two of its files chosen.
      Tfrm_ManualSelect window(ctx.machine(), &form_);
      TranslateWindow(&window, ctx);
      window.SelectDrive('E');
      window.SelectFiles({"autorun.inf", "Thesis.docx"});
      window.exec();
    } else {
      window_shot_ = false;
    }
  }

  // A drive arriving while the program runs: its scan window (the picture itself), the choice
  // window (-choice, answered "clean only") and the pop-up listing what was removed (-popup).
  void WatchArrival() {
    ArrivalHandler& handler = form_.arrival_handler();
    connect(&handler, &ArrivalHandler::scanWindowShown, this, [this](QWidget* window) {
      QPointer<QWidget> shown = window;
      // Soon after it shows: the scan of a drive of a few thousand files is quickly over.
      QTimer::singleShot(300, this, [this, shown] {
        if (shown) shown->grab().save(file_);
      });
    });
    connect(&form_.notifier(), &TPopupNotifier::shown, this, [this] {
      QTimer::singleShot(900, this, [this] {
        QList<PopupWindow*> shown = form_.notifier().Visible();
        if (!shown.isEmpty()) shown.front()->grab().save(Sibling(QStringLiteral("popup")));
        Finish();
      });
    });
  }

  QString Sibling(const QString& suffix) const {
    QString base = file_;
    base.chop(4);
    return base + QLatin1Char('-') + suffix + QStringLiteral(".png");
  }

  void TakeDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* choice = qobject_cast<TfrmSelChoice*>(modal);
        choice && what_ == QStringLiteral("arrival")) {
      choice->grab().save(Sibling(QStringLiteral("choice")));
      choice->findChild<QRadioButton*>(QStringLiteral("rgChoiceItem0"))->click();
      choice->accept();
      return;
    }
    QString base = file_;
    base.chop(4);
    if (window_shot_ && !window_taken_) {
      window_taken_ = true;
      modal->grab().save(file_);
    } else {
      modal->grab().save(base + QStringLiteral("-dialog%1.png").arg(++dialogs_));
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
  void Save(const QPixmap& picture) {
    picture.save(file_);
    Finish();
  }
  void Finish() { form_.EndRequest(); }

  TMainForm& form_;
  QString what_;
  QString file_;
  int dialogs_ = 0;
  bool window_shot_ = false;
  bool window_taken_ = false;
};

}  // namespace

void ScheduleScreenshotFromEnvironment(TMainForm& form) {
  const char* request = std::getenv("TORNAVEX_SCREENSHOT");
  if (!request) return;
  QString text = QString::fromUtf8(request);
  int colon = text.indexOf(':');
  if (colon <= 0) return;
  auto* photographer = new Photographer(form, text.left(colon), text.mid(colon + 1));
  QTimer::singleShot(600, photographer, [photographer] { photographer->Start(); });
}

}  // namespace tvx
