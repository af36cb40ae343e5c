// The quarantine window: what the cleaning removed and kept, newest first, and the ways back:
// restore an item to its place (or, when that is refused, into a folder the user picks), delete
// it for good, or open the store's folder in the file manager. Questions and the folder chooser
// go through the context's Ui.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tvx {
class Context;
}

class TfrmQuarantine : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmQuarantine(tvx::Context& ctx, QWidget* parent = nullptr);

  // Opens the window translated, without blocking; it deletes itself when closed.
  static TfrmQuarantine* Open(tvx::Context& ctx, QWidget* parent = nullptr);

  // Reads the store again and fills the list.
  void Reload();
  void RestoreSelected();
  void DeleteSelected();
  void ShowFolder();

 private:
  std::optional<std::string> SelectedId() const;
  QString Text(const char* key, const char* fallback) const;
  bool Confirm(const QString& question) const;

  tvx::Context& ctx_;
  std::string folder_;  // the store's native folder; empty when it cannot be opened
  QTreeWidget* list_;
  QLabel* orphans_;
  QPushButton* restore_;
  QPushButton* delete_;
};
