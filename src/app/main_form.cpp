/*
 * Builds the fixed-size main window, with a banner, a column of navigation buttons and a stack of
 * pages, plus the tray icon and its menu. It connects the scan runner, the arrival handler and the
 * pop-up notifier to the window and to the QtUi. The constructor ends with FormCreate, which runs
 * the start-up steps, keeps their errors and shows them only once the event loop runs. Closing or
 * minimising a visible window sends it to the tray when a tray icon is usable. Ending goes through
 * EndProgram, which waits for a running scan, and then FinishEnd, which stops arrivals, closes the
 * window and emits ended once.
 */
#include "app/main_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/app_icon.h"
#include "app/arrival_handler.h"
#include "app/desktop_notifications.h"
#include "app/error_box.h"
#include "app/history_window.h"
#include "app/immunize_page.h"
#include "app/multilanguage.h"
#include "app/popup_notifier.h"
#include "app/process_page.h"
#include "app/qt_ui.h"
#include "app/quarantine_window.h"
#include "app/repair_page.h"
#include "app/report_page.h"
#include "app/scan_page.h"
#include "app/scan_runner.h"
#include "app/tfrm_setting.h"
#include "app/usb_tools_page.h"
#include "base/context.h"
#include "base/error.h"
#include "config/autostart.h"
#include "config/engine_settings.h"
#include "config/language.h"
#include "config/password.h"
#include "config/program_registry.h"
#include "config/settings.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "data/scan_engine.h"
#include "detect/drive_lists.h"
#include "guard/arrival.h"
#include "guard/plugin_report.h"
#include "guard/preinstall.h"
#include "net/updater.h"
#include "platform/desktop_autorun.h"
#include "platform/ini.h"
#include "platform/machine.h"
#include "platform/native_fs.h"
#include "platform/shell.h"
#include "platform/usb_enforcement.h"

namespace tvx {

namespace {

// Numbers of the texts read with GetLangString from the language in force.
constexpr int kTitle = 7;
constexpr int kToTray = 56;
constexpr int kHelpFile = 71;
constexpr int kProductName = 75;

// The pages fill what the banner and the navigation column leave: 637 − 147 = 490 wide and 404 −
// 68 = 336 high.
constexpr int kWidth = 637;
constexpr int kHeight = 404;
constexpr int kBannerHeight = 68;
constexpr int kNavigationWidth = 147;

// Reads the std::string as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("color: #1a55b0; text-decoration: underline;"));
}

// Emits on every release the label receives, including one where the pointer left the label after
// pressing on it.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  emit clicked();
}

TMainForm::TMainForm(Context& ctx, QtUi& ui, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ctx_(ctx),
      ui_(ui) {
  setObjectName("MainForm");
  setWindowTitle(QStringLiteral("Tornavex"));
  setWindowIcon(AppIcon());
  setFixedSize(kWidth, kHeight);

  runner_ = new ScanRunner(ctx_, this);
  notifications_ = new DesktopNotifications(this);
  notifier_ = new TPopupNotifier(*notifications_, this);
  // A click on a pop-up opens the drive its text names, if any.
  // The summary of drives that arrived together opens the history instead.
  connect(notifier_, &TPopupNotifier::clicked, this, [this](const QString& text) {
    // The comparison is by text, so a single-drive pop-up with the same text as the last summary
    // also opens the history.
    if (!last_summary_.isEmpty() && text == last_summary_) {
      HistoryWindow::Open(ctx_, this);
    } else {
      OpenPopupClick(ctx_, text.toStdString());
    }
  });
  arrival_ = new ArrivalHandler(ctx_, ui_, this, this);
  connect(arrival_, &ArrivalHandler::settingsChanged, this,
          [this] { RunGuarded(this, [this] { RefreshSettingsView(); }); });
  connect(arrival_, &ArrivalHandler::failed, this, [this](const QString& error) {
    // A hidden window is not used as parent, so the box is shown on its own.
    ShowErrorBox(isVisible() ? this : nullptr, error.toStdString());
  });
  connect(arrival_, &ArrivalHandler::summaryShown, this,
          [this](const QString& text) { last_summary_ = text; });
  connect(arrival_, &ArrivalHandler::arrivalStarted, this, &TMainForm::UpdateTrayTip);
  connect(arrival_, &ArrivalHandler::arrivalFinished, this, &TMainForm::UpdateTrayTip);

  BuildBanner();
  BuildNavigation();
  BuildPages();
  BuildTray();

  // From here the QtUi shows pop-ups through the notifier and balloons through ShowTrayBalloon.
  ui_.SetWindow(this);
  ui_.SetContext(&ctx_);
  ui_.SetNotifiers([this](const std::string& title,
                          const std::string& text) { notifier_->ShowPopup(Q(title), Q(text)); },
                   [this](const std::string& title, const std::string& text, MsgIcon icon) {
                     ShowTrayBalloon(title, text, icon);
                   });
  connect(runner_, &ScanRunner::failed, this,
          [this](const QString& error) { ShowErrorBox(this, error.toStdString()); });
  // Only an end requested during a scan acts here: EndProgram set end_after_scan_, and the window
  // ends once the stopped scan reports finished.
  connect(runner_, &ScanRunner::finished, this, [this] {
    if (!end_after_scan_) return;
    hide();
    FinishEnd();
  });

  // The translator is the window's last component: every control exists when it runs.
  translator_ = new TMultilanguage(this, ctx_);
  translator_->SetShowLanguageMenu(false);
  translator_->SetAutoGenIniFile(true);
  translator_->SetActive(true);

  // Centres the window on the primary screen's available area; without a screen it keeps its
  // default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // FormCreate sets must_exit_, which the next line reads, so a program that has to end never
  // starts watching drives.
  FormCreate();
  // Drives plugged in from now on are arrivals; those already there are not.
  if (!must_exit_) arrival_->StartWatching();
}

TMainForm::~TMainForm() {
  // A scan still running is stopped and waited for before the engine it uses goes; the engine
  // and its signatures go with the window. Arrivals still being handled end the same way.
  delete arrival_;
  arrival_ = nullptr;
  delete runner_;
  runner_ = nullptr;
  ctx_.engine.reset();
}

QString TMainForm::Message(int number) const { return Q(GetLangString(ctx_, number)); }

void TMainForm::BuildBanner() {
  auto* banner = Named(new QFrame(this), "pnlBanner");
  banner->setGeometry(0, 0, kWidth, kBannerHeight);
  banner->setStyleSheet(QStringLiteral(
      "QFrame#pnlBanner { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1b4f99, "
      "stop:1 #3c8ddb); }"
      "QLabel { color: white; }"
      "QPushButton { color: white; background: rgba(255,255,255,40); border: 1px solid "
      "rgba(255,255,255,120); border-radius: 4px; padding: 2px 8px; }"
      "QPushButton:hover { background: rgba(255,255,255,80); }"));
  auto* logo = Named(new QLabel(banner), "imgLogo");
  logo->setGeometry(12, 10, 48, 48);
  logo->setPixmap(AppIcon().pixmap(48, 48));
  auto* slogan =
      Named(new QLabel(QStringLiteral("查杀Autorun等1200种U盘病毒"), banner), "lblSlogan");
  // Long translations wrap onto a second line instead of running under the buttons.
  slogan->setGeometry(72, 6, 298, 56);
  slogan->setWordWrap(true);
  slogan->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont slogan_font = slogan->font();
  slogan_font.setPointSize(slogan_font.pointSize() + 3);
  slogan_font.setBold(true);
  slogan->setFont(slogan_font);
  auto* history = Named(new QPushButton(QStringLiteral("History"), banner), "btnHistory");
  history->setGeometry(377, 20, 80, 28);
  connect(history, &QPushButton::clicked, this, [this] { HistoryWindow::Open(ctx_, this); });
  auto* setting = Named(new QPushButton(QStringLiteral("Setting"), banner), "btnSetting");
  setting->setGeometry(463, 20, 80, 28);
  connect(setting, &QPushButton::clicked, this, &TMainForm::ShowSettingsWindow);
  auto* update = Named(new QPushButton(QStringLiteral("Update"), banner), "btnUpdate");
  update->setGeometry(549, 20, 80, 28);
  connect(update, &QPushButton::clicked, this, &TMainForm::StartUpdaterClick);
}

void TMainForm::BuildNavigation() {
  auto* column = Named(new QFrame(this), "pnlNavigation");
  column->setGeometry(0, kBannerHeight, kNavigationWidth, kHeight - kBannerHeight);
  column->setStyleSheet(QStringLiteral(
      "QFrame#pnlNavigation { background: #e8f1fb; border-right: 1px solid #b9d3ef; }"
      "QPushButton { text-align: left; padding-left: 12px; border: none; border-radius: 3px; "
      "background: transparent; }"
      "QPushButton:hover { background: #d3e5f8; }"
      "QPushButton:checked { background: #3c8ddb; color: white; font-weight: bold; }"));
  navigation_ = new QButtonGroup(this);
  navigation_->setExclusive(true);
  struct Entry {
    const char* name;
    const char* caption;
    int page;
  };
  const Entry entries[] = {
      {"btnNavImmunize", "免疫U盘病毒", kImmunizePage},
      {"btnNavScan", "扫描病毒", kScanPage},
      {"btnNavRepair", "修复系统", kRepairPage},
      {"btnNavUsbTools", "U盘工具", kUsbToolsPage},
      {"btnNavProcess", "进程管理", kProcessPage},
      {"btnNavReport", "报告病毒", kReportPage},
      {"btnNavAbout", "关于", kAboutPage},
  };
  // Buttons start 12 pixels down, 36 apart and 32 high. The seventh ends at 12 + 6 × 36 + 32 =
  // 260, above the help link at 336 − 58 = 278.
  int y = 12;
  for (const Entry& entry : entries) {
    auto* button = Named(new QPushButton(QString::fromUtf8(entry.caption), column), entry.name);
    button->setCheckable(true);
    // Seven entries fit above the links.
    button->setGeometry(8, y, kNavigationWidth - 16, 32);
    y += 36;
    // The button's id is its page index, so idClicked hands SelectPage the page to show.
    navigation_->addButton(button, entry.page);
  }
  connect(navigation_, &QButtonGroup::idClicked, this, &TMainForm::SelectPage);

  auto* help = Named(new TLinkLabel(QStringLiteral("帮助"), column), "lblHelp");
  help->setGeometry(20, kHeight - kBannerHeight - 58, 110, 20);
  connect(help, &TLinkLabel::clicked, this, &TMainForm::OpenHelp);
  auto* website = Named(new TLinkLabel(QStringLiteral("官方网站"), column), "lblWebsite");
  website->setGeometry(20, kHeight - kBannerHeight - 34, 110, 20);
  connect(website, &TLinkLabel::clicked, this, &TMainForm::OpenWebsite);
}

void TMainForm::BuildPages() {
  pages_ = Named(new QStackedWidget(this), "PageControl1");
  pages_->setGeometry(kNavigationWidth, kBannerHeight, kWidth - kNavigationWidth,
                      kHeight - kBannerHeight);
  auto page = [this](const char* name, const char* caption) {
    auto* widget = Named(new QWidget(pages_), name);
    widget->setWindowTitle(QString::fromUtf8(caption));
    return widget;
  };
  // Pages are added in index order, so each page's position in pages_ equals its page constant.
  // The default case fills any index no page uses, which keeps later pages at their positions.
  for (int index = 0; index <= kAboutPage; ++index) {
    QWidget* widget = nullptr;
    switch (index) {
      case kImmunizePage:
        widget = new ImmunizePage(ctx_, pages_);
        break;
      case kRepairPage: {
        auto* repair = new ::RepairPage(ctx_, pages_);
        repair->setWindowTitle(QStringLiteral("修复注册表"));
        // Without its definition files the program cannot go on; the user has been told.
        connect(repair, &::RepairPage::ExitRequested, this, &TMainForm::EndProgram);
        widget = repair;
        break;
      }
      case kProcessPage:
        widget = new ProcessPage(ctx_, nullptr, pages_);
        break;
      case kUsbToolsPage:
        // Kept for the tray's unlock item and for RefreshSettingsView.
        widget = usb_tools_page_ = new UsbToolsPage(ctx_, pages_);
        break;
      case kReportPage:
        widget = new ReportPage(ctx_, pages_);
        break;
      case kScanPage:
        // Shares runner_, which the constructor created before BuildPages.
        widget = scan_page_ = new ScanPage(ctx_, *runner_, pages_);
        break;
      case kAboutPage:
        widget = page("tsAbout", "关于");
        break;
      default:
        widget = new QWidget(pages_);
        break;  // an index no page uses
    }
    pages_->addWidget(widget);
  }

  // The about page is the plain widget added for kAboutPage; its labels are placed here.
  QWidget* about = pages_->widget(kAboutPage);
  auto* logo = Named(new QLabel(about), "imgAboutLogo");
  logo->setGeometry(24, 24, 64, 64);
  logo->setPixmap(AppIcon().pixmap(64, 64));
  auto* product = Named(new QLabel(QStringLiteral("ProductName"), about), "lblProductName");
  product->setGeometry(104, 30, 360, 30);
  QFont product_font = product->font();
  product_font.setPointSize(product_font.pointSize() + 6);
  product_font.setBold(true);
  product->setFont(product_font);
  auto* program_title =
      Named(new QLabel(QStringLiteral("主程序版本:"), about), "lblProgramVersionTitle");
  program_title->setGeometry(104, 80, 150, 20);
  program_version_ = Named(new QLabel(about), "lblProgramVersion");
  program_version_->setGeometry(260, 80, 200, 20);
  auto* database_title =
      Named(new QLabel(QStringLiteral("病毒库版本:"), about), "lblDatabaseVersionTitle");
  database_title->setGeometry(104, 106, 150, 20);
  database_version_ = Named(new QLabel(about), "lblDatabaseVersion");
  database_version_->setGeometry(260, 106, 200, 20);
  auto* contact = Named(new QLabel(QStringLiteral("联系我们"), about), "lblContact");
  contact->setGeometry(24, 160, 440, 22);
  QFont contact_font = contact->font();
  contact_font.setBold(true);
  contact->setFont(contact_font);
  auto* site = Named(new TLinkLabel(QString::fromLatin1(kWebsite), about), "lblContactSite");
  site->setGeometry(24, 188, 440, 20);
  connect(site, &TLinkLabel::clicked, this, &TMainForm::OpenWebsite);
}

void TMainForm::UpdateTrayTip() {
  if (!tray_) return;
  // The first line is the translated tip of the program; the count goes below it.
  QString tip = tray_->toolTip().section(QLatin1Char('\n'), 0, 0);
  // Example: a tip "A\nB" keeps "A". With 2 scans running it becomes "A" plus a second line with
  // %1 replaced by 2, taken from ScansRunning in the language file or, when that is missing or
  // empty, from the built-in text.
  if (const int scans = arrival_->running(); scans > 0) {
    std::optional<std::string> text =
        IniLookup(LanguageFileInForce(ctx_), "MainForm", "ScansRunning");
    tip += QLatin1Char('\n') +
           (text && !text->empty() ? Q(*text) : QStringLiteral("正在扫描 %1 个驱动器")).arg(scans);
  }
  tray_->setToolTip(tip);
}

void TMainForm::BuildTray() {
  // The icon is created here but made visible only by RefreshSettingsView, according to the
  // settings.
  tray_ = Named(new QSystemTrayIcon(AppIcon(), this), "cltrycn1");
  tray_->setToolTip(QStringLiteral("实时U盘病毒防御系统已开启"));
  tray_menu_ = Named(new QMenu(this), "pmTray");
  auto item = [this](QMenu* menu, const char* name, const char* caption, auto slot) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  item(tray_menu_, "miShowWindow", "显示界面", [this] { ShowMainWindow(); });
  // usb_tools_page_ is set by BuildPages, which runs before BuildTray.
  item(tray_menu_, "miUnlockUsb", "解锁U盘", [this] { usb_tools_page_->Unlock(); });
  safe_open_menu_ = Named(new QMenu(QStringLiteral("安全打开"), tray_menu_), "miSafeOpenMenu");
  safe_open_menu_->menuAction()->setObjectName("miSafeOpen");
  tray_menu_->addMenu(safe_open_menu_);
  // The submenu is emptied and refilled each time it opens, so it lists the drives present at that
  // moment.
  connect(safe_open_menu_, &QMenu::aboutToShow, this, &TMainForm::RebuildSafeOpenMenu);
  item(tray_menu_, "miQuarantine", "隔离区", [this] { TfrmQuarantine::Open(ctx_, this); });
  item(tray_menu_, "miHistory", "历史记录", [this] { HistoryWindow::Open(ctx_, this); });
  item(tray_menu_, "miCheckUpdate", "检查更新", [this] { StartUpdaterClick(); });
  item(tray_menu_, "miHomepage", "访问主页", [this] { OpenWebsite(); });
  item(tray_menu_, "miAbout", "关于", [this] {
    SelectPage(kAboutPage);
    ShowMainWindow();
  });
  tray_menu_->addSeparator();
  item(tray_menu_, "miExit", "退出", [this] { TrayExit(); });
  tray_->setContextMenu(tray_menu_);
  // Only a double click opens the window from the icon.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::DoubleClick) ShowMainWindow();
  });
}

void TMainForm::FormCreate() {
  std::vector<std::string> errors;
  auto step = [&errors](const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& error) {
      // A failing step is shown in the error box; start-up goes on without it.
      errors.push_back(error.what());
    }
  };
  // must_exit_ stays false if this step throws.
  step([this] { must_exit_ = PrepareDefinitionFiles(ctx_).must_exit; });
  // Not wrapped in a step, so an exception here leaves the constructor.
  QGuiApplication::setApplicationDisplayName(Message(kProductName));
  // Shows the scan page and ticks all of its targets before the remaining steps run.
  SelectPage(kScanPage);
  scan_page_->TickAllTargets();
  // Cleared here; it becomes true only through EndProgram or the must-exit timer below.
  exit_requested_ = false;
  step([&] {
    // A switch of its own, used only for the pre-installation; the immunisation page keeps a
    // separate one.
    GnomeAutorunSwitch desktop;
    for (const PresetOutcome& outcome :
         ApplyPreInstallation(ctx_.machine(), ctx_.program_folder(),
                              ctx_.program_folder() + std::string(kDesktopProgram),
                              UsbEnforcement::ForMachine(ctx_.machine()), desktop)) {
      // Each preset that was not applied adds its error text, and start-up continues with the
      // rest.
      if (!outcome.applied) errors.push_back(outcome.error);
    }
  });
  step([this] { RefreshSettingsView(); });
  step([this] { PublishInstallInfo(ctx_, NativeHandle()); });
  step([this] { InitScanEngine(ctx_); });
  // Sources are attached only when InitScanEngine left an engine in ctx_.
  step([this] {
    if (ctx_.engine) {
      AttachEngineSources(*ctx_.engine, ctx_.machine(), ctx_.program_folder(), false);
    }
  });
  // A click rather than a direct call: it also emits idClicked, which calls SelectPage for the
  // same page.
  if (QAbstractButton* scan = navigation_->button(kScanPage)) scan->click();

  if (!errors.empty()) {
    // The zero-delay timer waits for the event loop, so the boxes appear after the constructor has
    // returned and the window could be shown.
    QTimer::singleShot(0, this, [this, errors] {
      for (const std::string& error : errors) ShowErrorBox(isVisible() ? this : nullptr, error);
    });
  }
  if (must_exit_) {
    // Ended the same way after the constructor has returned, with exit_requested_ set first as
    // EndProgram would set it.
    QTimer::singleShot(0, this, [this] {
      exit_requested_ = true;
      FinishEnd();
    });
  }
}

// False when the settings hide the tray icon, even if the desktop has a tray.
bool TMainForm::tray_usable() const {
  return QSystemTrayIcon::isSystemTrayAvailable() && tray_->isVisible();
}

void TMainForm::SelectPage(int index) {
  // Indices outside the stack are ignored.
  if (index < 0 || index >= pages_->count()) return;
  pages_->setCurrentIndex(index);
  if (QAbstractButton* button = navigation_->button(index)) button->setChecked(true);
}

int TMainForm::current_page() const { return pages_->currentIndex(); }

void TMainForm::ShowMainWindow() {
  // Clears the minimised flag so the window returns at its normal size, then brings it to the
  // front.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// Does not hide the window itself. It only minimises it when no tray could bring it back, and
// announces the tray unless the hide-icon setting is on.
void TMainForm::StartHidden() {
  bool icon_hidden = ReadSetting(ctx_, kHideIcon) != 0;
  if (!tray_usable()) {
    // Nothing could bring a hidden window back: it waits in the task bar instead.
    showMinimized();
  }
  if (!icon_hidden) {
    ShowTrayBalloon(GetLangString(ctx_, kTitle), GetLangString(ctx_, kToTray),
                    MsgIcon::kInformation);
  }
}

// balloonShown is emitted for every call; without a usable tray the text goes to a desktop
// notification instead.
void TMainForm::ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) {
  emit balloonShown(Q(title), Q(text));
  if (tray_usable()) {
    // Warning and error map to their tray icons; every other icon is shown as information.
    QSystemTrayIcon::MessageIcon tray_icon = icon == MsgIcon::kWarning ? QSystemTrayIcon::Warning
                                             : icon == MsgIcon::kError
                                                 ? QSystemTrayIcon::Critical
                                                 : QSystemTrayIcon::Information;
    // The balloon is taken down after two seconds.
    tray_->showMessage(Q(title), Q(text), tray_icon, 2000);
    return;
  }
  notifications_->Notify(Q(title), Q(text), 2000, false);
}

void TMainForm::ShowSettingsWindow() {
  const std::string program = ctx_.program_folder() + std::string(kDesktopProgram);
  AutoStartSwitch autostart;
  // Both hooks capture the program's path by value, so they stay valid for the settings window's
  // whole run.
  autostart.enabled = [this, program] { return IsAutoStartEnabled(ctx_.machine(), program); };
  autostart.set = [this, program](bool on) { SetAutoStart(ctx_.machine(), program, on); };
  RunGuarded(this, [&] { TfrmSetting::Run(ctx_, this, autostart); });
  // Saved or not, the window shows the settings as they are now.
  RunGuarded(this, [this] { RefreshSettingsView(); });
}

void TMainForm::RefreshSettingsView() {
  const SettingsView view = ReadSettingsView(ctx_);
  program_version_->setText(Q(view.program_version));
  database_version_->setText(Q(view.database_version));
  // Shown only when the desktop has a tray and the settings ask for the icon.
  tray_->setVisible(QSystemTrayIcon::isSystemTrayAvailable() && view.tray_icon_visible);
  usb_tools_page_->RefreshSettingsView();
  // Plug-in blocking is read where the reports arrive, and the settings window reads the rest
  // when it opens.
}

uint32_t TMainForm::NativeHandle() {
  // Only an X11 window id means something to another program.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return 0;
  // X11 window ids fit in 32 bits, so the cast keeps the value.
  return static_cast<uint32_t>(winId());
}

// Without a usable tray the window is minimised rather than hidden, so the task bar can bring it
// back.
void TMainForm::GoToTray() {
  if (!tray_usable()) {
    showMinimized();
    return;
  }
  hide();
  ShowTrayBalloon(GetLangString(ctx_, kTitle), GetLangString(ctx_, kToTray), MsgIcon::kInformation);
}

// Three cases. After FinishEnd the close goes through. A close with an end requested, or a close
// of a hidden window, ends the program. Any other close is refused and the window goes to the
// tray. FinishEnd's own close() takes the first branch, so it does not re-enter EndProgram.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (ended_) {
    event->accept();
    return;
  }
  if (exit_requested_ || !isVisible()) {
    event->accept();
    EndProgram();
    return;
  }
  event->ignore();
  GoToTray();
}

void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized() || !tray_usable()) return;
  // Deferred until the state change has been processed. The check repeats because the window may
  // have been restored meanwhile, and the minimised flag is cleared so the next show is at normal
  // size.
  QTimer::singleShot(0, this, [this] {
    if (!isMinimized()) return;
    hide();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    ShowTrayBalloon(GetLangString(ctx_, kTitle), GetLangString(ctx_, kToTray),
                    MsgIcon::kInformation);
  });
}

void TMainForm::EndRequest() { EndProgram(); }

void TMainForm::TrayExit() {
  RunGuarded(this, [this] {
    // The program ends only when CheckPassword returns true.
    if (CheckPassword(ctx_)) EndProgram();
  });
}

void TMainForm::EndProgram() {
  // Set before anything else, so a close arriving while the scan winds down is accepted.
  exit_requested_ = true;
  if (runner_->running()) {
    // The scan stops at its next file; the end follows when it has.
    end_after_scan_ = true;
    runner_->stop();
    return;
  }
  hide();
  FinishEnd();
}

// Runs at most once: ended_ is set before close(), so the closeEvent that close() triggers only
// accepts.
void TMainForm::FinishEnd() {
  if (ended_) return;
  ended_ = true;
  arrival_->StopAll();
  tray_->hide();
  close();
  emit ended();
}

void TMainForm::HandlePluginReport(const ReceivedMessage& message) {
  RunGuarded(this, [&] { tvx::HandlePluginReport(ctx_, message); });
}

void TMainForm::StartUpdaterClick() {
  // A missing or failing updater is not reported.
  StartUpdater(ctx_.program_folder());
}

void TMainForm::OpenHelp() {
  std::string name = GetLangString(ctx_, kHelpFile);
  // Rejects an empty name and any name containing "..", so the name cannot climb out of the
  // program folder.
  if (name.empty() || name.find("..") != std::string::npos) return;
  std::string path = ctx_.program_folder() + name;
  // A help document that is missing is not reported.
  if (IsNativeFile(path)) ShellOpen(path);
}

void TMainForm::OpenWebsite() { ShellOpen(kWebsite); }

void TMainForm::RebuildSafeOpenMenu() {
  safe_open_menu_->clear();
  const Machine& machine = ctx_.machine();
  for (char letter : GetFixedDrives(machine) + GetRemovableDrives(machine)) {
    // Letters for which the machine reports no drive are left out of the menu.
    std::optional<DriveInfo> drive = machine.Drive(letter);
    if (!drive) continue;
    QAction* action = safe_open_menu_->addAction(QString(QChar(letter)) + QStringLiteral(":\\"));
    // The root is copied into the action's lambda, so the lambda does not depend on drive after
    // this loop step.
    std::string root = drive->native_root;
    connect(action, &QAction::triggered, this, [root] { ShellOpen(root); });
  }
}

}  // namespace tvx
