/*
 * Drives a manual scan on a shared ScanRunner: three target ticks, one button that starts or
 * stops, a label for the current path, a status label and a three-column result list. The runner's
 * signals do the rest: phase and progress update the labels unless the user pressed stop, each
 * finding adds a row, incomplete stores a warning and finished writes the final status.
 * stop_pressed_ and incomplete_ carry state from the button click to OnFinished; both are reset
 * when a scan starts, and stop_pressed_ again when it finishes. Every shown message is a numbered
 * language string read through Message.
 */
#include "app/scan_page.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "app/multilanguage.h"
#include "app/quarantine_window.h"
#include "app/scan_runner.h"
#include "base/context.h"
#include "base/path_name.h"
#include "clean/action_policy.h"
#include "config/language.h"
#include "platform/ini.h"

namespace tvx {

namespace {

// Language string numbers for Message. The stop caption is also the button's text while a scan
// runs; the scan caption puts it back.
constexpr int kStopCaption = 36;  // also the status after the user stopped a scan
constexpr int kScanning = 37;
constexpr int kInMemory = 38;
constexpr int kRemoved = 39;
constexpr int kFoundSome = 41;
constexpr int kOnLocalDisk = 42;
constexpr int kOnRemovableDrive = 43;
constexpr int kFoundNothing = 44;
constexpr int kIncomplete = 85;  // %1 files, %2 folders, %3 drives left unexamined
constexpr int kScanCaption = 68;

}  // namespace

ScanPage::ScanPage(Context& ctx, ScanRunner& runner, QWidget* parent)
    : QWidget(parent), ctx_(ctx), runner_(runner) {
  setObjectName("tsScan");
  setWindowTitle(QStringLiteral("手动扫描"));
  auto* target_label = new QLabel(QStringLiteral("请选择扫描的对象"), this);
  target_label->setObjectName("lblScanTarget");
  target_label->setGeometry(12, 8, 460, 20);

  auto* panel = new QGroupBox(this);
  panel->setObjectName("pnlScanTarget");
  panel->setGeometry(12, 30, 466, 92);
  chk_ram_ = new QCheckBox(QStringLiteral("内存"), panel);
  chk_ram_->setObjectName("chkRam");
  chk_ram_->setGeometry(14, 10, 130, 22);
  chk_harddisk_ = new QCheckBox(QStringLiteral("本地硬盘"), panel);
  chk_harddisk_->setObjectName("chkHarddisk");
  chk_harddisk_->setGeometry(150, 10, 150, 22);
  chk_usb_ = new QCheckBox(QStringLiteral("移动存储"), panel);
  chk_usb_->setObjectName("chkUSB");
  chk_usb_->setGeometry(306, 10, 150, 22);
  btn_scan_ = new QPushButton(QStringLiteral("开始扫描"), panel);
  btn_scan_->setObjectName("btnScan");
  btn_scan_->setGeometry(14, 40, 110, 28);
  progress_label_ = new QLabel(QStringLiteral(" "), panel);
  progress_label_->setObjectName("Label14");
  progress_label_->setGeometry(134, 36, 324, 20);
  status_label_ = new QLabel(panel);
  status_label_->setObjectName("Label18");
  status_label_->setGeometry(134, 58, 324, 20);

  result_list_ = new QTreeWidget(this);
  result_list_->setObjectName("lvScanResult");
  result_list_->setGeometry(12, 130, 466, 196);
  result_list_->setRootIsDecorated(false);
  result_list_->setColumnCount(3);
  result_list_->setHeaderLabels(
      {QStringLiteral("名称"), QStringLiteral("路径"), QStringLiteral("处理结果")});
  // 120 + 70 + 260 = 450 pixels, inside the 466-pixel view; only the location column is widened
  // later.
  result_list_->setColumnWidth(0, 120);
  result_list_->setColumnWidth(1, 70);
  result_list_->setColumnWidth(2, 260);
  // Report view with grid lines.
  result_list_->setStyleSheet(
      QStringLiteral("QTreeView::item { border-right: 1px solid #d8d8d8; "
                     "border-bottom: 1px solid #d8d8d8; }"));

  // What the scan removed is kept in the quarantine: the list leads there.
  auto* result_menu = new QMenu(this);
  result_menu->setObjectName("pmScanResult");
  QAction* quarantine = result_menu->addAction(QStringLiteral("隔离区..."));
  quarantine->setObjectName("miScanQuarantine");
  // Opens without blocking, parented to the top-level window, so the scan page stays usable.
  connect(quarantine, &QAction::triggered, this, [this] { TfrmQuarantine::Open(ctx_, window()); });
  result_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(result_list_, &QWidget::customContextMenuRequested, this, [this, result_menu](QPoint at) {
    // The request's position is in the viewport's coordinates, so it is mapped from the viewport,
    // not from the list.
    result_menu->popup(result_list_->viewport()->mapToGlobal(at));
  });

  // All three targets start ticked.
  TickAllTargets();
  connect(btn_scan_, &QPushButton::clicked, this, &ScanPage::ScanButtonClick);
  connect(&runner_, &ScanRunner::phase, this, &ScanPage::OnPhase);
  connect(&runner_, &ScanRunner::progress, this, &ScanPage::OnProgress);
  connect(&runner_, &ScanRunner::finding, this, &ScanPage::OnFinding);
  connect(&runner_, &ScanRunner::finished, this, &ScanPage::OnFinished);
  connect(&runner_, &ScanRunner::incomplete, this, &ScanPage::OnIncomplete);
}

void ScanPage::OnIncomplete(int files, int folders, int drives, const QStringList& paths) {
  QString text = Message(kIncomplete);
  // A language file without this string still gets a readable warning.
  if (text.isEmpty()) {
    text = QStringLiteral("Incomplete: %1 files, %2 folders, %3 drives unread");
  }
  // Each arg fills the lowest remaining placeholder: 3 files, 1 folder, 0 drives gives
  // "Incomplete: 3 files, 1 folders, 0 drives unread". It is kept until OnFinished shows it.
  incomplete_ = text.arg(files).arg(folders).arg(drives);
  // The unread paths, one per line, wait in the tooltip for OnFinished.
  status_label_->setToolTip(paths.join(QLatin1Char('\n')));
}

QString ScanPage::Message(int number) const {
  return QString::fromStdString(GetLangString(ctx_, number));
}

void ScanPage::TickAllTargets() {
  chk_ram_->setChecked(true);
  chk_harddisk_->setChecked(true);
  chk_usb_->setChecked(true);
}

bool ScanPage::scanning() const { return runner_.running(); }

void ScanPage::ScanButtonClick() {
  if (runner_.running()) {
    // A second click while the stop is pending does nothing.
    if (stop_pressed_) return;
    stop_pressed_ = true;
    // The button and status change at once; OnFinished later keeps the stop status because
    // stop_pressed_ is set.
    runner_.stop();
    btn_scan_->setText(Message(kScanCaption));
    status_label_->setText(Message(kStopCaption));
    progress_label_->setText(QStringLiteral(" "));
    return;
  }
  ManualScanOptions options;
  options.memory = chk_ram_->isChecked();
  options.fixed = chk_harddisk_->isChecked();
  options.removable = chk_usb_->isChecked();
  // Everything left by the previous scan is cleared before the new one starts, the warning colour
  // too.
  stop_pressed_ = false;
  incomplete_.clear();
  status_label_->setToolTip(QString());
  status_label_->setStyleSheet(QString());
  result_list_->clear();
  btn_scan_->setText(Message(kStopCaption));
  if (!runner_.Start(options)) return;
  // With no target ticked the runner is still started, but "scanning" is not shown.
  if (!options.memory && !options.fixed && !options.removable) return;
  status_label_->setText(Message(kScanning));
}

void ScanPage::OnPhase(int job_phase) {
  // After the user pressed stop, late signals must not replace the stop status.
  if (stop_pressed_) return;
  auto phase = static_cast<JobPhase>(job_phase);
  if (phase == JobPhase::kMemory || phase == JobPhase::kFixedDrives ||
      phase == JobPhase::kRemovableDrives) {
    status_label_->setText(Message(kScanning));
  } else if (phase == JobPhase::kRecovery) {
    // The recovery phase says something was found; phases not named here leave the status as it
    // is.
    status_label_->setText(Message(kFoundSome));
  }
}

void ScanPage::OnProgress(const QString& path) {
  if (stop_pressed_) return;
  // Linux has no short names: the path is shortened in the middle to fit the label.
  QFontMetrics metrics(progress_label_->font());
  // Cut in the middle, so the start of the path and the file name both stay visible.
  progress_label_->setText(metrics.elidedText(path, Qt::ElideMiddle, progress_label_->width()));
}

void ScanPage::OnFinding(const FindingRow& row) {
  QString name;
  QString where;
  QString result = Message(kRemoved);
  // A held-back action replaces the default "removed" text, whatever the location.
  if (!row.reason.empty()) {
    // An action the cleaning held back: the file or program is named, never acted on.
    result = QString::fromStdString(HeldActionText(row.reason, row.package));
  } else if (row.action == FindingAction::kRegistryValueRemoved) {
    result = QStringLiteral("start-up value removed");
  }
  // Only a memory finding that was neither held back nor a start-up value is shown by its threat
  // name with its note; every other row is shown by its path.
  if (row.location == FindingLocation::kMemory && row.reason.empty() &&
      row.action != FindingAction::kRegistryValueRemoved) {
    name = QString::fromStdString(row.threat);
    where = Message(kInMemory);
    if (!row.note.empty()) result += " " + QString::fromStdString(row.note);
  } else {
    // A file whose deletion waits for the next start is still there: it is shown by its name.
    name = QString::fromStdString(
        row.outcome == FindingOutcome::kScheduled ? std::string(FileNamePart(row.path)) : row.path);
    where = Message(row.location == FindingLocation::kMemory      ? kInMemory
                    : row.location == FindingLocation::kLocalDisk ? kOnLocalDisk
                                                                  : kOnRemovableDrive);
  }
  // The suffix comes from the MainForm section of the language file in force, with a built-in text
  // when the key is missing or empty.
  if (row.outcome == FindingOutcome::kRemovedNotKept) {
    // The quarantine could not take a copy: the user must know there is no way back.
    std::optional<std::string> text =
        IniLookup(LanguageFileInForce(ctx_), "MainForm", "lvScanResult.NotKept");
    result += QStringLiteral(" (") +
              (text && !text->empty() ? QString::fromStdString(*text)
                                      : QStringLiteral("已删除，未保留副本")) +
              QStringLiteral(")");
  }
  auto* item = new QTreeWidgetItem(result_list_, {name, where, result});
  // The full path, or the threat name for rows without one; the name column may show only the file
  // name.
  item->setToolTip(0, QString::fromStdString(row.path.empty() ? row.threat : row.path));
  item->setToolTip(2, result);
  // The location column is narrow by design; a longer translation widens it rather than being
  // cut off.
  int needed = result_list_->fontMetrics().horizontalAdvance(where) + 16;
  // The column only grows: a location 80 pixels wide needs 96, which replaces 70.
  if (needed > result_list_->columnWidth(1)) result_list_->setColumnWidth(1, needed);
}

void ScanPage::OnFinished(bool stopped) {
  btn_scan_->setText(Message(kScanCaption));
  progress_label_->setText(QStringLiteral(" "));
  // A scan the user stopped keeps saying so: "nothing found" would claim a whole scan.
  if (stopped && stop_pressed_) {
    status_label_->setText(Message(kStopCaption));
  } else {
    // The verdict follows the row count, so held-back and not-kept rows count as found.
    status_label_->setText(
        Message(result_list_->topLevelItemCount() > 0 ? kFoundSome : kFoundNothing));
  }
  // What was left unread is no clean verdict: the warning takes the status line.
  if (!incomplete_.isEmpty() && !(stopped && stop_pressed_)) {
    // Cut to the label's width and shown in red; the full text goes to the tooltip, above the
    // unread paths if OnIncomplete set them.
    status_label_->setText(status_label_->fontMetrics().elidedText(incomplete_, Qt::ElideRight,
                                                                   status_label_->width()));
    status_label_->setStyleSheet(QStringLiteral("color: #b00020;"));
    if (status_label_->toolTip().isEmpty())
      status_label_->setToolTip(incomplete_);
    else
      status_label_->setToolTip(incomplete_ + QLatin1Char('\n') + status_label_->toolTip());
  }
  // Cleared so the next scan's phase and progress signals are shown.
  stop_pressed_ = false;
}

}  // namespace tvx
