/*
 * Lets the user pick one or more files by walking the machine's ready drives and folders. The
 * drive box keeps each drive's root path as item data; changing it, or activating a folder row,
 * calls SetFolder, which checks the folder, stores it in folder_ and refills both lists. The
 * folder list is rebuilt each time as the path from the root down plus the current folder's
 * sub-folders, so no tree is kept. Chosen joins folder_ with each selected file name.
 */
#include "app/manual_select.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "app/multilanguage.h"
#include "base/ascii.h"
#include "base/context.h"
#include "detect/drive_lists.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/machine.h"

namespace tvx {

namespace {

// Folder rows keep their full target path under this role, so the indentation and short names in
// their text never have to be parsed back.
constexpr int kPathRole = Qt::UserRole;

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

std::string Child(const std::string& folder, const std::string& name) {
  // Joins with exactly one separator: "E:\" with "a" gives "E:\a", and "E:\dir" with "a" gives
  // "E:\dir\a".
  return folder.ends_with('\\') ? folder + name : folder + "\\" + name;
}

bool NameLess(const FindData& a, const FindData& b) {
  // Orders by lower-cased name, so "Zeta" sorts after "alpha" rather than before it as a plain
  // byte comparison would put it.
  return LowerCase(a.name) < LowerCase(b.name);
}

}  // namespace

Tfrm_ManualSelect::Tfrm_ManualSelect(const Machine& machine, QWidget* parent)
    : QDialog(parent), machine_(machine) {
  setObjectName(QStringLiteral("frm_ManualSelect"));
  setWindowTitle(QStringLiteral("请选择可疑的文件"));
  setFixedSize(520, 360);

  auto* drive_label = new QLabel(QStringLiteral("驱动器:"), this);
  drive_label->setObjectName(QStringLiteral("lblDrive"));
  drive_label->setGeometry(12, 10, 200, 20);
  drives_ = new QComboBox(this);
  drives_->setObjectName(QStringLiteral("DriveComboBox1"));
  drives_->setGeometry(12, 32, 200, 26);

  auto* folder_label = new QLabel(QStringLiteral("文件夹:"), this);
  folder_label->setObjectName(QStringLiteral("lblFolders"));
  folder_label->setGeometry(12, 64, 200, 20);
  folders_ = new QListWidget(this);
  folders_->setObjectName(QStringLiteral("DirectoryListBox1"));
  folders_->setGeometry(12, 86, 200, 222);

  auto* file_label = new QLabel(QStringLiteral("文件:"), this);
  file_label->setObjectName(QStringLiteral("lblFiles"));
  file_label->setGeometry(224, 10, 284, 20);
  files_ = new QListWidget(this);
  files_->setObjectName(QStringLiteral("FileListBox1"));
  files_->setGeometry(224, 32, 284, 276);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);

  auto* ok = new QPushButton(QStringLiteral("确认"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setGeometry(312, 320, 94, 28);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  cancel->setGeometry(414, 320, 94, 28);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Filled before the handler below is connected: adding the first item makes it current and emits
  // currentIndexChanged, which would otherwise run the handler mid-construction; the first drive
  // is shown explicitly at the end instead.
  FillDrives();
  connect(drives_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 comes when the box has no current item; there is no root to show then.
    if (index < 0) return;
    const std::string root = drives_->itemData(index).toString().toStdString();
    if (!SetFolder(root)) {
      // A drive that went away: its root stays empty rather than showing another drive's files.
      folder_ = root;
      folders_->clear();
      files_->clear();
    }
  });
  connect(folders_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    SetFolder(item->data(kPathRole).toString().toStdString());
  });
  // With no ready drive both lists and folder_ stay empty.
  if (drives_->count() > 0) SetFolder(drives_->itemData(0).toString().toStdString());
}

// The dialog lives on the stack only for this call; Chosen is read after exec returns and before
// it is destroyed. A rejected or closed dialog gives nullopt, not an empty list.
std::optional<TextList> Tfrm_ManualSelect::Choose(Context& ctx, QWidget* parent) {
  Tfrm_ManualSelect window(ctx.machine(), parent);
  TranslateWindow(&window, ctx);
  if (window.exec() != QDialog::Accepted) return std::nullopt;
  return window.Chosen();
}

void Tfrm_ManualSelect::FillDrives() {
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  const QIcon removable_icon = QIcon::fromTheme(QStringLiteral("drive-removable-media"), icon);
  for (const DriveInfo& drive : machine_.Drives()) {
    // Drives that IsDriveReady rejects are left out, so the box lists only drives ready when the
    // dialog was built.
    if (!IsDriveReady(machine_, drive.letter)) continue;
    // Upper-cased here and in SelectDrive alike, so findData matches "E:\" whether 'e' or 'E' is
    // asked for.
    const char letter = AsciiUpper(drive.letter);
    drives_->addItem(drive.type == DRIVE_REMOVABLE ? removable_icon : icon,
                     QString(QChar(letter)) + QStringLiteral(":"), Q(RootOf(letter)));
  }
}

bool Tfrm_ManualSelect::SelectDrive(char letter) {
  int index = drives_->findData(Q(RootOf(AsciiUpper(letter))));
  if (index < 0) return false;
  // Choosing the index that is already current emits no currentIndexChanged, so the root is shown
  // directly.
  if (index == drives_->currentIndex()) return SetFolder(RootOf(AsciiUpper(letter)));
  // The change signal is delivered synchronously, so the constructor's handler has already updated
  // folder_ when the next line compares it.
  drives_->setCurrentIndex(index);
  return folder_ == RootOf(AsciiUpper(letter));
}

bool Tfrm_ManualSelect::SetFolder(const std::string& folder) {
  // A folder that is a link is never entered: it may lead off the drive.
  if (!DirectoryExists(machine_, folder)) return false;
  folder_ = folder;
  FillFolders();
  FillFiles();
  return true;
}

void Tfrm_ManualSelect::FillFolders() {
  folders_->clear();
  const QIcon open_icon = QIcon::fromTheme(QStringLiteral("folder-open"),
                                           style()->standardIcon(QStyle::SP_DirOpenIcon));
  const QIcon closed_icon =
      QIcon::fromTheme(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirClosedIcon));
  // The way down from the root, each step indented, then the sub-folders of the current one.
  std::string path = folder_.substr(0, 3);
  int depth = 0;
  // Each level indents the row's text by two spaces; the row's path goes into kPathRole, which is
  // what activation reads.
  auto add = [this](const QIcon& icon, const QString& text, const std::string& target, int level) {
    auto* item = new QListWidgetItem(icon, QString(level * 2, QChar(' ')) + text, folders_);
    item->setData(kPathRole, Q(target));
    return item;
  };
  QListWidgetItem* current = add(open_icon, Q(path), path, depth);
  // Walks folder_ after its "E:\" prefix one name at a time: for "E:\dir\sub" it adds "dir" at
  // depth 1 with path "E:\dir", then "sub" at depth 2 with path "E:\dir\sub", leaving current on
  // that last row. A bare root skips the loop and stays at depth 0.
  size_t start = 3;
  while (start < folder_.size()) {
    size_t end = folder_.find('\\', start);
    if (end == std::string::npos) end = folder_.size();
    const std::string name = folder_.substr(start, end - start);
    path = Child(path, name);
    current = add(open_icon, Q(name), path, ++depth);
    start = end + 1;
  }
  std::vector<FindData> entries = ListFolder(machine_, folder_);
  std::sort(entries.begin(), entries.end(), NameLess);
  for (const FindData& entry : entries) {
    if (entry.kind != EntryKind::kDirectory) continue;
    // Sub-folders sit one level below the current folder, so under "E:\dir\sub" their text is
    // indented six spaces.
    add(closed_icon, Q(entry.name), Child(folder_, entry.name), depth + 1);
  }
  folders_->setCurrentItem(current);
}

void Tfrm_ManualSelect::FillFiles() {
  files_->clear();
  // One database shared by every call; it is only queried.
  static const QMimeDatabase mime_types;
  const QIcon generic = style()->standardIcon(QStyle::SP_FileIcon);
  std::vector<FindData> entries = ListFolder(machine_, folder_);
  std::sort(entries.begin(), entries.end(), NameLess);
  for (const FindData& entry : entries) {
    // Links and special files are no samples: only regular files are listed.
    if (entry.kind != EntryKind::kRegular) continue;
    const QString name = Q(entry.name);
    // The icon comes from the name alone: nothing on a hostile drive is opened to choose it.
    const QMimeType type = mime_types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    auto* item = new QListWidgetItem(QIcon::fromTheme(type.iconName(), generic), name, files_);
    if (entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
      // Hidden and system files are shown, dimmed, as a file manager shows them.
      item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
  }
}

// Matches whole names exactly and with case; every row is set, so a file not named loses any
// earlier selection.
void Tfrm_ManualSelect::SelectFiles(const TextList& names) {
  for (int row = 0; row < files_->count(); ++row) {
    QListWidgetItem* item = files_->item(row);
    item->setSelected(std::find(names.begin(), names.end(), item->text().toStdString()) !=
                      names.end());
  }
}

// Walks the rows instead of taking selectedItems(), so the result keeps list order, which is name
// order.
TextList Tfrm_ManualSelect::Chosen() const {
  TextList chosen;
  for (int row = 0; row < files_->count(); ++row) {
    QListWidgetItem* item = files_->item(row);
    if (item->isSelected()) chosen.push_back(Child(folder_, item->text().toStdString()));
  }
  return chosen;
}

}  // namespace tvx
