// The hidden-file recovery window: the entries a worm hid at a drive root, shown with the
// desktop's icons, and the two ways to bring them back (unhide them on the drive, copy them to
// this computer). The core carries out what was chosen.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "base/ui.h"

class QCheckBox;
class QListWidget;

namespace tvx {
class Machine;
}

class Tfrm_FixUSBFiles : public QDialog {
  Q_OBJECT

 public:
  // `entries` are full paths (Windows view or native). With a machine, Windows-view entries are
  // looked up on it to tell folders from files for their icons.
  Tfrm_FixUSBFiles(const std::vector<std::string>& entries, const tvx::Machine* machine,
                   QWidget* parent = nullptr);

  // The entries shown (system names a drive keeps hidden on purpose are left out).
  const std::vector<std::string>& entries() const { return entries_; }
  // What the window answered once closed: "Recover Now" with the ticked actions, or nothing.
  tvx::RecoveryAnswer Answer() const;

  static tvx::RecoveryAnswer Ask(QWidget* parent, const std::vector<std::string>& entries,
                                 const tvx::Machine* machine = nullptr);

 private:
  void FillEntries(const tvx::Machine* machine);
  void RecoverNow();

  std::vector<std::string> entries_;
  QListWidget* list_;
  QCheckBox* in_place_;
  QCheckBox* copy_out_;
};
