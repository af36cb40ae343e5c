// The small window shown while an arrived drive is scanned: what is being scanned, a bar that
// only shows activity, "open safely" (opens the drive at once, the scan goes on) and "cancel"
// (stops this drive's scan; what was found so far is still handled).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TfrmScanProcess : public QDialog {
  Q_OBJECT

 public:
  // `drive_letter` is the bare letter, `native_root` the drive's folder "安全打开" opens.
  TfrmScanProcess(QChar drive_letter, QString native_root, bool entire_drive,
                  QWidget* parent = nullptr);

  QChar DriveLetter() const { return drive_letter_; }
  bool EntireDrive() const { return entire_drive_; }

  // The file now being scanned (Windows view); Label3 shows it shortened to fit.
  void ShowScanning(const QString& path);
  // A drive seen before: when it was last checked and what was found then (hidden when empty).
  void ShowLastCheck(const QString& text);
  // The scan ended: with nothing found Label1 says so; the window closes with result 1.
  void ScanEnded(bool nothing_found);

 signals:
  // "取消": the scan is to stop at its next file. The window closes with result 2.
  void cancelRequested();

 protected:
  // Closing the window by its frame counts as "取消".
  void reject() override;

 private:
  void Cancel();
  void OpenDrive();

  QChar drive_letter_;
  QString native_root_;
  bool entire_drive_;
  bool ended_ = false;
  QLabel* label1_;
  QLabel* label3_;
  QLabel* done_text_;
  QLabel* last_check_;
  QProgressBar* pbscan_;
  QTimer* timer1_;
};
