// The main window's immunisation page: switching AutoRun off, immunising the local disks, the
// removable drives or one chosen drive with the Autorun.inf folder, and undoing both.
#pragma once

#include <QWidget>
#include <memory>
#include <thread>
#include <vector>

#include "base/ui.h"
#include "guard/immunize.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace tvx {

class Context;
class DesktopAutorunSwitch;

class ImmunizePage : public QWidget {
  Q_OBJECT
 public:
  // With the desktop session's own autorun switch; each drive's removal runs the program
  // folder's `tvx` on its own.
  explicit ImmunizePage(Context& ctx, QWidget* parent = nullptr);
  ImmunizePage(Context& ctx, DesktopAutorunSwitch& desktop, ProgramLauncher launch,
               QWidget* parent = nullptr);
  // A running immunisation stops before its next drive and is waited for.
  ~ImmunizePage() override;

  bool running() const { return worker_.joinable(); }

 public slots:
  // "开始免疫": the immunisation job on a worker; the outcome box follows when it ends.
  void StartImmunize();
  // "取消免疫": AutoRun back on and every local drive's immunity folder removed.
  void RemoveImmunity();

 signals:
  // The immunisation ended and its outcome was shown.
  void finished(bool outcome);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ImmunizePage(Context& ctx, std::unique_ptr<DesktopAutorunSwitch> own_desktop,
               DesktopAutorunSwitch* desktop, ProgramLauncher launch, QWidget* parent);
  void FillDriveList();
  void SetBusy(bool busy);
  void OnFinished(bool outcome, const std::vector<MessageRequest>& messages, const QString& error);

  Context& ctx_;
  std::unique_ptr<DesktopAutorunSwitch> own_desktop_;
  DesktopAutorunSwitch& desktop_;
  ProgramLauncher launch_;
  QCheckBox* chk_disable_autorun_;
  QCheckBox* chk_immunize_disk_;
  QRadioButton* rb_fixed_;
  QRadioButton* rb_removable_;
  QRadioButton* rb_drive_letter_;
  QButtonGroup* drive_choice_;
  QComboBox* cb_drive_;
  QPushButton* btn_immunize_;
  QPushButton* btn_unimmunize_;
  std::jthread worker_;
};

}  // namespace tvx
