// Notifications through the desktop's notification service (org.freedesktop.Notifications on the
// session bus): the balloons and pop-ups of a desktop without a notification area, and the
// pop-ups where a window cannot place itself (Wayland).
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace tvx {

class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  explicit DesktopNotifications(QObject* parent = nullptr);

  // Sends one notification; `clickable` offers the default action (a click on it). False when
  // no notification service answered.
  bool Notify(const QString& title, const QString& text, int timeout_ms, bool clickable);

 signals:
  // A notification sent with `clickable` was clicked.
  void clicked();

 private slots:
  void OnActionInvoked(uint id, const QString& action);

 private:
  QSet<uint> clickable_ids_;
};

}  // namespace tvx
