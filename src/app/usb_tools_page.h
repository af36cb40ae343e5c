// The main window's USB tools page: the unlock that frees the removable drives for removal, and
// the machine's USB storage policy. The program runs as the desktop user, so the policy is
// changed by the program folder's `tvx usb-policy` run through pkexec, where the desktop asks
// the administrator to authenticate.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "guard/immunize.h"

class QCheckBox;
class QPushButton;

namespace tvx {

class Context;
class ProcessTable;

class UsbToolsPage : public QWidget {
  Q_OBJECT
 public:
  // The processes the unlock may end; the system's own table unless a test gives another.
  using ProcessTableSource = std::function<std::unique_ptr<ProcessTable>()>;

  explicit UsbToolsPage(Context& ctx, QWidget* parent = nullptr);
  // `launch` starts the ejection program; `processes` gives the table the unlock looks at.
  UsbToolsPage(Context& ctx, ProgramLauncher launch, ProcessTableSource processes,
               QWidget* parent = nullptr);

  // The two boxes show the policy the machine holds now.
  void RefreshSettingsView();
  // The root step of an apply is still running.
  bool applying() const { return apply_ != nullptr; }
  // The command the apply runs for these boxes, program first.
  QStringList ApplyCommand(bool storage_forbidden, bool write_protect) const;

 public slots:
  // "立刻解锁" and the tray's "解锁U盘".
  void Unlock();
  // "应用设置": the password, then the policy through pkexec; the boxes show what is in force
  // when it has ended.
  void ApplySettings();

 signals:
  // An apply ended; `applied` is true when the policy was changed as the boxes asked.
  void applyFinished(bool applied);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnApplyEnded(int exit_code, const QString& error);
  QString LanguageText(const char* key, const char* fallback) const;

  Context& ctx_;
  ProgramLauncher launch_;
  ProcessTableSource processes_;
  QCheckBox* chk_forbid_usb_;
  QCheckBox* chk_forbid_usb_write_;
  QPushButton* btn_unlock_;
  QPushButton* btn_apply_;
  QProcess* apply_ = nullptr;
};

}  // namespace tvx
