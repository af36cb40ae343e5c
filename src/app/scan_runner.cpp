#include "app/scan_runner.h"

#include <chrono>

#include "base/context.h"
#include "base/scan_sink.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scan/drive_scan.h"
#include "scan/hidden_recovery.h"
#include "scan/memory_scan.h"

namespace tvx {

namespace {

// Hands the path being examined to the window at most every 40 ms: a walk examines thousands of
// files a second and the label can show only one of them.
class ProgressForwarder : public ScanSink {
 public:
  explicit ProgressForwarder(ScanRunner& runner) : runner_(runner) {}
  void OnProgress(const std::string& path) override {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(40)) return;
    last_ = now;
    emit runner_.progress(QString::fromStdString(path));
  }
  // The memory scan keeps the per-file findings in the Context itself.
  void OnFinding(const std::string&, const std::string&) override {}
  void OnWalkEnded() override {}

 private:
  ScanRunner& runner_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

ScanRunner::ScanRunner(Context& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
  qRegisterMetaType<tvx::FindingRow>();
}

ScanRunner::~ScanRunner() {
  ctx_.stop_scan_flag = true;
  if (worker_.joinable()) worker_.join();
}

bool ScanRunner::Start(const ManualScanOptions& options) {
  if (running_.exchange(true)) return false;
  if (worker_.joinable()) worker_.join();
  ctx_.stop_scan_flag = false;
  worker_ = std::jthread([this, options] { Run(options); });
  return true;
}

void ScanRunner::stop() { ctx_.stop_scan_flag = true; }

void ScanRunner::Run(ManualScanOptions options) {
  ProgressForwarder sink(*this);
  SystemProcessTable table(ctx_.machine());
  bool failed = false;
  try {
    if (options.memory) {
      emit phase(static_cast<int>(JobPhase::kMemory));
      TextList notes;
      TextList names = MemoryScan(ctx_, table, &notes, &sink);
      for (size_t i = 0; i < names.size(); ++i) {
        FindingRow row;
        row.threat = names[i];
        row.location = FindingLocation::kMemory;
        row.action = FindingAction::kVirusCleaned;
        if (i < notes.size()) row.note = notes[i];
        emit finding(row);
      }
    }
    auto drive_phase = [&](JobPhase phase_id, FindingLocation location, auto scan) {
      if (ctx_.stop_scan_flag) return;
      emit phase(static_cast<int>(phase_id));
      for (const std::string& entry : scan(ctx_, table, &sink, nullptr)) {
        FindingRow row;
        row.path = entry;
        row.location = location;
        row.action = FindingAction::kFileRemoved;
        // A file still there had its deletion put off until the next start.
        row.outcome =
            FileExists(ctx_.machine(), entry) ? FindingOutcome::kScheduled : FindingOutcome::kDone;
        emit finding(row);
      }
    };
    if (options.fixed) {
      drive_phase(JobPhase::kFixedDrives, FindingLocation::kLocalDisk, ScanFixedDrives);
    }
    if (options.removable) {
      drive_phase(JobPhase::kRemovableDrives, FindingLocation::kRemovableDrive,
                  ScanRemovableDrives);
      if (!ctx_.stop_scan_flag) {
        emit phase(static_cast<int>(JobPhase::kRecovery));
        RecoverHiddenFilesOnRemovableDrives(ctx_);
      }
    }
  } catch (const std::exception& error) {
    // The rows found so far stay on the page; the error goes to the window's error box.
    failed = true;
    emit this->failed(QString::fromStdString(error.what()));
  }
  bool stopped = failed || ctx_.stop_scan_flag;
  running_ = false;
  emit finished(stopped);
}

}  // namespace tvx
