/*
 * Implements the core's Ui interface with Qt dialogs. Each blocking call goes through
 * OnWindowThread, which runs the work inline on the QtUi object's thread and otherwise posts it
 * there with a blocking queued call. Before a window runs modally under window_, it is translated
 * with the context's language, either inline or through Shown. Pop-ups and tray balloons are
 * queued without waiting and passed to the handlers set by SetNotifiers. Shell actions call the
 * platform helpers directly on the calling thread.
 */
#include "app/qt_ui.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include "app/choice_window.h"
#include "app/multilanguage.h"
#include "app/password_box.h"
#include "app/recovery_window.h"
#include "app/tip_window.h"
#include "base/context.h"
#include "platform/shell.h"

namespace tvx {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// kNone, and any value outside the enum, gives no icon.
QMessageBox::Icon BoxIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kWarning:
      return QMessageBox::Warning;
    case MsgIcon::kError:
      return QMessageBox::Critical;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
    case MsgIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton BoxButton(MsgResult result) {
  switch (result) {
    case MsgResult::kOk:
      return QMessageBox::Ok;
    case MsgResult::kCancel:
      return QMessageBox::Cancel;
    case MsgResult::kYes:
      return QMessageBox::Yes;
    case MsgResult::kNo:
      return QMessageBox::No;
  }
  // A value outside the enum falls back to Ok.
  return QMessageBox::Ok;
}

QMessageBox::StandardButtons BoxButtons(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOk:
      return QMessageBox::Ok;
    case MsgButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  // A value outside the enum gives a lone Ok button.
  return QMessageBox::Ok;
}

}  // namespace

QtUi::QtUi(QObject* parent) : QObject(parent) {}

void QtUi::SetNotifiers(PopupHandler popup, BalloonHandler balloon) {
  popup_ = std::move(popup);
  balloon_ = std::move(balloon);
}

template <typename Work>
auto QtUi::OnWindowThread(Work work) -> decltype(work()) {
  // On the object's own thread the work runs inline, because a blocking queued call to that same
  // thread would deadlock.
  if (QThread::currentThread() == thread()) return work();
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
  } else {
    // Result must be default-constructible and assignable. Capturing it by reference works only
    // because the caller blocks until the lambda has run.
    Result result{};
    QMetaObject::invokeMethod(
        this, [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

template <typename Window>
auto QtUi::Shown(Window& window) -> decltype(window.Answer()) {
  // Without a context the window keeps its design texts.
  if (ctx_) TranslateWindow(&window, *ctx_);
  window.exec();
  return window.Answer();
}

MsgResult QtUi::ShowMessage(const MessageRequest& request) {
  // The lambda captures request by reference; OnWindowThread does not return until the lambda has
  // finished.
  return OnWindowThread([&] {
    QMessageBox box(BoxIcon(request.icon), Q(request.caption), Q(request.text),
                    BoxButtons(request.buttons), window_);
    box.setObjectName("MessageBox");
    box.setDefaultButton(BoxButton(request.default_result));
    // exec returns the standard button that was pressed, mapped back here to the core's results.
    switch (box.exec()) {
      case QMessageBox::Ok:
        return MsgResult::kOk;
      case QMessageBox::Yes:
        return MsgResult::kYes;
      case QMessageBox::No:
        return MsgResult::kNo;
      case QMessageBox::Cancel:
        return MsgResult::kCancel;
      default:
        // Closed by the window's close button: the answer Escape gives.
        return request.buttons == MsgButtons::kOk      ? MsgResult::kOk
               : request.buttons == MsgButtons::kYesNo ? MsgResult::kNo
                                                       : MsgResult::kCancel;
    }
  });
}

TipAnswer QtUi::AskTip(const std::string& tip_id, const std::string& text) {
  // Which tip is asked matters to the core only (it remembers the box per tip).
  (void)tip_id;
  // Unlike the other windows, the tip is translated inline and not through Shown, so its text can
  // be set after translation.
  return OnWindowThread([&] {
    TfrmTipWithNoShowAgain window(window_);
    if (ctx_) TranslateWindow(&window, *ctx_);
    // The core's text goes in after the translation, which has no say over it.
    window.SetText(Q(text));
    window.exec();
    return window.Answer();
  });
}

std::optional<std::string> QtUi::PasswordBox(const std::string& caption,
                                             const std::string& prompt) {
  return OnWindowThread([&]() -> std::optional<std::string> {
    // Unlike PasswordBoxDialog::Ask, the box is translated before it shows, and it always starts
    // empty.
    PasswordBoxDialog box(Q(caption), Q(prompt), QString(), window_);
    if (ctx_) TranslateWindow(&box, *ctx_);
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return box.Text().toStdString();
  });
}

std::optional<std::string> QtUi::BrowseForFolder(const std::string& title) {
  return OnWindowThread([&]() -> std::optional<std::string> {
    QString folder = QFileDialog::getExistingDirectory(window_, Q(title));
    // The file dialog gives an empty string on cancel, which maps to nullopt.
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
  });
}

void QtUi::ShowPopup(const std::string& title, const std::string& text) {
  // A notice never keeps a worker waiting: it is queued to the window thread.
  QMetaObject::invokeMethod(this, [this, title, text] {
    if (popup_) popup_(title, text);
  });
}

void QtUi::ShowTrayBalloon(const std::string& title, const std::string& text, MsgIcon icon) {
  QMetaObject::invokeMethod(this, [this, title, text, icon] {
    if (balloon_) balloon_(title, text, icon);
  });
}

RecoveryAnswer QtUi::ShowRecoveryWindow(const std::vector<std::string>& entries) {
  return OnWindowThread([&] {
    // The recovery window gets the machine only when a context is set.
    Tfrm_FixUSBFiles window(entries, ctx_ ? &ctx_->machine() : nullptr, window_);
    return Shown(window);
  });
}

ArrivalChoice QtUi::AskArrivalChoice(ArrivalAction preselected) {
  return OnWindowThread([&] {
    // The preselected action reaches the window as its integer value.
    TfrmSelChoice window(static_cast<int>(preselected), window_);
    return Shown(window);
  });
}

// Not marshalled to the window thread: the shell helper runs on whichever thread calls.
bool QtUi::OpenInShell(const std::string& target) { return ShellOpen(target); }

bool QtUi::ShowItemInFolder(const std::string& native_path) {
  return ShowItemInFileManager(native_path);
}

}  // namespace tvx
