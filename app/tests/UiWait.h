// Small helpers of the windowed tests: waiting for a condition while the event loop runs, and
// keeping a picture of a window under the build's screenshots folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A wait for what must come: the limit only ends a broken test, so it is far above what a busy
// machine under the sanitizers needs.
inline bool WaitFor(const std::function<bool()>& done, int millis = 60000) {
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

// Answers, in turn, the modal dialogs that a command raises while it runs (a job's questions, its
// result), each turn naming the dialog it waits for: the object name ("dialog133") or
// "QMessageBox". Progress dialogs on the way are let be. A dialog out of turn fails the test and is
// closed unanswered; turns still waiting when the time is up fail it too, and from then on every
// question is closed so that the command returns. A command that has still not returned after as
// long again ends the program: a test of questions never hangs.
class ModalTurns {
 public:
  struct Turn {
    QString name;
    std::function<void(QDialog&)> answer;
  };

  explicit ModalTurns(std::vector<Turn> turns, int limitMs = 60000) : turns_(std::move(turns)), limitMs_(limitMs) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(20);
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (ended_.wait_for(lock, std::chrono::milliseconds(2 * limitMs_), [this] { return over_; })) return;
      std::fprintf(stderr, "ModalTurns: the command did not return within %d ms after %zu of %zu turns\n",
                   2 * limitMs_, next_, turns_.size());
      std::fflush(stderr);
      std::_Exit(3);
    });
  }
  ~ModalTurns() {
    timer_.stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
    watchdog_.join();
    if (!late_ && next_ < turns_.size())
      ADD_FAILURE() << "the command ended before " << turns_[next_].name.toStdString() << " (turn " << next_ + 1
                    << " of " << turns_.size() << ")";
  }
  size_t Taken() const { return next_; }

  // What a dialog says, for a failure's message.
  static std::string Describe(QWidget* dialog) {
    QString text = (qobject_cast<QMessageBox*>(dialog) ? QStringLiteral("QMessageBox") : dialog->objectName()) +
                   QStringLiteral(" \"") + dialog->windowTitle() + QLatin1Char('"');
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) text += QStringLiteral(": ") + box->text();
    for (QLabel* label : dialog->findChildren<QLabel*>())
      if (!label->text().isEmpty() && !qobject_cast<QMessageBox*>(dialog)) text += QStringLiteral(" | ") + label->text();
    return text.toStdString();
  }

 private:
  static QString NameOf(QWidget* dialog) {
    return qobject_cast<QMessageBox*>(dialog) ? QStringLiteral("QMessageBox") : dialog->objectName();
  }
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    const bool timeUp = clock_.elapsed() > limitMs_;
    if (timeUp && !late_ && next_ < turns_.size()) {
      late_ = true;
      ADD_FAILURE() << "no " << turns_[next_].name.toStdString() << " (turn " << next_ + 1 << " of " << turns_.size()
                    << ") within " << limitMs_ << " ms; on the screen: " << (modal ? Describe(modal) : "nothing");
    }
    if (!modal || !modal->isVisible() || modal == answered_) return;
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog) return;
    if (!late_ && next_ < turns_.size() && NameOf(dialog) == turns_[next_].name) {
      answered_ = dialog;
      Turn& turn = turns_[next_++];
      QCoreApplication::processEvents();
      turn.answer(*dialog);
      return;
    }
    if (dialog->inherits("CJobProgressDlg") || dialog->inherits("CWorkerProgressDlg")) return;
    if (!late_)
      ADD_FAILURE() << "out of turn: " << Describe(dialog) << " (waiting for "
                    << (next_ < turns_.size() ? turns_[next_].name.toStdString() : std::string("nothing more")) << ")";
    answered_ = dialog;
    dialog->reject();
  }

  std::vector<Turn> turns_;
  size_t next_ = 0;
  int limitMs_;
  bool late_ = false;
  QPointer<QDialog> answered_;
  QElapsedTimer clock_;
  QTimer timer_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  std::thread watchdog_;
};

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
