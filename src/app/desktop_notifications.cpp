/*
 * Sends notifications over the session bus and reports clicks on the ones sent as clickable.
 * Notify records the id the service returns, and the ActionInvoked subscription emits clicked only
 * for a recorded id.
 */
#include "app/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace tvx {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
  // This signal arrives for every notification of the service, not only ours, which is why
  // OnActionInvoked checks the id.
  QDBusConnection::sessionBus().connect(kService, kPath, kService, QStringLiteral("ActionInvoked"),
                                        this, SLOT(OnActionInvoked(uint, QString)));
}

bool DesktopNotifications::Notify(const QString& title, const QString& text, int timeout_ms,
                                  bool clickable) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QStringList actions;
  // Actions are key and label pairs, and the key default stands for a click on the notification
  // itself.
  if (clickable) actions << QStringLiteral("default") << title;
  call << QStringLiteral("Tornavex") << uint(0) << QStringLiteral("dialog-information") << title
       << text << actions << QVariantMap() << timeout_ms;
  // This blocks the window thread for up to two seconds while it waits for the new notification's
  // id.
  QDBusReply<uint> reply = bus.call(call, QDBus::Block, 2000);
  if (!reply.isValid()) return false;
  if (clickable) clickable_ids_.insert(reply.value());
  return true;
}

void DesktopNotifications::OnActionInvoked(uint id, const QString& action) {
  // remove() succeeds only once per id, so a second click on the same notification emits nothing.
  if (action == QStringLiteral("default") && clickable_ids_.remove(id)) emit clicked();
}

}  // namespace tvx
