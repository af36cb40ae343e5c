// The file picker of the sample report page: a drive box, the folders of the current folder and
// its files (hidden and system files included), several of which can be chosen at once.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "base/text_list.h"

class QComboBox;
class QListWidget;

namespace tvx {

class Context;
class Machine;

class Tfrm_ManualSelect : public QDialog {
  Q_OBJECT
 public:
  Tfrm_ManualSelect(const Machine& machine, QWidget* parent = nullptr);

  // Shows the picker translated and modal; the chosen files, or nullopt when cancelled.
  static std::optional<TextList> Choose(Context& ctx, QWidget* parent);

  // The folder shown (Windows view: "E:\" or "E:\dir").
  const std::string& folder() const { return folder_; }
  // Shows `folder` (Windows view); false, changing nothing, when it cannot be listed.
  bool SetFolder(const std::string& folder);
  // Selects the drive of this letter in the drive box and shows its root.
  bool SelectDrive(char letter);
  // Selects the files of these names in the file list.
  void SelectFiles(const TextList& names);
  // The selected files, each as the folder with its '\' and the file name, in list order.
  TextList Chosen() const;

 private:
  void FillDrives();
  void FillFolders();
  void FillFiles();

  const Machine& machine_;
  std::string folder_;
  QComboBox* drives_;
  QListWidget* folders_;
  QListWidget* files_;
};

}  // namespace tvx
