#include "app/report_page.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <climits>

#include "app/error_box.h"
#include "app/manual_select.h"
#include "base/context.h"
#include "base/error.h"
#include "base/job.h"

namespace tvx {

namespace {

// The list box scrolls this much past its widest line.
constexpr int kExtentMargin = 50;

// Forwards the sending phase's byte counts, at most every 40 ms and always the last one.
class UploadEvents : public JobEvents {
 public:
  explicit UploadEvents(UploadRunner& runner) : runner_(runner) {}
  void OnProgress(const JobProgress& progress) override {
    const uint64_t total = progress.total.value_or(0);
    auto now = std::chrono::steady_clock::now();
    if (progress.done < total && now - last_ < std::chrono::milliseconds(40)) return;
    last_ = now;
    emit runner_.progress(static_cast<qint64>(progress.done), static_cast<qint64>(total));
  }

 private:
  UploadRunner& runner_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

UploadRunner::UploadRunner(Context& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

UploadRunner::~UploadRunner() {
  stop_.request_stop();
  if (worker_.joinable()) worker_.join();
}

bool UploadRunner::Start(SubmitBatch batch, SubmitSettings settings) {
  if (running_.exchange(true)) return false;
  if (worker_.joinable()) worker_.join();
  stop_ = std::stop_source();
  worker_ = std::jthread(
      [this, batch = std::move(batch), settings = std::move(settings),
       token = stop_.get_token()]() mutable { Run(std::move(batch), std::move(settings), token); });
  return true;
}

void UploadRunner::Stop() { stop_.request_stop(); }

void UploadRunner::Run(SubmitBatch batch, SubmitSettings settings, std::stop_token token) {
  UploadEvents events(*this);
  JobControl job(token, &events);
  SubmitOutcome outcome = SubmitOutcome::kFailed;
  QString error;
  archived_.clear();
  try {
    outcome = RunJob(
        job, [&] { return SendSubmitBatch(ctx_.machine(), batch, settings, &job, archived_); });
  } catch (const std::exception& failure) {
    // The page shows it in the window's error box.
    outcome = SubmitOutcome::kFailed;
    error = QString::fromStdString(failure.what());
  }
  running_ = false;
  emit finished(static_cast<int>(outcome), error, token.stop_requested());
}

ReportPage::ReportPage(Context& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), submission_(ctx) {
  setObjectName(QStringLiteral("tsReport"));
  setWindowTitle(QStringLiteral("自动上传"));

  auto* title = new QLabel(QStringLiteral("提交无法清除的病毒"), this);
  title->setObjectName(QStringLiteral("lblReportTitle"));
  title->setGeometry(12, 8, 466, 22);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 1);
  title->setFont(bold);

  auto* list_label = new QLabel(QStringLiteral("可疑病毒文件列表"), this);
  list_label->setObjectName(QStringLiteral("lblSuspectList"));
  list_label->setGeometry(12, 34, 466, 20);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("ListBox1"));
  list_->setGeometry(12, 56, 466, 150);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("pb1"));
  progress_->setGeometry(12, 212, 466, 18);
  progress_->setRange(0, 100);
  progress_->setValue(0);

  auto* note = new QLabel(
      QStringLiteral(
          "我们会尽快对病毒进行分析并更新病毒库，请在48小时内更新\r\n病毒库，再次扫描清除病毒。"),
      this);
  note->setObjectName(QStringLiteral("lblReportNote"));
  note->setGeometry(12, 234, 466, 52);
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  detect_ = new QPushButton(QStringLiteral("自动检测"), this);
  detect_->setObjectName(QStringLiteral("Button16"));
  add_ = new QPushButton(QStringLiteral("手动添加"), this);
  add_->setObjectName(QStringLiteral("Button17"));
  submit_ = new QPushButton(QStringLiteral("提交文件"), this);
  submit_->setObjectName(QStringLiteral("Button18"));
  int x = 478;
  for (QPushButton* button : {submit_, add_, detect_}) {
    x -= 110;
    button->setGeometry(x, 294, 104, 30);
  }
  connect(detect_, &QPushButton::clicked, this, &ReportPage::DetectClick);
  connect(add_, &QPushButton::clicked, this, &ReportPage::AddClick);
  connect(submit_, &QPushButton::clicked, this, &ReportPage::SubmitClick);

  runner_ = new UploadRunner(ctx_, this);
  connect(runner_, &UploadRunner::progress, this, &ReportPage::OnProgress);
  connect(runner_, &UploadRunner::finished, this, &ReportPage::OnFinished);
}

ReportPage::~ReportPage() {
  // An upload still running is stopped here, before the lists it was taken from go: the
  // archive is removed and nothing is shown.
  delete runner_;
  runner_ = nullptr;
}

void ReportPage::DetectClick() {
  RunGuarded(this, [this] {
    submission_.DetectAutomatically(DriveDetectionChecks(ctx_.machine()));
    ShowLines();
  });
}

void ReportPage::AddClick() {
  RunGuarded(this, [this] {
    std::optional<TextList> chosen = Tfrm_ManualSelect::Choose(ctx_, window());
    if (chosen && !chosen->empty()) {
      submission_.AddFiles(*chosen);
      AddLines(*chosen);
    }
  });
  // Also after Cancel: the list scrolls over its widest line.
  ApplyHorizontalExtent();
}

void ReportPage::SubmitClick() {
  // One upload at a time: a second would pack into the archive the first one is sending. The
  // page's batch lives until the end of its upload has been handled here.
  if (uploading()) return;
  RunGuarded(this, [this] {
    batch_ = submission_.BeginSubmit();
    if (!batch_) return;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    runner_->Start(*batch_, settings_);
  });
}

void ReportPage::OnProgress(qint64 done, qint64 total) {
  if (total <= 0) return;
  // The bar counts in int: a body past 2 GiB is shown in coarser steps.
  qint64 scale = 1;
  while (total / scale > INT_MAX) scale *= 2;
  progress_->setRange(0, static_cast<int>(total / scale));
  progress_->setValue(static_cast<int>(std::min(done, total) / scale));
}

void ReportPage::OnFinished(int outcome, const QString& error, bool stopped) {
  if (!batch_) return;
  SubmitBatch batch = std::move(*batch_);
  batch_.reset();
  auto result = static_cast<SubmitOutcome>(outcome);
  if (stopped && result != SubmitOutcome::kSent) {
    // The program is ending: nothing more is said.
    emit uploadEnded();
    return;
  }
  RunGuarded(this, [&] { submission_.EndSubmit(batch, result, runner_->TakeArchived()); });
  if (result == SubmitOutcome::kFailed) ShowErrorBox(this, error.toStdString());
  emit uploadEnded();
}

void ReportPage::ShowLines() {
  list_->clear();
  AddLines(submission_.display_lines());
}

void ReportPage::AddLines(const TextList& lines) {
  for (const std::string& line : lines) {
    auto* item = new QListWidgetItem(QString::fromStdString(line), list_);
    item->setToolTip(item->text());
  }
}

void ReportPage::ApplyHorizontalExtent() {
  QFontMetrics metrics(list_->font());
  int widest = 0;
  for (int row = 0; row < list_->count(); ++row) {
    widest = std::max(widest, metrics.horizontalAdvance(list_->item(row)->text()));
  }
  horizontal_extent_ = widest + kExtentMargin;
  // The view scrolls over the widest item: every line is given the extent as its width.
  const int height = metrics.height() + 4;
  for (int row = 0; row < list_->count(); ++row) {
    list_->item(row)->setSizeHint(QSize(horizontal_extent_, height));
  }
}

}  // namespace tvx
