// The manual scan page: what to scan (memory, local disks, removable drives), the scan button
// that doubles as the stop button, the path being examined, the status line and the result list.
#pragma once

#include <QStringList>
#include <QWidget>

#include "app/meta_types.h"
#include "base/job.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace tvx {

class Context;
class ScanRunner;

class ScanPage : public QWidget {
  Q_OBJECT
 public:
  ScanPage(Context& ctx, ScanRunner& runner, QWidget* parent = nullptr);

  void TickAllTargets();
  bool scanning() const;

 public slots:
  // Starts a scan, or stops the running one (never starts a second).
  void ScanButtonClick();

 private slots:
  void OnPhase(int job_phase);
  void OnProgress(const QString& path);
  void OnFinding(const tvx::FindingRow& row);
  void OnFinished(bool stopped);
  void OnIncomplete(int files, int folders, int drives, const QStringList& paths);

 private:
  QString Message(int number) const;

  Context& ctx_;
  ScanRunner& runner_;
  bool stop_pressed_ = false;
  // The running or last scan's warning that it left something unexamined ("" when none).
  QString incomplete_;
  QCheckBox* chk_ram_;
  QCheckBox* chk_harddisk_;
  QCheckBox* chk_usb_;
  QPushButton* btn_scan_;
  QLabel* progress_label_;
  QLabel* status_label_;
  QTreeWidget* result_list_;
};

}  // namespace tvx
