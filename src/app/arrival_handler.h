// Drives plugged in while the program runs: the device watcher's descriptors wake the window's
// event loop, and every arriving drive is handled as a job on its own worker thread with its own
// stop and its own scan window; the recovery window, the choice window and the pop-ups are shown
// on the window thread. Drives that arrive while another is being handled get their own job and
// window at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>

#include "guard/arrival.h"

class QSocketNotifier;
class QTimer;
class TfrmScanProcess;

namespace tvx {

class Context;
class DeviceWatcher;
class QtUi;
struct DeviceEvent;

class ArrivalHandler : public QObject {
  Q_OBJECT
 public:
  // `window` owns the dialogs; `ui` shows them.
  ArrivalHandler(Context& ctx, QtUi& ui, QWidget* window, QObject* parent = nullptr);
  // Stops every running arrival, answers its open questions with their defaults and waits for it.
  ~ArrivalHandler() override;

  // Starts listening for drives; the drives ready now are not arrivals. Returns the wait the
  // watcher needs besides its descriptors (host-file drives whose parent folder cannot be
  // watched), or nullopt when the kernel wakes us for everything.
  std::optional<std::chrono::milliseconds> StartWatching();
  // Handles one notification as the watcher gives it (removals are ignored).
  void HandleDeviceChange(const DeviceEvent& event);
  // Stops every running arrival: scans end at their next file, open questions get their
  // default answers, later questions are not asked.
  void StopAll();

  // Arrivals still being handled, and their scan windows on screen.
  int running() const;
  QList<TfrmScanProcess*> ScanWindows() const;

 signals:
  // One arrival's handling began (after the watcher reported it) and ended.
  void arrivalStarted(QChar letter);
  void arrivalFinished(const tvx::ArrivalOutcome& outcome);
  // A scan window opened.
  void scanWindowShown(TfrmScanProcess* window);
  // The choice window stored what the user chose: the window's views of the settings are stale.
  void settingsChanged();
  // The handling of an arrival failed; the text is for the error box.
  void failed(const QString& error);
  // The one pop-up of a batch of drives that arrived together was shown with this text; a click
  // on it opens the history.
  void summaryShown(const QString& text);

 private:
  class Job;
  friend class Job;
  void OnWatcherWoke();
  void Finished(Job* job, const ArrivalOutcome& outcome, const QString& error);
  void ShowScanWindow(Job& job);
  // For a drive seen before: when it was last checked and what was found then; empty for a
  // drive the history does not know.
  QString LastCheckText(QChar letter) const;
  // A drive of a batch ended: counted, and once the batch's last drive ended its summary shows.
  void AddToBatch(const ArrivalOutcome& outcome, const QString& error);

  Context& ctx_;
  QtUi& ui_;
  QPointer<QWidget> window_;
  std::unique_ptr<DeviceWatcher> watcher_;
  QList<QSocketNotifier*> notifiers_;
  QTimer* recheck_ = nullptr;
  std::list<std::unique_ptr<Job>> jobs_;
  struct Batch {
    int drives = 0;
    int clean = 0;
    int cleaned = 0;
  };
  Batch batch_;
};

}  // namespace tvx

Q_DECLARE_METATYPE(tvx::ArrivalOutcome)
