// The main window: banner, navigation column, page stack, the notification-area icon with its
// menu, the pop-up notifier and balloons, and the ways the program goes to the tray and ends.
#pragma once

#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <string>

#include "base/ui.h"

class QButtonGroup;
class QMenu;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;

namespace tvx {

class ArrivalHandler;
class Context;
class DesktopNotifications;
class QtUi;
class ScanPage;
class ScanRunner;
class TMultilanguage;
class TPopupNotifier;
class UsbToolsPage;
struct ReceivedMessage;

// A text that acts as a link.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  TLinkLabel(const QString& text, QWidget* parent);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // The page numbers the navigation uses.
  static constexpr int kImmunizePage = 1;
  static constexpr int kRepairPage = 2;
  static constexpr int kProcessPage = 6;
  static constexpr int kUsbToolsPage = 7;
  static constexpr int kReportPage = 9;
  static constexpr int kScanPage = 10;
  static constexpr int kAboutPage = 11;

  static constexpr const char* kWebsite = "https://tornavex.org/";

  // Builds the window and runs the start-up steps in their order.
  TMainForm(Context& ctx, QtUi& ui, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The data files were missing: the program ends as soon as its event loop runs.
  bool must_exit() const { return must_exit_; }
  bool exit_requested() const { return exit_requested_; }
  // Where the window can go and come back from: a notification area with our icon in it.
  bool tray_usable() const;

  void SelectPage(int index);
  int current_page() const;
  void ShowMainWindow();
  // Starts as "-Hide" asks: in the tray with the balloon, or minimised where there is no tray.
  void StartHidden();
  void ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon);
  void ShowSettingsWindow();
  // Fills the views of the stored settings: the version labels and the tray icon's visibility.
  void RefreshSettingsView();
  // The native window id other programs may address; 0 where the platform has none.
  uint32_t NativeHandle();

  // The end request: ends without any question (a running scan is stopped first).
  void EndRequest();
  // Tray "退出": the password check, then the end.
  void TrayExit();
  void HandlePluginReport(const ReceivedMessage& message);
  void StartUpdaterClick();
  void OpenHelp();
  void OpenWebsite();
  void RebuildSafeOpenMenu();
  // The tray icon's tip: the program's line, and how many drive scans run now.
  void UpdateTrayTip();

  Context& context() const { return ctx_; }
  QSystemTrayIcon* tray() const { return tray_; }
  QMenu* tray_menu() const { return tray_menu_; }
  TPopupNotifier& notifier() const { return *notifier_; }
  ScanPage* scan_page() const { return scan_page_; }
  ScanRunner& scan_runner() const { return *runner_; }
  UsbToolsPage* usb_tools_page() const { return usb_tools_page_; }
  ArrivalHandler& arrival_handler() const { return *arrival_; }

 signals:
  void balloonShown(const QString& title, const QString& text);
  // The program's work is done: the event loop may end.
  void ended();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildBanner();
  void BuildNavigation();
  void BuildPages();
  void BuildTray();
  void FormCreate();
  void GoToTray();
  void EndProgram();
  void FinishEnd();
  QString Message(int number) const;

  Context& ctx_;
  QtUi& ui_;
  bool must_exit_ = false;
  bool exit_requested_ = false;
  bool end_after_scan_ = false;
  bool ended_ = false;
  QStackedWidget* pages_ = nullptr;
  QButtonGroup* navigation_ = nullptr;
  ScanRunner* runner_ = nullptr;
  ArrivalHandler* arrival_ = nullptr;
  ScanPage* scan_page_ = nullptr;
  UsbToolsPage* usb_tools_page_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QMenu* safe_open_menu_ = nullptr;
  DesktopNotifications* notifications_ = nullptr;
  TPopupNotifier* notifier_ = nullptr;
  QLabel* program_version_ = nullptr;
  QLabel* database_version_ = nullptr;
  TMultilanguage* translator_ = nullptr;
  // The text of the last summary pop-up of drives that arrived together.
  QString last_summary_;
};

}  // namespace tvx
