#include "app/qt_ui.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

#include "platform/shell.h"

namespace tvx {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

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
  if (QThread::currentThread() == thread()) return work();
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
  } else {
    Result result{};
    QMetaObject::invokeMethod(
        this, [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

MsgResult QtUi::ShowMessage(const MessageRequest& request) {
  return OnWindowThread([&] {
    QMessageBox box(BoxIcon(request.icon), Q(request.caption), Q(request.text),
                    BoxButtons(request.buttons), window_);
    box.setObjectName("MessageBox");
    box.setDefaultButton(BoxButton(request.default_result));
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
  return OnWindowThread([&] { return AskTipWindow(tip_id, text); });
}

std::optional<std::string> QtUi::PasswordBox(const std::string& caption,
                                             const std::string& prompt) {
  return OnWindowThread([&] { return PasswordWindow(caption, prompt); });
}

std::optional<std::string> QtUi::BrowseForFolder(const std::string& title) {
  return OnWindowThread([&]() -> std::optional<std::string> {
    QString folder = QFileDialog::getExistingDirectory(window_, Q(title));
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
  return OnWindowThread([&] { return RecoveryWindow(entries); });
}

ArrivalChoice QtUi::AskArrivalChoice(int preselected) {
  return OnWindowThread([&] { return ArrivalChoiceWindow(preselected); });
}

bool QtUi::OpenInShell(const std::string& target) { return ShellOpen(target); }

bool QtUi::ShowItemInFolder(const std::string& native_path) {
  return ShowItemInFileManager(native_path);
}

// wired to the real window at merge
TipAnswer QtUi::AskTipWindow(const std::string& tip_id, const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Tornavex"), Q(text),
                  QMessageBox::Ok | QMessageBox::Cancel, window_);
  box.setObjectName(Q("Tip_" + tip_id));
  auto* dont_show = new QCheckBox(QStringLiteral("以后不要提示我"), &box);
  box.setCheckBox(dont_show);
  TipAnswer answer;
  answer.result = box.exec() == QMessageBox::Ok ? 1 : 2;
  answer.dont_show_again = dont_show->isChecked();
  return answer;
}

// wired to the real window at merge
std::optional<std::string> QtUi::PasswordWindow(const std::string& caption,
                                                const std::string& prompt) {
  QInputDialog dialog(window_);
  dialog.setObjectName("PasswordBox");
  dialog.setWindowTitle(Q(caption));
  dialog.setLabelText(Q(prompt));
  dialog.setTextEchoMode(QLineEdit::Password);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

// wired to the real window at merge
RecoveryAnswer QtUi::RecoveryWindow(const std::vector<std::string>& entries) {
  QString list;
  for (const std::string& entry : entries) list += Q(entry) + "\n";
  QMessageBox box(QMessageBox::Question, QStringLiteral("Tornavex"), list,
                  QMessageBox::Ok | QMessageBox::Cancel, window_);
  box.setObjectName("frm_FixUSBFiles");
  RecoveryAnswer answer;
  answer.recover = box.exec() == QMessageBox::Ok;
  answer.in_place = true;
  answer.copy_out = false;
  return answer;
}

// wired to the real window at merge
ArrivalChoice QtUi::ArrivalChoiceWindow(int preselected) {
  QStringList actions = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
  QInputDialog dialog(window_);
  dialog.setObjectName("frmSelChoice");
  dialog.setComboBoxItems(actions);
  dialog.setTextValue(QString::number(preselected));
  ArrivalChoice choice;
  if (dialog.exec() == QDialog::Accepted) choice.action = dialog.textValue().toInt();
  return choice;
}

}  // namespace tvx
