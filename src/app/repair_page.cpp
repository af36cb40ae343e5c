/*
 * Shows the definitions' repair entries from tvx::RepairPage as checkable rows and runs the ticked
 * ones. Refill rebuilds the rows in the order of page_.items(), so row i always stands for item i;
 * RunRepair depends on that when it copies the ticks back by index before calling Run. Each
 * non-spontaneous show refills, so every opening of the page starts with nothing ticked.
 */
#include "app/repair_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "base/context.h"
#include "base/error.h"
#include "config/language.h"

RepairPage::RepairPage(tvx::Context& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("tsRepair"));

  auto* title = new QLabel(QStringLiteral("修复由病毒感染造成的损害和不正确的设置"), this);
  title->setObjectName(QStringLiteral("lblRepairTitle"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("clbRepair"));
  // Selection is apart from the ticks: RunRepair reads only the check state.
  list_->setSelectionMode(QAbstractItemView::SingleSelection);

  auto* select_all = new QPushButton(QStringLiteral("全选"), this);
  select_all->setObjectName(QStringLiteral("btnSelectAll"));
  auto* select_none = new QPushButton(QStringLiteral("全否"), this);
  select_none->setObjectName(QStringLiteral("btnSelectNone"));
  auto* repair = new QPushButton(QStringLiteral("开始修复"), this);
  repair->setObjectName(QStringLiteral("btnRepair"));
  connect(select_all, &QPushButton::clicked, this, [this] { SetAllTicks(true); });
  connect(select_none, &QPushButton::clicked, this, [this] { SetAllTicks(false); });
  connect(repair, &QPushButton::clicked, this, &RepairPage::RunRepair);

  auto* button_row = new QHBoxLayout;
  button_row->addWidget(select_all);
  button_row->addWidget(select_none);
  button_row->addStretch(1);
  button_row->addWidget(repair);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(list_, 1);
  layout->addLayout(button_row);
}

void RepairPage::Refill() {
  // page_ is refilled first and the rows are built from its items, keeping row and item indexes
  // equal.
  page_.Refill(ctx_);
  list_->clear();
  for (const tvx::RepairPageItem& entry : page_.items()) {
    auto* item = new QListWidgetItem(QString::fromStdString(entry.caption), list_);
    // ItemIsUserCheckable plus an explicit check state is what makes the box appear and toggle.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

void RepairPage::SetAllTicks(bool ticked) {
  for (int row = 0; row < list_->count(); ++row) {
    list_->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
}

void RepairPage::RunRepair() {
  for (int row = 0; row < list_->count(); ++row) {
    // Every row is copied, unticked ones too, so ticks left in page_ from an earlier run are
    // overwritten.
    page_.SetTicked(static_cast<size_t>(row), list_->item(row)->checkState() == Qt::Checked);
  }
  tvx::RepairPageRun run;
  try {
    // A tvx::Error shows a critical box titled with language string 7 and the error text, and
    // returns without ExitRequested; other exceptions pass on.
    run = page_.Run(ctx_);
  } catch (const tvx::Error& error) {
    // A repair line that fails ends the run at that entry; the page stays usable.
    QMessageBox::critical(this, QString::fromStdString(tvx::GetLangString(ctx_, 7)),
                          QString::fromStdString(error.what()));
    return;
  }
  // Only a run that says the program must end raises the signal; the page does not close anything
  // itself.
  if (run.must_exit) emit ExitRequested();
}

void RepairPage::showEvent(QShowEvent* event) {
  // The base handler runs first, then the list is refilled.
  QWidget::showEvent(event);
  // A spontaneous show (the window system restoring a minimised window) is not the page being
  // opened: the ticks stay.
  if (!event->spontaneous()) Refill();
}
