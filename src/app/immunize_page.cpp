/*
 * Runs the immunisation job on a std::jthread so the window keeps responding, then shows its
 * results on the window thread. StartImmunize turns the check boxes, radio buttons and drive list
 * into an ImmunizeRequest, disables both buttons and starts the worker with its own Context whose
 * Ui is DeferredMessages. The worker queues OnFinished with the outcome, the collected boxes and
 * any error text. OnFinished joins the worker, re-enables the buttons and shows all of it through
 * the page's Ui. Removing immunity runs directly on the window thread and is refused while a
 * worker exists.
 */
#include "app/immunize_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "app/error_box.h"
#include "base/context.h"
#include "base/job.h"
#include "detect/drive_lists.h"
#include "platform/desktop_autorun.h"
#include "platform/spawn.h"

namespace tvx {

namespace {

// The Ui of the immunisation job on its worker. The job only tells how it went; its boxes are
// kept and shown by the page on the window thread once the job has ended, so the worker never
// waits for the window (which may be going away).
class DeferredMessages : public Ui {
 public:
  // Filled only on the worker and moved into the queued call after RunImmunization has returned,
  // so the window thread reads it only once the job no longer writes to it.
  std::vector<MessageRequest> messages;

  // Answers each box at once with its default result, so a job that asks a question goes on as if
  // the user had accepted the default.
  MsgResult ShowMessage(const MessageRequest& request) override {
    messages.push_back(request);
    return request.default_result;
  }
  TipAnswer AskTip(const std::string&, const std::string&) override { return {}; }
  std::optional<std::string> PasswordBox(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> BrowseForFolder(const std::string&) override { return std::nullopt; }
  void ShowPopup(const std::string&, const std::string&) override {}
  void ShowTrayBalloon(const std::string&, const std::string&, MsgIcon) override {}
  RecoveryAnswer ShowRecoveryWindow(const std::vector<std::string>&) override { return {}; }
  ArrivalChoice AskArrivalChoice(ArrivalAction) override { return {}; }
  bool OpenInShell(const std::string&) override { return false; }
  bool ShowItemInFolder(const std::string&) override { return false; }
};

template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

}  // namespace

// Owns a GnomeAutorunSwitch and passes no borrowed one, so desktop_ binds to the owned switch;
// removal launches through LaunchDetached.
ImmunizePage::ImmunizePage(Context& ctx, QWidget* parent)
    : ImmunizePage(ctx, std::make_unique<GnomeAutorunSwitch>(), nullptr, LaunchDetached, parent) {}

ImmunizePage::ImmunizePage(Context& ctx, DesktopAutorunSwitch& desktop, ProgramLauncher launch,
                           QWidget* parent)
    : ImmunizePage(ctx, nullptr, &desktop, std::move(launch), parent) {}

// Target of both public constructors. desktop_ refers to the borrowed switch when one is given and
// to *own_desktop_ otherwise, so one of the two must be non-null. own_desktop_ is declared before
// desktop_, so it is already filled when desktop_ binds to it.
ImmunizePage::ImmunizePage(Context& ctx, std::unique_ptr<DesktopAutorunSwitch> own_desktop,
                           DesktopAutorunSwitch* desktop, ProgramLauncher launch, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      own_desktop_(std::move(own_desktop)),
      desktop_(desktop ? *desktop : *own_desktop_),
      launch_(std::move(launch)) {
  setObjectName("tsImmunize");
  setWindowTitle(QStringLiteral(" 免疫闪盘 "));

  auto* info = Named(new QLabel(QStringLiteral("在磁盘根目录建立无法删除的免疫文件夹 "
                                               "Autorun.inf，并关闭自动运行功能，防止U盘病毒"
                                               "自动启动和再次感染。"),
                                this),
                     "lblImmunizeInfo");
  info->setGeometry(12, 6, 466, 50);
  info->setWordWrap(true);

  auto* panel = Named(new QGroupBox(this), "pnlImmunize");
  panel->setGeometry(12, 62, 466, 196);
  chk_disable_autorun_ =
      Named(new QCheckBox(QStringLiteral("禁止自动运行功能"), panel), "chkDisableAutoRun");
  chk_disable_autorun_->setGeometry(16, 14, 430, 24);
  chk_immunize_disk_ = Named(new QCheckBox(QStringLiteral("免疫磁盘"), panel), "chkImmunizeDisk");
  chk_immunize_disk_->setGeometry(16, 48, 430, 24);
  rb_fixed_ = Named(new QRadioButton(QStringLiteral("本地硬盘"), panel), "rbFixedDrives");
  rb_fixed_->setGeometry(44, 82, 400, 24);
  rb_removable_ = Named(new QRadioButton(QStringLiteral("移动存储"), panel), "rbRemovableDrives");
  rb_removable_->setGeometry(44, 114, 400, 24);
  rb_drive_letter_ = Named(new QRadioButton(QStringLiteral("指定盘符"), panel), "rbDriveLetter");
  rb_drive_letter_->setGeometry(44, 146, 140, 24);
  cb_drive_ = Named(new QComboBox(panel), "cbDrive");
  cb_drive_->setGeometry(190, 145, 90, 26);
  // Exclusive, yet none is selected until the user picks one.
  drive_choice_ = new QButtonGroup(this);
  drive_choice_->addButton(rb_fixed_);
  drive_choice_->addButton(rb_removable_);
  drive_choice_->addButton(rb_drive_letter_);

  btn_immunize_ = Named(new QPushButton(QStringLiteral("开始免疫"), this), "btnImmunize");
  btn_immunize_->setGeometry(214, 276, 128, 30);
  btn_unimmunize_ = Named(new QPushButton(QStringLiteral("取消免疫"), this), "btnUnimmunize");
  btn_unimmunize_->setGeometry(348, 276, 130, 30);

  connect(chk_immunize_disk_, &QCheckBox::toggled, this, [this](bool ticked) {
    rb_fixed_->setEnabled(ticked);
    rb_removable_->setEnabled(ticked);
    rb_drive_letter_->setEnabled(ticked);
    cb_drive_->setEnabled(ticked);
  });
  connect(btn_immunize_, &QPushButton::clicked, this, &ImmunizePage::StartImmunize);
  connect(btn_unimmunize_, &QPushButton::clicked, this, &ImmunizePage::RemoveImmunity);

  // Set after the connection above, so the toggled signal from ticking 免疫磁盘 runs the lambda and
  // the drive options start enabled.
  chk_disable_autorun_->setChecked(true);
  chk_immunize_disk_->setChecked(true);
}

// request_stop reaches the job through the stop_token handed to JobControl, and the join waits for
// the worker to return. A queued OnFinished aimed at this page is dropped once the page is gone.
ImmunizePage::~ImmunizePage() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void ImmunizePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The list is filled on the first show only. If no drive was found it stays empty and is filled
  // again at the next show.
  if (cb_drive_->count() == 0) FillDriveList();
}

void ImmunizePage::FillDriveList() {
  const Machine& machine = ctx_.machine();
  for (char letter : GetFixedDrives(machine) + GetRemovableDrives(machine)) {
    cb_drive_->addItem(QString(QChar(letter)) + QStringLiteral(":\\"));
  }
}

void ImmunizePage::SetBusy(bool busy) {
  btn_immunize_->setEnabled(!busy);
  btn_unimmunize_->setEnabled(!busy);
}

void ImmunizePage::StartImmunize() {
  if (running()) return;
  ImmunizeRequest request;
  request.disable_autorun = chk_disable_autorun_->isChecked();
  request.immunize_drives = chk_immunize_disk_->isChecked();
  // When no radio button is ticked, or 指定盘符 is ticked with an empty list, drives and chosen keep
  // the defaults ImmunizeRequest gives them.
  if (rb_fixed_->isChecked()) {
    request.drives = DriveChoice::kFixed;
  } else if (rb_removable_->isChecked()) {
    request.drives = DriveChoice::kRemovable;
  } else if (rb_drive_letter_->isChecked() && !cb_drive_->currentText().isEmpty()) {
    // An empty list chooses no drive: that is no immunisation, not an empty one that succeeded.
    request.drives = DriveChoice::kChosen;
    request.chosen = cb_drive_->currentText().toStdString();
  }
  SetBusy(true);
  // The request and the message settings are copied here on the window thread, so the worker reads
  // neither the controls nor ctx_.messages.
  worker_ = std::jthread([this, request, messages = ctx_.messages](std::stop_token token) {
    DeferredMessages ui;
    Context job_ctx(ctx_.machine(), ui, ctx_.program_folder());
    job_ctx.messages = messages;
    JobControl job(token, nullptr);
    bool outcome = false;
    QString error;
    // An exception leaves outcome false and carries its text to the window thread instead of
    // ending the worker.
    try {
      outcome = RunImmunization(job_ctx, desktop_, request, job).outcome;
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
    // Queued with this page as context, so OnFinished runs on the window thread.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, shown = std::move(ui.messages), error] {
          OnFinished(outcome, shown, error);
        },
        Qt::QueuedConnection);
  });
}

void ImmunizePage::OnFinished(bool outcome, const std::vector<MessageRequest>& messages,
                              const QString& error) {
  // The worker has already posted this call and is returning. Joining it makes worker_
  // non-joinable, so running() becomes false and a new job can start.
  worker_.join();
  SetBusy(false);
  // The error box comes first, then the job's boxes in the order the job asked for them.
  if (!error.isEmpty()) ShowErrorBox(window(), error.toStdString());
  for (const MessageRequest& message : messages) ctx_.ui().ShowMessage(message);
  emit finished(outcome);
}

void ImmunizePage::RemoveImmunity() {
  if (running()) return;
  RunGuarded(window(), [this] { tvx::RemoveImmunity(ctx_, desktop_, launch_); });
}

}  // namespace tvx
