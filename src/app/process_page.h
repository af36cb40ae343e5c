// The main window's process manager page: the running programs with their class (system,
// trusted, other) and path, ticks and a selection, and the commands to end, trust, look up and
// locate them.
#pragma once

#include <QWidget>
#include <memory>

#include "guard/process_manager.h"
#include "platform/process.h"

class QMenu;
class QTreeWidget;

namespace tvx {

class Context;

class ProcessPage : public QWidget {
  Q_OBJECT
 public:
  // Lists the processes of `table`; without one, the system's.
  ProcessPage(Context& ctx, std::unique_ptr<ProcessTable> table = nullptr,
              QWidget* parent = nullptr);
  ~ProcessPage() override;

  // Rebuilds the list from a new snapshot (each time the page is shown).
  void RefreshProcessList();
  // A click on a column's header: sorts by it in the shared direction, then flips the direction.
  void ColumnClick(int column);

  // "终止进程", "信任未知进程", "查询进程".
  void EndClick();
  void TrustClick();
  void QueryClick();
  // The pop-up menu: "定位该文件", "终止", "查询".
  void LocateItemClick();
  void EndItemClick();
  void QueryItemClick();

  QTreeWidget* list() const { return list_; }
  QMenu* menu() const { return menu_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The ticks and the selection of the view go to the rows the commands read.
  void TakeViewState();
  // Shows the rows as they are now (order, ticks, selection), even rows on grey.
  void ShowRows();

  Context& ctx_;
  std::unique_ptr<ProcessTable> table_;
  ProcessManager manager_;
  QTreeWidget* list_;
  QMenu* menu_;
};

}  // namespace tvx
