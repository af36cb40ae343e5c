#include "app/scan_runner.h"

#include <chrono>

#include "base/context.h"
#include "data/definition_files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "scan/run_recorder.h"

namespace tvx {

namespace {

// Forwards the manual scan job's events to the window thread. The path being examined goes at
// most every 40 ms (a walk examines thousands of files a second and the label shows only one);
// the rows are what was removed or cleaned, as the page lists them.
class EventForwarder : public JobEvents {
 public:
  explicit EventForwarder(ScanRunner& runner) : runner_(runner) {}
  void OnPhase(JobPhase phase) override { emit runner_.phase(static_cast<int>(phase)); }
  void OnProgress(const JobProgress& progress) override {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(40)) return;
    last_ = now;
    emit runner_.progress(QString::fromStdString(progress.path));
  }
  void OnFinding(const FindingRow& row) override {
    if (row.action == FindingAction::kVirusCleaned || row.action == FindingAction::kFileRemoved ||
        row.action == FindingAction::kRegistryValueRemoved || !row.reason.empty()) {
      emit runner_.finding(row);
    }
  }

 private:
  ScanRunner& runner_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

ScanRunner::ScanRunner(Context& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
  qRegisterMetaType<tvx::FindingRow>();
}

ScanRunner::~ScanRunner() {
  stop_.request_stop();
  if (worker_.joinable()) worker_.join();
}

bool ScanRunner::Start(const ManualScanOptions& options) {
  if (running_.exchange(true)) return false;
  if (worker_.joinable()) worker_.join();
  stop_ = std::stop_source();
  worker_ = std::jthread([this, options, token = stop_.get_token()] { Run(options, token); });
  return true;
}

void ScanRunner::stop() { stop_.request_stop(); }

void ScanRunner::ReportUnexamined(const ManualScanOptions& options, const WalkCounts& counts) {
  QStringList paths;
  for (const std::string& path : counts.unreadable_paths) paths << QString::fromStdString(path);
  int drives = 0;
  const Machine& machine = ctx_.machine();
  for (const DriveInfo& drive : machine.Drives()) {
    // Drive A: is never scanned (a floppy slot), as the drive lists leave it out.
    const bool chosen = (drive.type == DRIVE_FIXED && options.fixed) ||
                        (drive.type == DRIVE_REMOVABLE && options.removable);
    if (!chosen || drive.letter == 'A' || machine.IsDriveReady(drive.letter)) continue;
    ++drives;
    paths << QString(QChar(drive.letter)) + QStringLiteral(":\\");
  }
  if (!counts.left_unread() && drives == 0) return;
  // A file too large to be examined is unread as far as the verdict goes.
  emit incomplete(static_cast<int>(counts.unreadable_files + counts.too_large_unread),
                  static_cast<int>(counts.unreadable_folders), drives, paths);
}

void ScanRunner::Run(ManualScanOptions options, std::stop_token token) {
  EventForwarder events(*this);
  // The run's record: a history that cannot be written leaves the scan unrecorded.
  RunRecorder record(ctx_, kRunManualScan, &events);
  for (const DriveInfo& drive : ctx_.machine().Drives()) {
    if ((drive.type == DRIVE_FIXED && options.fixed) ||
        (drive.type == DRIVE_REMOVABLE && options.removable)) {
      record.AddDrive(drive.letter);
    }
  }
  JobControl job(token, &record);
  SystemProcessTable table(ctx_.machine());
  bool stopped = false;
  try {
    RequireCompleteSignatureSet(ctx_.machine());
    const ManualScanResult result = RunManualScan(ctx_, table, options, job);
    stopped = result.stopped;
    record.SetCounts(result.counts);
    if (result.counts.left_unread()) record.AddIncomplete("files or folders not read");
    ReportUnexamined(options, result.counts);
  } catch (const std::exception& error) {
    // The rows found so far stay on the page; the error goes to the window's error box.
    stopped = true;
    record.MarkFailed(error.what());
    emit failed(QString::fromStdString(error.what()));
  }
  record.Finish();
  if (record.run_id() > 0) emit recorded(record.run_id());
  running_ = false;
  emit finished(stopped || token.stop_requested());
}

}  // namespace tvx
