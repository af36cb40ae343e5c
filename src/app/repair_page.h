// The main window's repair page: the repair entries of the definitions with their ticks, "select
// all" and "select none", and the run of the ticked entries.
#pragma once

#include <QWidget>

#include "scan/repair_page.h"

class QListWidget;

namespace tvx {
class Context;
}

class RepairPage : public QWidget {
  Q_OBJECT

 public:
  explicit RepairPage(tvx::Context& ctx, QWidget* parent = nullptr);

  // Refills the list from the definitions, every entry unticked (each time the page is shown).
  void Refill();
  // "开始修复": runs the ticked entries; the core reports the outcome (message 3, or 4 with
  // nothing ticked) through the context's Ui.
  void RunRepair();

 signals:
  // The definition files are gone and the user was told: the program has to end.
  void ExitRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetAllTicks(bool ticked);

  tvx::Context& ctx_;
  tvx::RepairPage page_;
  QListWidget* list_;
};
