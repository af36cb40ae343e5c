/*
 * Runs the small always-on-top window for one drive's scan. The constructor builds the labels, the
 * bar and the two buttons, and starts a timer that keeps cycling the bar. While the drive is
 * scanned, ShowScanning gets each path and ShowLastCheck gets the drive's earlier result.
 * Whichever of ScanEnded and Cancel comes first sets ended_, stops the timer and closes the window
 * with its own result code; any later call to either does nothing. The window deletes itself once
 * it closes.
 */
#include "app/scan_process_window.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/shell.h"

namespace {

// With a 500 ms tick the bar climbs 0, 5, …, 100 in 20 ticks (10 s), and the tick after it reaches
// 100 sets it back to 0.
constexpr int kBarStep = 5;
constexpr int kBarIntervalMs = 500;
// Results passed to done(): 1 when the scan ended and 2 when it was cancelled, so whoever waits on
// the window can tell the two apart.
constexpr int kModalDone = 1;
constexpr int kModalCancelled = 2;

}  // namespace

TfrmScanProcess::TfrmScanProcess(QChar drive_letter, QString native_root, bool entire_drive,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      drive_letter_(drive_letter),
      native_root_(std::move(native_root)),
      entire_drive_(entire_drive) {
  setObjectName(QStringLiteral("frmScanProcess"));
  setWindowTitle(QStringLiteral("扫描USB存储设备"));
  // The dialog frees itself after done() closes it, so no holder may use it once its result has
  // arrived.
  setAttribute(Qt::WA_DeleteOnClose);

  label1_ = new QLabel(
      QStringLiteral("正在扫描您的USB存储设备, 以确保其安全性, 约在1分钟内完成, 请稍候"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setWordWrap(true);
  // Keeps room for the wrapped two-line message, so that replacing it with the shorter done text
  // does not make the window jump.
  label1_->setMinimumHeight(fontMetrics().lineSpacing() * 2);
  // The text Label1 takes when the scan found nothing; translated with the window.
  done_text_ = new QLabel(QStringLiteral("扫描已完成没有发现病毒"), this);
  done_text_->setObjectName(QStringLiteral("lblDone"));
  // It is never put in the layout; ScanEnded only reads its text.
  done_text_->hide();

  last_check_ = new QLabel(this);
  last_check_->setObjectName(QStringLiteral("lblLastCheck"));
  last_check_->setWordWrap(true);
  last_check_->hide();

  auto* label2 = new QLabel(QStringLiteral("正在扫描："), this);
  label2->setObjectName(QStringLiteral("Label2"));
  label3_ = new QLabel(this);
  label3_->setObjectName(QStringLiteral("Label3"));
  label3_->setTextFormat(Qt::PlainText);
  // With an ignored horizontal policy a long path cannot widen the fixed-width window;
  // ShowScanning shortens the text to the label's width instead.
  label3_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  pbscan_ = new QProgressBar(this);
  pbscan_->setObjectName(QStringLiteral("pbscan"));
  pbscan_->setRange(0, 100);
  pbscan_->setValue(0);
  pbscan_->setTextVisible(false);

  auto* open = new QPushButton(QStringLiteral("安全打开"), this);
  open->setObjectName(QStringLiteral("Button1"));
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  connect(open, &QPushButton::clicked, this, &TfrmScanProcess::OpenDrive);
  connect(cancel, &QPushButton::clicked, this, &TfrmScanProcess::Cancel);

  // The bar shows activity only: it does not measure the scan.
  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(kBarIntervalMs);
  // The tick only advances the bar and does not read the scan's progress.
  connect(timer1_, &QTimer::timeout, this,
          [this] { pbscan_->setValue(pbscan_->value() < 100 ? pbscan_->value() + kBarStep : 0); });
  timer1_->start();

  auto* path_row = new QHBoxLayout;
  path_row->addWidget(label2);
  path_row->addWidget(label3_, 1);
  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  button_row->addWidget(open);
  button_row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label1_);
  layout->addWidget(last_check_);
  layout->addLayout(path_row);
  layout->addWidget(pbscan_);
  layout->addLayout(button_row);
  // The width is fixed at 64 average characters, so only the height changes when the last-check
  // line appears.
  setFixedWidth(fontMetrics().averageCharWidth() * 64);
}

void TfrmScanProcess::ShowScanning(const QString& path) {
  QFontMetrics metrics(label3_->font());
  // Shortening in the middle keeps both the drive root and the file name visible; the tooltip
  // holds the full path.
  label3_->setText(metrics.elidedText(path, Qt::ElideMiddle, label3_->width()));
  label3_->setToolTip(path);
}

void TfrmScanProcess::ScanEnded(bool nothing_found) {
  // A cancel that lands just before the scan reports its end must not close the window a second
  // time or overwrite its result.
  if (ended_) return;
  ended_ = true;
  timer1_->stop();
  if (nothing_found) label1_->setText(done_text_->text());
  done(kModalDone);
}

void TfrmScanProcess::Cancel() {
  if (ended_) return;
  ended_ = true;
  timer1_->stop();
  // The signal goes out before done(), so the stop is requested while the window still exists.
  emit cancelRequested();
  done(kModalCancelled);
}

// QDialog routes both Escape and the frame's close button here, so both emit cancelRequested just
// as the button does.
void TfrmScanProcess::reject() { Cancel(); }

void TfrmScanProcess::OpenDrive() {
  // A failed open is not reported; the scan goes on either way.
  tvx::ShellOpen(native_root_.toStdString());
}

void TfrmScanProcess::ShowLastCheck(const QString& text) {
  last_check_->setText(text);
  last_check_->setVisible(!text.isEmpty());
  // The height is recomputed so the window grows or shrinks as the last-check line is shown or
  // hidden.
  adjustSize();
}
