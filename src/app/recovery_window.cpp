/*
 * Shows a modal list of the entries left after FilterSystemNames, each with a desktop icon and its
 * name part, above two ticked choices and "Recover Now" / "Cancel". Ask builds the window on the
 * stack, blocks in exec and then reads Answer, which turns the close and the two ticks into a
 * RecoveryAnswer. The constructor fills entries_ before its body runs, so FillEntries, called
 * last, works on the filtered list.
 */
#include "app/recovery_window.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/machine.h"
#include "scan/hidden_recovery.h"

namespace {

// The name part of a Windows-view or native path, as the user knows it: the characters Windows
// cannot hold in a name are shown as they are on disk.
QString DisplayName(const std::string& entry) {
  // Both separators are searched so Windows-view and native paths cut alike: "E:\docs\a.txt" gives
  // "a.txt", "/media/x/a.txt" gives "a.txt"; with no separator the whole entry is the name.
  size_t cut = entry.find_last_of("\\/");
  std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
  return QString::fromStdString(tvx::NameToNative(name));
}

// An entry starting with '/' is taken as native already; any other needs the machine, and without
// one the result is empty, which FillEntries shows with a file icon.
std::string NativePath(const std::string& entry, const tvx::Machine* machine) {
  if (!entry.empty() && entry.front() == '/') return entry;
  return machine ? machine->ToNative(entry) : std::string();
}

}  // namespace

Tfrm_FixUSBFiles::Tfrm_FixUSBFiles(const std::vector<std::string>& entries,
                                   const tvx::Machine* machine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      entries_(tvx::FilterSystemNames(entries)) {
  setObjectName(QStringLiteral("frm_FixUSBFiles"));
  setWindowTitle(QStringLiteral("Recovering data in USB drive"));

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("imgWarning"));
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));

  auto* notice = new QLabel(
      QStringLiteral(
          "Your data in USB drive have been damaged by virus. You can fix them with the software."),
      this);
  notice->setObjectName(QStringLiteral("lblNotice"));
  notice->setWordWrap(true);
  QFont bold = notice->font();
  bold.setBold(true);
  notice->setFont(bold);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lvEntries"));
  list_->setViewMode(QListView::IconMode);
  list_->setMovement(QListView::Static);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setIconSize(QSize(32, 32));
  // Each cell is 14 average characters wide and tall enough for the 32-pixel icon plus three text
  // lines, so long wrapped names stay inside their cell.
  list_->setGridSize(QSize(fontMetrics().averageCharWidth() * 14, 32 + fontMetrics().height() * 3));
  // The list only shows what will be recovered; the ticks below are the only choice the user
  // makes.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMinimumSize(fontMetrics().averageCharWidth() * 60, 180);

  auto* group = new QGroupBox(QStringLiteral(" Available action "), this);
  group->setObjectName(QStringLiteral("grpAction"));
  in_place_ = new QCheckBox(QStringLiteral("Recovering files in USB drive directly"), group);
  in_place_->setObjectName(QStringLiteral("chkRecoverInPlace"));
  // Both actions start ticked, so "Recover Now" untouched asks for both.
  in_place_->setChecked(true);
  copy_out_ = new QCheckBox(QStringLiteral("Recovering files in USB drive to My Computer"), group);
  copy_out_->setObjectName(QStringLiteral("chkRecoverToComputer"));
  copy_out_->setChecked(true);
  auto* group_layout = new QVBoxLayout(group);
  group_layout->addWidget(in_place_);
  group_layout->addWidget(copy_out_);

  auto* recover = new QPushButton(QStringLiteral("Recover Now"), this);
  recover->setObjectName(QStringLiteral("btnRecover"));
  recover->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(recover, &QPushButton::clicked, this, &Tfrm_FixUSBFiles::RecoverNow);
  // Cancel rejects, so Answer reports nothing chosen.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* notice_row = new QHBoxLayout;
  notice_row->addWidget(picture);
  notice_row->addWidget(notice, 1);
  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  button_row->addWidget(recover);
  button_row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(notice_row);
  layout->addWidget(list_, 1);
  layout->addWidget(group);
  layout->addLayout(button_row);

  // Needs list_ and the style, so it runs after the widgets exist.
  FillEntries(machine);
}

void Tfrm_FixUSBFiles::FillEntries(const tvx::Machine* machine) {
  // Built once for the loop: the theme's folder icon, or the style's when the theme has none.
  const QIcon folder_icon =
      QIcon::fromTheme(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirIcon));
  QFileIconProvider provider;
  for (const std::string& entry : entries_) {
    const QString native = QString::fromStdString(NativePath(entry, machine));
    const QFileInfo info(native);
    // A link is shown as what it is, never as the folder it may point to.
    const bool is_folder = !native.isEmpty() && !info.isSymLink() && info.isDir();
    // A missing or unreadable path may give a null icon from the provider; the generic file icon
    // then stands in.
    QIcon icon = is_folder ? folder_icon : provider.icon(info);
    if (icon.isNull()) icon = provider.icon(QFileIconProvider::File);
    auto* item = new QListWidgetItem(icon, DisplayName(entry), list_);
    // The label is only the name part; the tooltip keeps the full entry as passed in.
    item->setToolTip(QString::fromStdString(entry));
  }
}

void Tfrm_FixUSBFiles::RecoverNow() {
  // With neither action ticked the button does nothing: the window stays for a choice.
  if (!in_place_->isChecked() && !copy_out_->isChecked()) return;
  accept();
}

tvx::RecoveryAnswer Tfrm_FixUSBFiles::Answer() const {
  // Only RecoverNow accepts; Cancel, Escape or closing the window leave the result rejected, and
  // every field is false.
  if (result() != QDialog::Accepted) return tvx::RecoveryAnswer{false, false, false};
  return tvx::RecoveryAnswer{true, in_place_->isChecked(), copy_out_->isChecked()};
}

tvx::RecoveryAnswer Tfrm_FixUSBFiles::Ask(QWidget* parent, const std::vector<std::string>& entries,
                                          const tvx::Machine* machine) {
  // The window lives on the stack: exec returns when it closes and Answer is read before it is
  // destroyed.
  Tfrm_FixUSBFiles window(entries, machine, parent);
  window.exec();
  return window.Answer();
}
