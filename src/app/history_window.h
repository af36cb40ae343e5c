// The history window: every recorded scan and drive arrival, newest first, with its verdict, the
// list narrowed to one drive if wanted; the chosen run's report beside the list, and Export... to
// keep it as an HTML page, CSV or JSON.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QTextBrowser;
class QTreeWidget;

namespace tvx {
class Context;
class HistoryStore;
}  // namespace tvx

class HistoryWindow : public QDialog {
  Q_OBJECT

 public:
  explicit HistoryWindow(tvx::Context& ctx, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // Opens the window translated, without blocking, with run `run` chosen when it is not 0; it
  // deletes itself when closed.
  static HistoryWindow* Open(tvx::Context& ctx, QWidget* parent = nullptr, int64_t run = 0);

  // Reads the history again: the drives of the filter and the list.
  void Reload();
  // Chooses run `run` in the list (showing every drive when the filter hides it).
  void ShowRun(int64_t run);
  // Saves the chosen run's report as the file the user names (HTML, CSV or JSON).
  void ExportSelected();

 private:
  int64_t SelectedRun() const;
  void FillList();
  void ShowReport();
  QString Text(const char* key, const char* fallback) const;

  tvx::Context& ctx_;
  std::unique_ptr<tvx::HistoryStore> store_;
  QComboBox* drive_;
  QTreeWidget* list_;
  QTextBrowser* report_;
  QLabel* notice_;
  QPushButton* export_;
};
