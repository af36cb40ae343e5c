/*
 * The page lays its widgets out at fixed pixel positions. Unlock runs UnlockWithConfirmation on a
 * fresh process table. ApplySettings checks the password, starts the pkexec command as an
 * asynchronous QProcess, and writes the password to its stdin. Both the normal end and a failure
 * to start arrive at OnApplyEnded, which clears apply_, reads the boxes back from the machine,
 * reports the outcome and emits applyFinished. apply_ is non-null exactly while an apply runs, and
 * that state blocks both a second apply and the refresh on show. The longer constructor lets a
 * caller substitute the launcher and the process table source.
 */
#include "app/usb_tools_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "app/app_icon.h"
#include "app/error_box.h"
#include "app/multilanguage.h"
#include "base/context.h"
#include "base/ui.h"
#include "config/language.h"
#include "config/messages.h"
#include "config/password.h"
#include "guard/usb_policy.h"
#include "platform/ini.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/spawn.h"

namespace tvx {

namespace {

// pkexec's own statuses: the authentication was dismissed or refused (126), or pkexec could not
// run the command as the administrator at all (127: not authorised, no agent to ask with).
constexpr int kAuthenticationDismissed = 126;
constexpr int kNotAuthorized = 127;
// The root step never ran: pkexec is missing or could not be started.
constexpr int kNotStarted = -2;

// Sets the object name and returns the same pointer, so creating and naming a widget fit in one
// expression.
template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

// A word-wrapped grey note.
QLabel* GreyLabel(const QString& text, QWidget* parent, const char* name) {
  auto* label = Named(new QLabel(text, parent), name);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: #808080;"));
  return label;
}

// An information box with the program's title and a single OK button.
void ShowInformation(Context& ctx, Msg message) {
  ctx.ui().ShowMessage({GetLangString(ctx, Msg::kTitle), GetLangString(ctx, message),
                        MsgIcon::kInformation, MsgButtons::kOk, MsgResult::kOk});
}

// The access-password gate of the apply. The text entered goes on to the root step, which checks
// it again; "" when no password is set, nullopt when access is refused (cancelled, empty, or
// wrong with the warning).
std::optional<std::string> EnterPassword(Context& ctx) {
  Machine& machine = ctx.machine();
  // With no password set, the root step receives only "\n" on its stdin.
  if (!IsPasswordSet(machine)) return std::string();
  std::optional<std::string> entered = ctx.ui().PasswordBox(
      GetLangString(ctx, Msg::kTitle), GetLangString(ctx, Msg::kEnterPassword));
  // A cancelled or empty entry is refused without the wrong-password warning.
  if (!entered || entered->empty()) return std::nullopt;
  if (PasswordMatches(machine, *entered)) return entered;
  ctx.ui().ShowMessage({GetLangString(ctx, Msg::kTitle), GetLangString(ctx, Msg::kWrongPassword),
                        MsgIcon::kWarning, MsgButtons::kOk, MsgResult::kOk});
  return std::nullopt;
}

}  // namespace

// Delegates with the real launcher and a source that builds a new SystemProcessTable on the
// context's machine each time it is called.
UsbToolsPage::UsbToolsPage(Context& ctx, QWidget* parent)
    : UsbToolsPage(
          ctx, LaunchDetached,
          [&ctx]() -> std::unique_ptr<ProcessTable> {
            return std::make_unique<SystemProcessTable>(ctx.machine());
          },
          parent) {}

UsbToolsPage::UsbToolsPage(Context& ctx, ProgramLauncher launch, ProcessTableSource processes,
                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), launch_(std::move(launch)), processes_(std::move(processes)) {
  setObjectName("tsUsbTools");
  setWindowTitle(QStringLiteral("U盘工具"));

  auto* unlock = Named(new QGroupBox(QStringLiteral("解锁U盘"), this), "grpUnlock");
  unlock->setGeometry(12, 6, 466, 148);
  auto* picture = Named(new QLabel(unlock), "imgUnlock");
  picture->setGeometry(12, 30, 40, 40);
  const QIcon drive = QIcon::fromTheme(QStringLiteral("drive-removable-media-usb"),
                                       QIcon::fromTheme(QStringLiteral("drive-removable-media")));
  // Falls back from the USB drive theme icon to the generic removable-media icon, then to the
  // program's own icon.
  picture->setPixmap((drive.isNull() ? AppIcon() : drive).pixmap(40, 40));
  auto* info =
      Named(new QLabel(QStringLiteral("系统无法移除U盘时，可以先解锁，<br>再安全地拔出U盘，"
                                      "不会损坏其中的数据。"),
                       unlock),
            "lblUnlockInfo");
  info->setGeometry(62, 24, 394, 52);
  info->setWordWrap(true);
  auto* tip = GreyLabel(QStringLiteral("提示：解锁U盘将会关闭某些程序，请先保存好编辑中的资料。"),
                        unlock, "lblUnlockTip");
  tip->setGeometry(62, 78, 394, 34);
  btn_unlock_ = Named(new QPushButton(QStringLiteral("立刻解锁"), unlock), "btnUnlock");
  btn_unlock_->setGeometry(334, 112, 120, 28);

  auto* security = Named(new QGroupBox(QStringLiteral("安全设置"), this), "grpSecurity");
  security->setGeometry(12, 162, 466, 168);
  auto* security_info = GreyLabel(QStringLiteral("该功能可防止他人使用USB存储设备盗取资料及泄密"),
                                  security, "lblSecurityInfo");
  security_info->setGeometry(14, 24, 440, 34);
  chk_forbid_usb_ =
      Named(new QCheckBox(QStringLiteral(" 禁止使用任何USB存储设备"), security), "chkForbidUsb");
  chk_forbid_usb_->setGeometry(14, 64, 440, 24);
  chk_forbid_usb_write_ = Named(
      new QCheckBox(QStringLiteral(" 禁止向USB存储设备写入数据"), security), "chkForbidUsbWrite");
  chk_forbid_usb_write_->setGeometry(14, 94, 440, 24);
  btn_apply_ = Named(new QPushButton(QStringLiteral("应用设置"), security), "btnApplyPolicy");
  btn_apply_->setGeometry(334, 128, 120, 28);
  btn_apply_->setDefault(true);

  connect(btn_unlock_, &QPushButton::clicked, this, &UsbToolsPage::Unlock);
  connect(btn_apply_, &QPushButton::clicked, this, &UsbToolsPage::ApplySettings);
}

void UsbToolsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // What someone else changed meanwhile shows when the page comes; not while an apply runs,
  // whose boxes are read back when it ends.
  if (!event->spontaneous() && !applying()) RefreshSettingsView();
}

void UsbToolsPage::RefreshSettingsView() {
  Machine& machine = ctx_.machine();
  chk_forbid_usb_->setChecked(IsUSBStorageDisabled(machine));
  chk_forbid_usb_write_->setChecked(IsUSBWriteProtected(machine));
}

// Looks the key up in the MainForm section of the language file in force. A missing or empty entry
// gives the built-in UTF-8 fallback.
QString UsbToolsPage::LanguageText(const char* key, const char* fallback) const {
  std::optional<std::string> text = IniLookup(LanguageFileInForce(ctx_), "MainForm", key);
  return text && !text->empty() ? QString::fromStdString(*text) : QString::fromUtf8(fallback);
}

void UsbToolsPage::Unlock() {
  RunGuarded(window(), [this] {
    // A new table is taken on each click, so the unlock sees the processes running at that moment.
    std::unique_ptr<ProcessTable> table = processes_();
    UnlockWithConfirmation(ctx_, *table, launch_);
  });
}

// For example, with storage forbidden and write protection off, and a program folder ending in
// '/', the result is: pkexec, <folder>tvx, usb-policy, --storage, on, --write-protect, off,
// --password-stdin.
QStringList UsbToolsPage::ApplyCommand(bool storage_forbidden, bool write_protect) const {
  auto on_off = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
  return {QStringLiteral("pkexec"),     QString::fromStdString(ctx_.program_folder() + "tvx"),
          QStringLiteral("usb-policy"), QStringLiteral("--storage"),
          on_off(storage_forbidden),    QStringLiteral("--write-protect"),
          on_off(write_protect),        QStringLiteral("--password-stdin")};
}

void UsbToolsPage::ApplySettings() {
  // The button is disabled during an apply; this guard also covers calls to the slot made from
  // code.
  if (applying()) return;
  std::optional<std::string> password;
  RunGuarded(window(), [&] { password = EnterPassword(ctx_); });
  if (!password) return;

  const QStringList command =
      ApplyCommand(chk_forbid_usb_->isChecked(), chk_forbid_usb_write_->isChecked());
  // The process is parented to the page and is released with deleteLater in OnApplyEnded.
  auto* process = new QProcess(this);
  apply_ = process;
  process->setProgram(command.front());
  process->setArguments(command.mid(1));
  connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus how) {
    // A crash is passed on as -1, which matches none of the pkexec statuses, so only the root
    // step's stderr is shown.
    OnApplyEnded(how == QProcess::NormalExit ? code : -1,
                 QString::fromLocal8Bit(process->readAllStandardError()).trimmed());
  });
  // Qt emits no finished signal for a process that failed to start, so that case is reported here.
  // The apply_ check makes sure only the current apply is ended.
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart && apply_ == process) {
      OnApplyEnded(kNotStarted, process->errorString());
    }
  });
  // The button is disabled before start(). A failure to start re-enables it through OnApplyEnded,
  // and disabling it afterwards would leave it stuck off.
  btn_apply_->setEnabled(false);
  process->start();
  if (apply_ != process) return;  // it could not be started and has been reported
  // The password is written with a newline, and closing the write channel gives the root step end
  // of input.
  process->write(QByteArray::fromStdString(*password + "\n"));
  process->closeWriteChannel();
}

void UsbToolsPage::OnApplyEnded(int exit_code, const QString& error) {
  // deleteLater is used because this method runs inside the process's own signal.
  apply_->deleteLater();
  apply_ = nullptr;
  btn_apply_->setEnabled(true);
  // Whatever happened, the boxes say what the machine holds now.
  RunGuarded(window(), [this] { RefreshSettingsView(); });
  if (exit_code == 0) {
    RunGuarded(window(), [this] { ShowInformation(ctx_, Msg::kSettingsSaved); });
    emit applyFinished(true);
    return;
  }
  QString text;
  if (exit_code == kNotStarted) {
    text = LanguageText("btnApplyPolicy.NoPkexec",
                        "更改USB存储策略需要管理员权限，但无法启动 pkexec。USB存储策略没有改变。");
  } else if (exit_code == kAuthenticationDismissed || exit_code == kNotAuthorized) {
    text = LanguageText("btnApplyPolicy.AuthRefused",
                        "管理员认证被取消或没有通过。USB存储策略没有改变。");
  }
  // The root step's own words ("tvx: Failed to set data for 'Start': ...") say what failed.
  QString detail = error;
  // For example, exit 1 with stderr "tvx: Failed to set data for 'Start': denied" shows "Failed to
  // set data for 'Start': denied". Exit 126 with an empty stderr shows only the refusal text. Exit
  // 1 with an empty stderr shows the fixed default detail.
  if (detail.startsWith(QStringLiteral("tvx: "))) detail = detail.mid(5);
  if (text.isEmpty() && detail.isEmpty()) detail = QStringLiteral("Failed to set data for 'Start'");
  // The status text and the detail are separated by a blank line.
  if (!detail.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + detail;
  ShowErrorBox(window(), text.toStdString());
  emit applyFinished(false);
}

}  // namespace tvx
