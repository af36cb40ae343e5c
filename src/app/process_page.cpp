/*
 * Presents a ProcessManager's rows in a three-column list whose rows can be ticked, with buttons
 * and a context menu that run the manager's commands. The manager owns the row order, ticks and
 * selection, and the view only pictures them. Each command first copies the view's ticks and
 * selection into the manager with TakeViewState, then lets the manager act. Commands that change
 * rows run under RunGuarded, and the list is then rebuilt with ShowRows. Header clicks go through
 * the same sequence, and sorting is done by the manager rather than by the view.
 */
#include "app/process_page.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "app/error_box.h"
#include "base/context.h"
#include "platform/process.h"

namespace tvx {

namespace {

constexpr int kNameWidth = 130;
constexpr int kStatusWidth = 105;
constexpr int kPathWidth = 230;
// Rows at even positions are drawn on this grey.
const QColor kEvenRowGrey(240, 240, 240);

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ProcessPage::ProcessPage(Context& ctx, std::unique_ptr<ProcessTable> table, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      table_(table ? std::move(table) : std::make_unique<SystemProcessTable>(ctx.machine())),
      manager_(ctx, *table_) {
  setObjectName(QStringLiteral("tsProcess"));
  setWindowTitle(QStringLiteral("进程管理"));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("ListView1"));
  list_->setGeometry(12, 8, 466, 280);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setColumnCount(3);
  list_->setHeaderLabels(
      {QStringLiteral("进程名称"), QStringLiteral("状态"), QStringLiteral("              路径")});
  list_->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  list_->setColumnWidth(0, kNameWidth);
  list_->setColumnWidth(1, kStatusWidth);
  list_->setColumnWidth(2, kPathWidth);
  // The page sorts its rows itself (one direction shared by every column), not the view.
  list_->setSortingEnabled(false);
  list_->header()->setSectionsClickable(true);
  // Headers stay clickable but show no sort arrow; a click only reaches ColumnClick.
  list_->header()->setSortIndicatorShown(false);
  connect(list_->header(), &QHeaderView::sectionClicked, this, &ProcessPage::ColumnClick);

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("pmProcess"));
  auto item = [this](const char* name, const char* caption, void (ProcessPage::*slot)()) {
    QAction* action = menu_->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, slot);
  };
  item("N15", "定位该文件", &ProcessPage::LocateItemClick);
  item("N16", "终止", &ProcessPage::EndItemClick);
  item("N17", "查询", &ProcessPage::QueryItemClick);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { menu_->popup(list_->viewport()->mapToGlobal(at)); });

  struct Button {
    const char* name;
    const char* caption;
    const char* hint;
    void (ProcessPage::*slot)();
  };
  const Button buttons[] = {
      {"Button11", "查询进程", "查询该进程的相关信息", &ProcessPage::QueryClick},
      {"Button10", "信任未知进程", "将所选进程设置为信任进程", &ProcessPage::TrustClick},
      {"Button9", "终止进程", "结束所选择的进程", &ProcessPage::EndClick},
  };
  // Three 116-pixel buttons on a 122-pixel pitch end at the list's right edge (478): x starts at
  // 478 - 366 + 6 = 118, giving 118, 240 and 362, and 362 + 116 = 478.
  int x = 478 - 3 * 122 + 6;
  for (const Button& spec : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(spec.caption), this);
    button->setObjectName(QString::fromLatin1(spec.name));
    button->setToolTip(QString::fromUtf8(spec.hint));
    button->setGeometry(x, 296, 116, 30);
    connect(button, &QPushButton::clicked, this, spec.slot);
    x += 122;
  }
}

ProcessPage::~ProcessPage() = default;

void ProcessPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window system restoring a minimised window does not open the page anew.
  if (!event->spontaneous()) RefreshProcessList();
}

void ProcessPage::RefreshProcessList() {
  manager_.Refresh();
  ShowRows();
}

void ProcessPage::ColumnClick(int column) {
  // Ticks and selection are taken before sorting so they move with their rows instead of staying
  // at the old positions.
  TakeViewState();
  manager_.SortByColumn(column);
  ShowRows();
}

void ProcessPage::TakeViewState() {
  const std::vector<ProcessRow>& rows = manager_.rows();
  // rows.size(), one past the last row, is what is passed when no item is selected.
  size_t selected = rows.size();
  // The loop stops at whichever is shorter, the view or the rows, so a view out of step with the
  // manager never indexes past either.
  for (int i = 0; i < list_->topLevelItemCount() && static_cast<size_t>(i) < rows.size(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    // The tick is read from column 0, the only column that carries a check box.
    manager_.SetChecked(static_cast<size_t>(i), item->checkState(0) == Qt::Checked);
    if (item->isSelected()) selected = static_cast<size_t>(i);
  }
  manager_.Select(selected);
}

void ProcessPage::ShowRows() {
  // Updates are off while the list is rebuilt, so it repaints once at the end.
  list_->setUpdatesEnabled(false);
  list_->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(manager_.rows().size()));
  QTreeWidgetItem* selected = nullptr;
  for (const ProcessRow& row : manager_.rows()) {
    auto* item = new QTreeWidgetItem(QStringList{Q(row.label), Q(row.status), Q(row.path)});
    // Rows can be ticked and selected but not edited.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    item->setTextAlignment(1, Qt::AlignCenter);
    // The path is also the tooltip, so a path cut off by the column width can still be read.
    item->setToolTip(2, item->text(2));
    // items.size() is the row's position before it is added, so rows 0, 2 and 4 get the grey.
    if (items.size() % 2 == 0) {
      for (int column = 0; column < 3; ++column) item->setBackground(column, kEvenRowGrey);
    }
    if (row.selected) selected = item;
    items.push_back(item);
  }
  list_->addTopLevelItems(items);
  // Making the manager's selected row current also selects it in this single-selection view.
  if (selected) list_->setCurrentItem(selected);
  list_->setUpdatesEnabled(true);
}

void ProcessPage::EndClick() {
  TakeViewState();
  // Ends the ticked rows; the context-menu command below ends only the selected one.
  RunGuarded(this, [this] { manager_.EndChecked(); });
  ShowRows();
}

void ProcessPage::EndItemClick() {
  TakeViewState();
  RunGuarded(this, [this] { manager_.EndSelected(); });
  ShowRows();
}

void ProcessPage::TrustClick() {
  TakeViewState();
  // A list that is full or cannot be written ends the command in the error box; the rows keep
  // their ticks so the user can try fewer.
  RunGuarded(this, [this] { manager_.TrustChecked(); });
  ShowRows();
}

void ProcessPage::QueryClick() {
  TakeViewState();
  // A query changes no rows, so the list is not rebuilt and no guard is used.
  manager_.QueryProcesses();
}

// The menu entry runs the same query as the button.
void ProcessPage::QueryItemClick() { QueryClick(); }

void ProcessPage::LocateItemClick() {
  TakeViewState();
  // Nothing to show (no selection, no file) is not reported.
  manager_.LocateSelected();
}

}  // namespace tvx
