#include "app/app_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

// The shield drawn, for a program folder without its icons on a desktop without the theme icon:
// the tray shows nothing for an empty icon.
QIcon DrawnIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  shield.moveTo(32, 4);
  shield.lineTo(58, 14);
  shield.cubicTo(58, 38, 48, 52, 32, 60);
  shield.cubicTo(16, 52, 6, 38, 6, 14);
  shield.closeSubpath();
  QLinearGradient fill(0, 0, 0, 64);
  fill.setColorAt(0, QColor(0x3C, 0x8D, 0xDB));
  fill.setColorAt(1, QColor(0x1B, 0x4F, 0x99));
  painter.fillPath(shield, fill);
  painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygon({QPoint(20, 32), QPoint(29, 41), QPoint(45, 22)}));
  return QIcon(pixmap);
}

}  // namespace

QIcon AppIcon(const QString& program_folder) {
  const QDir icons(QDir(program_folder).filePath(QStringLiteral("icons")));
  QIcon icon;
  for (int size : kIconSizes) {
    const QString file = icons.filePath(QStringLiteral("tornavex-%1.png").arg(size));
    if (QFileInfo(file).isFile()) icon.addFile(file, QSize(size, size));
  }
  // Qt scales the nearest size for any other.
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("security-high"));
  if (icon.isNull()) icon = DrawnIcon();
  return icon;
}

QIcon AppIcon() { return AppIcon(QCoreApplication::applicationDirPath()); }
