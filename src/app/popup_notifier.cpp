/*
 * Shows transient notices either as small frameless pop-up windows or, on Wayland, through the
 * desktop notification service. ShowPopup first emits shown and, on Wayland, offers the notice to
 * the service. If the service is not used or refuses, it creates a PopupWindow, stacks it above
 * the pop-ups still visible and slides it up from the bottom of the primary screen. The window
 * closes after kShowMs. Windows are held by QPointer, so the ones that closed and deleted
 * themselves turn null. Either way, clicks come back as clicked with the notice's text.
 */
#include "app/popup_notifier.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include "app/desktop_notifications.h"

namespace tvx {

bool WindowsCannotPlaceThemselves() {
  // Wayland platform names start with "wayland", for example "wayland-egl"; every other platform
  // places its own windows.
  return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

PopupWindow::PopupWindow(const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      title_(title),
      text_(text),
      shown_text_(text) {
  // Lists come one item per CR.
  shown_text_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // CRLF pairs are already folded into one break, so what remains are lone CRs, each now a line
  // break.
  shown_text_.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  setObjectName("msnp1");
  // Closing by click or by timer deletes the window, which nulls the notifier's QPointer to it.
  setAttribute(Qt::WA_DeleteOnClose);
  // The pop-up appears without taking focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(TPopupNotifier::kWidth, TPopupNotifier::kHeight);
  setCursor(Qt::PointingHandCursor);
}

void PopupWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, QColor(0xB9, 0xD9, 0xF7));
  gradient.setColorAt(1, Qt::white);
  painter.fillRect(rect(), gradient);
  painter.setPen(QColor(0x5B, 0x8D, 0xC9));
  // The rect is one pixel smaller so the border's right and bottom lines fall inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(QColor(0x1F, 0x3F, 0x6F));
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  // The title goes in bold in a 20-pixel band at the top; the body starts at y 32 and wraps within
  // the rest.
  painter.drawText(QRect(8, 6, width() - 16, 20), Qt::AlignLeft | Qt::AlignVCenter, title_);
  painter.setFont(font());
  painter.setPen(Qt::black);
  painter.drawText(QRect(10, 32, width() - 20, height() - 40),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown_text_);
}

void PopupWindow::mousePressEvent(QMouseEvent*) {
  // Any mouse button counts as a click, and the click always closes, and so deletes, the pop-up.
  emit clicked();
  close();
}

TPopupNotifier::TPopupNotifier(DesktopNotifications& notifications, QObject* parent)
    : QObject(parent), notifications_(notifications) {
  setObjectName("msnp1");
  // A click from the service is answered with last_notified_, so a click on an older notification
  // reports the newest text sent there.
  connect(&notifications_, &DesktopNotifications::clicked, this,
          [this] { emit clicked(last_notified_); });
}

QList<PopupWindow*> TPopupNotifier::Visible() const {
  QList<PopupWindow*> visible;
  for (const QPointer<PopupWindow>& window : windows_) {
    if (window && window->isVisible()) visible << window;
  }
  return visible;
}

TPopupNotifier::~TPopupNotifier() {
  // delete on a null pointer does nothing, so the pop-ups that already closed are skipped.
  for (const QPointer<PopupWindow>& window : windows_) delete window.data();
}

void TPopupNotifier::ShowPopup(const QString& title, const QString& text) {
  // shown fires before either route is tried, so it counts every call.
  emit shown(text);
  // The pop-up window is skipped only when the service accepts the notice; a false return falls
  // through to the window route.
  if (WindowsCannotPlaceThemselves() && notifications_.Notify(title, text, kShowMs, true)) {
    last_notified_ = text;
    return;
  }

  // Drops the pointers nulled by closed windows, so the list does not grow with every notice.
  windows_.removeAll(nullptr);
  auto* window = new PopupWindow(title, text);
  connect(window, &PopupWindow::clicked, this, [this, text] { emit clicked(text); });
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen a 1024 x 768 area is assumed.
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Each pop-up still on screen takes one slot; the new one stacks above them.
  int slot = Visible().size();
  int x = area.right() - kWidth - 8;
  // With the area's bottom at 767 and one pop-up visible (slot 1), final_y = 767 - 2 * 144 = 479,
  // just above the first pop-up, whose top is at 623.
  int final_y = area.bottom() - (slot + 1) * (kHeight + 4);
  // Once the stack reaches the top, further pop-ups all land at the area's top and overlap.
  if (final_y < area.top()) final_y = area.top();
  // The window starts with its top at the area's bottom edge, out of sight, and slides up from
  // there.
  window->move(x, area.bottom());
  window->show();
  // The animation is a child of the window and deletes itself when it stops, so a window closed
  // mid-slide takes the animation with it.
  auto* slide = new QPropertyAnimation(window, "pos", window);
  slide->setDuration(250);
  slide->setStartValue(QPoint(x, area.bottom()));
  slide->setEndValue(QPoint(x, final_y));
  slide->start(QAbstractAnimation::DeleteWhenStopped);
  // The timer is tied to the window, so it is dropped if a click has already closed and deleted
  // the window.
  QTimer::singleShot(kShowMs, window, &QWidget::close);
  windows_ << window;
}

}  // namespace tvx
