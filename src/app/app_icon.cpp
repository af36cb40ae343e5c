#include "app/app_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

}  // namespace

QIcon AppIcon(const QString& program_folder) {
  const QDir icons(QDir(program_folder).filePath(QStringLiteral("icons")));
  QIcon icon;
  for (int size : kIconSizes) {
    const QString file = icons.filePath(QStringLiteral("tornavex-%1.png").arg(size));
    if (QFileInfo(file).isFile()) icon.addFile(file, QSize(size, size));
  }
  // Qt scales the nearest size for any other.
  if (icon.isNull()) return QIcon::fromTheme(QStringLiteral("security-high"));
  return icon;
}

QIcon AppIcon() { return AppIcon(QCoreApplication::applicationDirPath()); }
