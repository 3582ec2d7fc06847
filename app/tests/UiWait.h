// Small helpers of the windowed tests: waiting for a condition while the event loop runs, and
// keeping a picture of a window under the build's screenshots folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <functional>

inline bool WaitFor(const std::function<bool()>& done, int millis = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < millis) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

#ifdef TAZLO_SCREENSHOT_DIR
// A window on the screen stays as it is; one not shown yet is shown for the picture only.
inline void SaveShot(QWidget& widget, const char* name) {
  const bool wasVisible = widget.isVisible();
  if (!wasVisible) widget.show();
  QCoreApplication::processEvents();
  const QString folder = QStringLiteral(TAZLO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"), "PNG"));
  if (!wasVisible) widget.hide();
}
#endif
