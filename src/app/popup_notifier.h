// The sliding pop-up notifier: a small window that slides in above the notification area, shows
// its text on a light-blue-to-white gradient for three seconds and goes; pop-ups that come while
// others are showing stack above them. Where windows cannot place themselves (Wayland) each
// pop-up goes to the desktop's notification service instead, with the same text and click.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tvx {

class DesktopNotifications;

class PopupWindow : public QWidget {
  Q_OBJECT
 public:
  PopupWindow(const QString& title, const QString& text, QWidget* parent = nullptr);
  QString text() const { return text_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString title_;
  QString text_;
  QString shown_text_;
};

class TPopupNotifier : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWidth = 190;
  static constexpr int kHeight = 140;
  static constexpr int kShowMs = 3000;

  TPopupNotifier(DesktopNotifications& notifications, QObject* parent = nullptr);
  // The pop-ups still on screen are top-level windows of their own: they go with the notifier.
  ~TPopupNotifier() override;

  void ShowPopup(const QString& title, const QString& text);
  // The pop-ups on screen now (for the window's own checks and tests).
  QList<PopupWindow*> Visible() const;

 signals:
  // A pop-up was clicked; `text` is what it showed.
  void clicked(const QString& text);
  // Every pop-up shown, whichever way it went.
  void shown(const QString& text);

 private:
  DesktopNotifications& notifications_;
  QList<QPointer<PopupWindow>> windows_;
  // The service's click names no notification: it is taken for the latest one sent there.
  QString last_notified_;
};

// True where top-level windows cannot choose their own position.
bool WindowsCannotPlaceThemselves();

}  // namespace tvx
