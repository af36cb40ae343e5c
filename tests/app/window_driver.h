// Driving modal windows from a Qt test: act on the next modal window of a kind once it shows,
// and keep a picture of a window when TVX_SCREENSHOT_DIR names a folder.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tvx::testing {

// Runs `act` on the next visible modal window of type W, polling the event loop that its
// exec() runs. Gives up after ten seconds (the exec() then never ran, and the test fails on
// its answer).
template <class W>
void OnNextModal(std::function<void(W*)> act) {
  auto* timer = new QTimer(qApp);
  auto* clock = new QElapsedTimer;
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
    auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
    const bool timed_out = clock->elapsed() > 10'000;
    if ((window && window->isVisible()) || timed_out) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      if (window) act(window);
    }
  });
  timer->start();
}

// Saves the window's picture as NAME.png in $TVX_SCREENSHOT_DIR (created), when that is set.
inline void SaveScreenshot(QWidget* window, const QString& name) {
  const QString folder = qEnvironmentVariable("TVX_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  const bool was_visible = window->isVisible();
  if (!was_visible) window->show();
  QApplication::processEvents();
  window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
  if (!was_visible) window->hide();
}

}  // namespace tvx::testing
