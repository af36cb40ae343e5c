// The main window's sample report page: the list of suspicious files (found by automatic
// detection or added by hand), the progress of the upload, and the command that packs and sends
// them. The upload runs on a worker thread; the page stays usable meanwhile.
#pragma once

#include <QObject>
#include <QWidget>
#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>

#include "net/submission.h"

class QListWidget;
class QProgressBar;
class QPushButton;

namespace tvx {

class Context;

// Sends one submission batch on a worker thread and hands its progress and end to the window
// thread as queued signals. The worker never asks the user anything, so stopping it can always
// wait for it.
class UploadRunner : public QObject {
  Q_OBJECT
 public:
  explicit UploadRunner(Context& ctx, QObject* parent = nullptr);
  // Stops a running upload and waits for its thread (at most about a second: the transfer looks
  // at its stop at least once a second).
  ~UploadRunner() override;

  bool running() const { return running_; }
  // Starts sending; false (nothing started) while an upload runs.
  bool Start(SubmitBatch batch, SubmitSettings settings);
  void Stop();
  // What the last finished send packed (taken once, on the window thread after finished()).
  std::vector<ArchivedFile> TakeArchived() { return std::move(archived_); }

 signals:
  // The sending phase: `done` of `total` bytes of the request body.
  void progress(qint64 done, qint64 total);
  // The send is over: `outcome` as SendSubmitBatch returned it (kFailed with `error` when it
  // raised one); `stopped` when the stop ended it.
  void finished(int outcome, const QString& error, bool stopped);

 private:
  void Run(SubmitBatch batch, SubmitSettings settings, std::stop_token token);

  Context& ctx_;
  std::atomic<bool> running_{false};
  std::stop_source stop_;
  std::jthread worker_;
  std::vector<ArchivedFile> archived_;  // written by the worker before it signals its end
};

class ReportPage : public QWidget {
  Q_OBJECT
 public:
  ReportPage(Context& ctx, QWidget* parent = nullptr);
  ~ReportPage() override;

  // Where and how the upload goes; the default is the host file's address with the standard
  // limits and the system's connection state.
  void SetSubmitSettings(SubmitSettings settings) { settings_ = std::move(settings); }
  const SampleSubmission& submission() const { return submission_; }
  bool uploading() const { return batch_.has_value() || runner_->running(); }
  // The width the list box scrolls over (its widest line plus a margin), 0 until files were
  // added by hand.
  int horizontal_extent() const { return horizontal_extent_; }

 public slots:
  // "自动检测".
  void DetectClick();
  // "手动添加": the file picker, then the chosen files on the list.
  void AddClick();
  // "提交文件": starts the upload (never a second one while one runs).
  void SubmitClick();

 signals:
  // An upload ended (sent, refused, failed or stopped) and its messages were shown.
  void uploadEnded();

 private:
  void OnProgress(qint64 done, qint64 total);
  void OnFinished(int outcome, const QString& error, bool stopped);
  void ShowLines();
  void AddLines(const TextList& lines);
  void ApplyHorizontalExtent();

  Context& ctx_;
  SampleSubmission submission_;
  SubmitSettings settings_;
  std::optional<SubmitBatch> batch_;  // the submission being sent
  QListWidget* list_;
  QProgressBar* progress_;
  QPushButton* detect_;
  QPushButton* add_;
  QPushButton* submit_;
  int horizontal_extent_ = 0;
  UploadRunner* runner_;
};

}  // namespace tvx
