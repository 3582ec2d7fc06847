// Small helpers of the windowed tests: waiting for a condition while the event loop runs, and
// keeping a picture of a window under the build's screenshots folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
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

// Calls `answer` once with the next modal dialog, when it is on the screen (a dialog that the
// code under test raises and waits for); with a name, only the dialog of that object name
// ("dialog153"), so that progress dialogs on the way are let be.
inline void OnNextModal(std::function<void(QWidget*)> answer, const char* objectName = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  const QString wanted = objectName ? QString::fromLatin1(objectName) : QString();
  QObject::connect(timer, &QTimer::timeout, [timer, answer, wanted] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (!wanted.isEmpty() && modal->objectName() != wanted) return;
    timer->stop();
    timer->deleteLater();
    QCoreApplication::processEvents();
    answer(modal);
  });
  timer->start();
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
