#include "WorkerProgressDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <chrono>
#include <thread>

#include "EndRequest.h"
#include "LayoutTables.h"

CWorkerProgressDlg::CWorkerProgressDlg(int dialogId, const wchar_t* captionKey, LayoutTable& table, QWidget* parent)
    : CEzDlg(dialogId, captionKey, table, parent) {
  // A marquee: the work has no measure.
  if (auto* bar = ControlAs<QProgressBar>(1009)) bar->setRange(0, 0);
}

int CWorkerProgressDlg::RunAndWait(const std::function<void()>& work, const std::function<void()>& cancel) {
  cancel_ = cancel;
  // Ended from outside, the work stops as at Cancel, and the dialog stays until it has.
  const EndRequest::RunningJob running(this, [this] { reject(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = false;
  }
  QPointer<CWorkerProgressDlg> self(this);
  QWidget* window = TaskbarWindow(this);
  std::thread worker([&, self, window] {
    taskbar_->Begin();
    taskbar_->SetState(window, kTaskbarIndeterminate);
    if (work) work();
    taskbar_->SetState(window, kTaskbarNoProgress);
    taskbar_->End();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    ended_.notify_all();
    QMetaObject::invokeMethod(this, [self] { if (self && self->isVisible()) self->done(kIdOk); }, Qt::QueuedConnection);
  });
  // The grace time: no dialog yet, and nothing else runs meanwhile but what the worker hands
  // over to this thread (a question).
  bool quick = false;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      quick = ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return finished_; });
    }
    if (quick || waited.elapsed() >= kGraceMs) break;
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
  }
  if (!quick) {
    shown_ = true;
    // The end may have come between the wait and here: then the loop ends at once.
    QMetaObject::invokeMethod(this, [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) done(kIdOk);
    }, Qt::QueuedConnection);
    DoModal();
  }
  worker.join();
  return kIdOk;
}

void CWorkerProgressDlg::reject() {
  if (cancel_) cancel_();
}

void CWorkerProgressDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

COpenProgressDlg::COpenProgressDlg(QWidget* parent)
    : CWorkerProgressDlg(144, L"FILE_OPEN_PROG_TTL01", OpenProgressTable(), parent) {}

CAddProgressDlg::CAddProgressDlg(QWidget* parent)
    : CWorkerProgressDlg(156, L"EDIT_ADDD_PROG_TTL01", AddProgressTable(), parent) {}
