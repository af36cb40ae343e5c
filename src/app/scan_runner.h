// Runs the manual scan on a worker thread and hands its events to the window thread as queued
// signals: the phase, the path being examined, each finding as a structured row, and the end.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <stop_token>
#include <thread>

#include "app/meta_types.h"
#include "base/job.h"
#include "scan/manual_scan.h"

namespace tvx {

class Context;

class ScanRunner : public QObject {
  Q_OBJECT
 public:
  ScanRunner(Context& ctx, QObject* parent = nullptr);
  // Stops a running scan and waits for its thread.
  ~ScanRunner() override;

  bool running() const { return running_; }
  // Starts the scan; false (nothing started) while one is running.
  bool Start(const ManualScanOptions& options);

 public slots:
  // The running scan ends at its next file; finished(true) follows.
  void stop();

 signals:
  void phase(int job_phase);
  void progress(const QString& path);
  void finding(const tvx::FindingRow& row);
  // The scan ended with an error (shown in the window's error box); finished(true) follows.
  void failed(const QString& error);
  // What the scan could not examine (files and folders it could not read, chosen drives that
  // were not ready, the first few of their paths): no verdict on them. Comes before finished().
  void incomplete(int files, int folders, int drives, const QStringList& paths);
  // The run's record in the run history, before finished().
  void recorded(qint64 run);
  void finished(bool stopped);

 private:
  void Run(ManualScanOptions options, std::stop_token token);
  void ReportUnexamined(const ManualScanOptions& options, const WalkCounts& counts);

  Context& ctx_;
  std::atomic<bool> running_{false};
  // The stop of the running scan's job: no other job of the program shares it.
  std::stop_source stop_;
  std::jthread worker_;
};

}  // namespace tvx
