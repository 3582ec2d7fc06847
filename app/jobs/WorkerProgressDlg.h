// The small progress dialogs of the open (144) and the disk scan before an add (156): the work
// runs on a worker, and the dialog, a marquee and Cancel, appears only when the work takes
// longer than 700 ms. Cancel only asks the work to stop; the dialog stays until it has.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "EzDlg.h"
#include "JobTaskbar.h"

class CWorkerProgressDlg : public CEzDlg {
  Q_OBJECT
 public:
  static constexpr int kGraceMs = 700;

  CWorkerProgressDlg(int dialogId, const wchar_t* captionKey, LayoutTable& table, QWidget* parent = nullptr);

  // Runs `work` on a worker and returns once it has ended; `cancel` is what Cancel does. IDOK.
  int RunAndWait(const std::function<void()>& work, const std::function<void()>& cancel);
  bool WasShown() const { return shown_; }
  // In place of the program's taskbar entry.
  void UseTaskbar(JobTaskbar& taskbar) { taskbar_ = &taskbar; }
  // Cancel, Esc and the close box.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> cancel_;
  JobTaskbar ownTaskbar_;
  JobTaskbar* taskbar_ = &ownTaskbar_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool finished_ = false;
  bool shown_ = false;
};

// Opening an archive.
class COpenProgressDlg : public CWorkerProgressDlg {
  Q_OBJECT
 public:
  explicit COpenProgressDlg(QWidget* parent = nullptr);
};

// Scanning the disk files to add.
class CAddProgressDlg : public CWorkerProgressDlg {
  Q_OBJECT
 public:
  explicit CAddProgressDlg(QWidget* parent = nullptr);
};
