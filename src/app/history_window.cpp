/*
 * Builds and drives the history window over a store opened from the context. Reload opens the
 * store once, fills the drive filter from the drives of all runs and then calls FillList. FillList
 * lists the runs that match the chosen drive and keeps each run's id on its row; choosing a row
 * runs ShowReport. If the store cannot be opened, the notice label says why, and the list, report
 * and export stay empty.
 */
#include "app/history_window.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <set>
#include <utility>

#include "app/error_box.h"
#include "app/multilanguage.h"
#include "base/context.h"
#include "base/error.h"
#include "data/history_store.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "scan/run_recorder.h"
#include "scan/run_report.h"

namespace {

// The section of the language file whose keys Text looks up.
constexpr const char* kSection = "frmHistory";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The drives of a run as the list shows them: "E: STICK".
QString DrivesText(const tvx::RunRecord& run) {
  QStringList drives;
  for (const tvx::RunDrive& drive : run.drives) {
    // A drive without a letter is named by its root; several drives are joined with a comma and a
    // space.
    QString name = drive.letter.empty() ? Q(drive.root) : Q(drive.letter) + ":";
    if (!drive.label.empty()) name += " " + Q(drive.label);
    drives << name;
  }
  return drives.join(QStringLiteral(", "));
}

// A verdict's icon: clean and cleaned runs pass, what left threats or failed is an error, what
// gave no verdict a warning.
QIcon VerdictIcon(const QStyle* style, std::string_view verdict) {
  if (verdict == "clean" || verdict == "cleaned") {
    return style->standardIcon(QStyle::SP_DialogApplyButton);
  }
  if (verdict == "threats-left" || verdict == "failed") {
    return style->standardIcon(QStyle::SP_MessageBoxCritical);
  }
  if (verdict == "running") return style->standardIcon(QStyle::SP_BrowserReload);
  return style->standardIcon(QStyle::SP_MessageBoxWarning);
}

}  // namespace

HistoryWindow::HistoryWindow(tvx::Context& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("frmHistory"));
  setWindowTitle(QStringLiteral("历史记录"));

  auto* drive_label = new QLabel(QStringLiteral("驱动器："), this);
  drive_label->setObjectName(QStringLiteral("lblDrive"));
  drive_ = new QComboBox(this);
  drive_->setObjectName(QStringLiteral("cboDrive"));
  drive_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("lvRuns"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("类型"), QStringLiteral("驱动器"),
                          QStringLiteral("结果"), QStringLiteral("发现")});
  const int unit = fontMetrics().averageCharWidth();
  // The width of a full timestamp plus four average characters of margin.
  list_->setColumnWidth(
      0, fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + unit * 4);
  list_->setColumnWidth(1, unit * 14);
  list_->setColumnWidth(2, unit * 16);
  list_->setColumnWidth(3, unit * 16);
  list_->setMinimumWidth(unit * 80);

  report_ = new QTextBrowser(this);
  report_->setObjectName(QStringLiteral("txtReport"));
  report_->setOpenLinks(false);
  report_->setMinimumWidth(unit * 70);

  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("lblNotice"));
  notice_->setWordWrap(true);
  notice_->hide();

  export_ = new QPushButton(QStringLiteral("导出..."), this);
  export_->setObjectName(QStringLiteral("btnExport"));
  export_->setEnabled(false);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  connect(export_, &QPushButton::clicked, this, &HistoryWindow::ExportSelected);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &HistoryWindow::ShowReport);
  // Changing the index refills the list, which is how choosing a drive narrows it and how
  // ShowRun's reset widens it again.
  connect(drive_, &QComboBox::currentIndexChanged, this, &HistoryWindow::FillList);

  auto* filter = new QHBoxLayout;
  filter->addWidget(drive_label);
  filter->addWidget(drive_);
  filter->addStretch(1);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(list_);
  splitter->addWidget(report_);
  splitter->setStretchFactor(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(export_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filter);
  layout->addWidget(splitter, 1);
  layout->addWidget(notice_);
  layout->addLayout(buttons);
  resize(unit * 170, 480);
}

HistoryWindow::~HistoryWindow() = default;

HistoryWindow* HistoryWindow::Open(tvx::Context& ctx, QWidget* parent, int64_t run) {
  auto* window = new HistoryWindow(ctx, parent);
  // The window is non-modal and deletes itself when closed, so the returned pointer dangles once
  // the user closes it.
  window->setAttribute(Qt::WA_DeleteOnClose);
  tvx::TranslateWindow(window, ctx);
  // Reload has to come before ShowRun, because a run can only be chosen once the list is filled.
  window->Reload();
  if (run > 0) window->ShowRun(run);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

QString HistoryWindow::Text(const char* key, const char* fallback) const {
  std::optional<std::string> text = tvx::IniLookup(tvx::LanguageFileInForce(ctx_), kSection, key);
  // A missing or empty entry falls back to the built-in text.
  if (!text || text->empty()) return QString::fromUtf8(fallback);
  return Q(*text);
}

void HistoryWindow::Reload() {
  notice_->hide();
  try {
    // The store is opened once and then kept; after a failure store_ stays null, so the next
    // Reload tries again and the other methods return early.
    if (!store_) store_ = tvx::OpenHistoryStore(ctx_);
  } catch (const tvx::Error& error) {
    // No history can be had here: the window says why instead of listing nothing.
    notice_->setText(Q(error.what()));
    notice_->show();
    return;
  }
  // The chosen drive key is remembered so that the rebuilt filter can select it again.
  const QString chosen = drive_->currentData().toString();
  // Blocks currentIndexChanged while the combo is rebuilt, so FillList runs once at the end
  // instead of on every change.
  QSignalBlocker quiet(drive_);
  drive_->clear();
  // The first item carries an empty key; the others carry the UUID or letter that FillList passes
  // to the store's filter.
  drive_->addItem(Text("AllDrives", "全部驱动器"), QString());
  std::set<std::pair<std::string, std::string>> seen;
  tvx::RunGuarded(this, [&] {
    for (const tvx::RunSummary& summary : store_->ListRuns({})) {
      for (const tvx::RunDrive& drive : summary.run.drives) {
        // A volume by its UUID (it keeps that under any letter), else the drive letter.
        const std::string key = drive.uuid.empty() ? drive.letter : drive.uuid;
        // Drives without a usable key are skipped, and each key and label pair is added only once.
        if (key.empty() || !seen.insert({key, drive.label}).second) continue;
        QString name = drive.uuid.empty() ? Q(drive.letter) + ":" : Q(drive.uuid);
        if (!drive.label.empty()) name = Q(drive.label) + " (" + name + ")";
        drive_->addItem(name, Q(key));
      }
    }
  });
  // findData gives -1 when the remembered drive no longer appears, and the filter then falls back
  // to the first item.
  drive_->setCurrentIndex(std::max(0, drive_->findData(chosen)));
  FillList();
}

void HistoryWindow::FillList() {
  list_->clear();
  report_->clear();
  export_->setEnabled(false);
  if (!store_) return;
  const tvx::ReportTexts texts(ctx_);
  tvx::RunGuarded(this, [&] {
    tvx::RunFilter filter;
    filter.drive = drive_->currentData().toString().toStdString();
    for (const tvx::RunSummary& summary : store_->ListRuns(filter)) {
      const tvx::RunRecord& run = summary.run;
      const std::string verdict(tvx::RunVerdict(run, summary.findings, summary.left));
      auto* item = new QTreeWidgetItem(
          list_,
          {Q(tvx::ReportTime(run.started)), Q(texts.Get("Kind." + run.kind)), DrivesText(run),
           Q(texts.Get("Short." + verdict)), QString::number(summary.findings)});
      item->setIcon(3, VerdictIcon(style(), verdict));
      // SelectedRun and ShowRun read back the run id kept in column 0.
      item->setData(0, Qt::UserRole, static_cast<qlonglong>(run.id));
      item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    }
  });
  // Choosing the first row fires itemSelectionChanged, so its report shows at once.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
}

void HistoryWindow::ShowRun(int64_t run) {
  // The first pass searches the filtered list; if the run is not there, the filter switches to all
  // drives and the second pass searches the refilled list. If the filter already showed all
  // drives, the index does not change, nothing is refilled and the selection stays as it was.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list_->topLevelItem(i);
      if (item->data(0, Qt::UserRole).toLongLong() == run) {
        list_->setCurrentItem(item);
        list_->scrollToItem(item);
        return;
      }
    }
    drive_->setCurrentIndex(0);  // the filter hid it
  }
}

int64_t HistoryWindow::SelectedRun() const {
  const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
  // Nothing selected gives 0, which ShowReport and ExportSelected treat as no run.
  if (chosen.isEmpty()) return 0;
  return chosen.front()->data(0, Qt::UserRole).toLongLong();
}

void HistoryWindow::ShowReport() {
  const int64_t id = SelectedRun();
  export_->setEnabled(id > 0);
  report_->clear();
  if (id <= 0 || !store_) return;
  tvx::RunGuarded(this, [&] {
    // A run that is no longer in the store leaves the report blank.
    if (std::optional<tvx::RunRecord> run = store_->LoadRun(id)) {
      report_->setHtml(Q(tvx::FormatRunHtml(*run, tvx::ReportTexts(ctx_))));
    }
  });
}

void HistoryWindow::ExportSelected() {
  const int64_t id = SelectedRun();
  if (id <= 0 || !store_) return;
  const QString html = Text("FilterHtml", "HTML 报告 (*.html)");
  const QString csv = Text("FilterCsv", "CSV 表格 (*.csv)");
  const QString json = Text("FilterJson", "JSON (*.json)");
  // The dialog starts on the HTML filter and writes the user's choice back into filter.
  QString filter = html;
  QString path = QFileDialog::getSaveFileName(
      this, Text("ExportTitle", "导出报告"), QStringLiteral("report-%1.html").arg(id),
      html + QStringLiteral(";;") + csv + QStringLiteral(";;") + json, &filter);
  if (path.isEmpty()) return;
  // The format follows the chosen filter text; for example, choosing CSV and typing /tmp/report
  // gives the format csv and the path /tmp/report.csv.
  const char* format = filter == csv ? "csv" : filter == json ? "json" : "html";
  // Only a path with no dot anywhere in it gets the format's extension appended.
  if (!path.contains('.')) path += QStringLiteral(".") + QString::fromLatin1(format);
  tvx::RunGuarded(this, [&] {
    // The run is loaded again because it may have left the history since it was selected; either
    // failure ends up in the error box.
    std::optional<tvx::RunRecord> run = store_->LoadRun(id);
    if (!run) throw tvx::Error("the run is no longer in the history");
    const std::string report = tvx::FormatRun(*run, tvx::ReportTexts(ctx_), format);
    if (!tvx::WriteWholeFile(ctx_.machine(), path.toStdString(), report)) {
      throw tvx::Error("Cannot write " + path.toStdString());
    }
  });
}
