/*
 * Provides the quarantine window, shown without blocking by Open. It lists the kept items newest
 * first with their original path, threat, rule, time and size. It also names files in the store
 * folder that belong to no item, and lets the user restore, delete or open the folder. The folder
 * is resolved once in the constructor. Each action opens a fresh QuarantineStore on it with the
 * current limits, acts, rebuilds the list with Reload and reports failures through RunGuarded.
 * Item ids travel in column 0's UserRole data. Text reads wording from the language file's
 * frmQuarantine section, with built-in fallbacks.
 */
#include "app/quarantine_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/error_box.h"
#include "app/multilanguage.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "clean/clean_run.h"
#include "clean/quarantine.h"
#include "platform/ini.h"
#include "platform/machine.h"

namespace {

constexpr const char* kSection = "frmQuarantine";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Uses one decimal and 1024-based units in the system locale, so 1536 bytes reads as 1.5 KB.
QString SizeText(uint64_t bytes) {
  return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1,
                                             QLocale::DataSizeTraditionalFormat);
}

}  // namespace

TfrmQuarantine::TfrmQuarantine(tvx::Context& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("frmQuarantine"));
  setWindowTitle(QStringLiteral("隔离区"));

  auto* notice =
      new QLabel(QStringLiteral("清除的文件先保存在这里，无法运行。误删的文件可以还原。"), this);
  notice->setObjectName(QStringLiteral("lblNotice"));
  notice->setWordWrap(true);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("lvItems"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHeaderLabels({QStringLiteral("原位置"), QStringLiteral("病毒"), QStringLiteral("规则"),
                          QStringLiteral("时间"), QStringLiteral("大小")});
  // Column widths are counted in average character widths, so they scale with the font.
  const int unit = fontMetrics().averageCharWidth();
  list_->setColumnWidth(0, unit * 32);
  list_->setColumnWidth(1, unit * 12);
  list_->setColumnWidth(2, unit * 12);
  // The time is never cut: its width comes from the text itself.
  list_->setColumnWidth(
      3, fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + unit * 4);
  list_->setMinimumSize(unit * 100, 220);

  orphans_ = new QLabel(this);
  orphans_->setObjectName(QStringLiteral("lblOrphans"));
  orphans_->setWordWrap(true);

  restore_ = new QPushButton(QStringLiteral("还原"), this);
  restore_->setObjectName(QStringLiteral("btnRestore"));
  delete_ = new QPushButton(QStringLiteral("删除"), this);
  delete_->setObjectName(QStringLiteral("btnDelete"));
  auto* show_folder = new QPushButton(QStringLiteral("打开文件夹"), this);
  show_folder->setObjectName(QStringLiteral("btnShowFolder"));
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  connect(restore_, &QPushButton::clicked, this, &TfrmQuarantine::RestoreSelected);
  connect(delete_, &QPushButton::clicked, this, &TfrmQuarantine::DeleteSelected);
  connect(show_folder, &QPushButton::clicked, this, &TfrmQuarantine::ShowFolder);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Restore and Delete are enabled only while a row is selected.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const bool chosen = SelectedId().has_value();
    restore_->setEnabled(chosen);
    delete_->setEnabled(chosen);
  });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(restore_);
  buttons->addWidget(delete_);
  buttons->addWidget(show_folder);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(notice);
  layout->addWidget(list_, 1);
  layout->addWidget(orphans_);
  layout->addLayout(buttons);

  try {
    // DefaultFolder may throw; the empty folder_ left behind makes every later store action fail
    // through its guard.
    folder_ = tvx::QuarantineStore::DefaultFolder(ctx_.machine());
  } catch (const tvx::Error&) {
    folder_.clear();  // no place for a store: the list stays empty, Reload says why
  }
  // This first load runs before any translation, so the orphan note uses its fallback until Open
  // reloads.
  Reload();
}

TfrmQuarantine* TfrmQuarantine::Open(tvx::Context& ctx, QWidget* parent) {
  auto* window = new TfrmQuarantine(ctx, parent);
  // The window is destroyed when closed, so the returned pointer must not be used after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  tvx::TranslateWindow(window, ctx);
  window->Reload();  // the orphan note is a text of the language file
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

QString TfrmQuarantine::Text(const char* key, const char* fallback) const {
  std::optional<std::string> text = tvx::IniLookup(tvx::LanguageFileInForce(ctx_), kSection, key);
  // A missing or empty entry gives the built-in wording.
  if (!text || text->empty()) return QString::fromUtf8(fallback);
  return Q(*text);
}

bool TfrmQuarantine::Confirm(const QString& question) const {
  tvx::MessageRequest request;
  request.caption = windowTitle().toStdString();
  request.text = question.toStdString();
  request.icon = tvx::MsgIcon::kQuestion;
  request.buttons = tvx::MsgButtons::kYesNo;
  // No is the default, so pressing Enter declines.
  request.default_result = tvx::MsgResult::kNo;
  return ctx_.ui().ShowMessage(request) == tvx::MsgResult::kYes;
}

void TfrmQuarantine::Reload() {
  list_->clear();
  orphans_->clear();
  orphans_->hide();
  // Clearing the list leaves nothing selected, so both commands start disabled, even when the read
  // below fails.
  restore_->setEnabled(false);
  delete_->setEnabled(false);
  tvx::RunGuarded(this, [this] {
    // The throw reaches RunGuarded, which leaves the emptied list in place.
    if (folder_.empty()) throw tvx::Error("this machine has no place for the quarantine");
    tvx::QuarantineStore store(folder_, tvx::ReadQuarantineLimits(ctx_));
    tvx::QuarantineListing listing = store.List();
    // Newest first: the ids sort by the time they were made.
    std::reverse(listing.items.begin(), listing.items.end());
    for (const tvx::QuarantineRecord& record : listing.items) {
      // The record's time is read as seconds since the epoch and shown in local time.
      const QString time = QDateTime::fromSecsSinceEpoch(record.time)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      auto* item = new QTreeWidgetItem(list_, {Q(record.windows_path), Q(record.threat),
                                               Q(record.rule), time, SizeText(record.size)});
      // The id is what the commands pass to the store; the visible path is only for the user.
      item->setData(0, Qt::UserRole, Q(record.id));
      // The column shows windows_path and the tooltip shows native_path.
      item->setToolTip(0, Q(record.native_path));
      item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    }
    if (!listing.orphans.empty()) {
      QStringList names;
      for (const std::string& name : listing.orphans) names << Q(name);
      // The orphan names follow the note, joined by commas, as in "note a.bin, b.bin".
      orphans_->setText(Text("Orphans", "隔离区中有不属于任何项目的文件：") + " " +
                        names.join(QStringLiteral(", ")));
      orphans_->show();
    }
  });
}

std::optional<std::string> TfrmQuarantine::SelectedId() const {
  const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) return std::nullopt;
  // Single selection means the first selected item is the only one.
  return chosen.front()->data(0, Qt::UserRole).toString().toStdString();
}

void TfrmQuarantine::RestoreSelected() {
  const std::optional<std::string> id = SelectedId();
  // Nothing selected: the command does nothing.
  if (!id) return;
  tvx::RunGuarded(this, [&] {
    tvx::QuarantineStore store(folder_, tvx::ReadQuarantineLimits(ctx_));
    tvx::QuarantineResult result = store.Restore(ctx_.machine(), *id, std::nullopt);
    // Refused at its place (the drive is away, something stands there now): the item is still
    // kept, and the user may put it into another folder instead.
    if (!result.ok && store.Find(*id)) {
      // Find still returning the item is what marks the refusal as one that can be retried
      // elsewhere.
      const QString question = Text("RestoreElsewhere", "无法还原到原位置：") + "\n" +
                               Q(result.message) + "\n\n" +
                               Text("ChooseFolder", "是否选择另一个文件夹来还原？");
      if (Confirm(question)) {
        if (std::optional<std::string> folder =
                ctx_.ui().BrowseForFolder(Text("FolderTitle", "还原到文件夹").toStdString())) {
          // The second attempt's result replaces the first, so only its message can be reported.
          result = store.Restore(ctx_.machine(), *id, folder);
        } else {
          result.message.clear();  // the user gave up: nothing more to say
        }
      } else {
        // Declining clears the message, so no error follows.
        result.message.clear();
      }
    }
    // The list is reloaded before any error is raised, so it shows the store as it now is
    // whichever way the restore went.
    Reload();
    // A failure whose message was cleared ends without an error.
    if (!result.ok && !result.message.empty()) throw tvx::Error(result.message);
  });
}

void TfrmQuarantine::DeleteSelected() {
  const std::optional<std::string> id = SelectedId();
  if (!id) return;
  // The question quotes column 0 of the selected row, the item's original location.
  const QString path = list_->selectedItems().front()->text(0);
  if (!Confirm(Text("ConfirmDelete", "永久删除此文件？此操作无法撤销。") + "\n" + path)) {
    return;
  }
  tvx::RunGuarded(this, [&] {
    tvx::QuarantineStore store(folder_, tvx::ReadQuarantineLimits(ctx_));
    const tvx::QuarantineResult result = store.Delete(*id);
    // Reloaded before the throw, so an item that was deleted disappears even when an error is then
    // shown.
    Reload();
    if (!result.ok) throw tvx::Error(result.message);
  });
}

void TfrmQuarantine::ShowFolder() {
  tvx::RunGuarded(this, [&] {
    // Opening creates the folder (mode 0700) when nothing was kept yet.
    tvx::QuarantineStore store(folder_, tvx::ReadQuarantineLimits(ctx_));
    // A false return from the shell is turned into an error that names the folder.
    if (!ctx_.ui().OpenInShell(store.folder())) {
      throw tvx::Error("no file manager could open " + store.folder());
    }
  });
}
