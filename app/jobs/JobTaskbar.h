// A job's progress on the program's taskbar entry: normal with a value for the jobs that
// measure, indeterminate for an open or a disk scan, nothing once the job has ended. Each job
// holds its own for its run; tests put a recorder in its place.
#pragma once

#include <cstdint>

#include "TaskbarProgress.h"

class QWidget;

class JobTaskbar {
 public:
  virtual ~JobTaskbar() = default;
  // Binds for one job (a failure leaves the entry untouched) and unbinds.
  virtual void Begin();
  virtual void End();
  virtual void SetState(QWidget* window, int state);
  // Per mille of 1000.
  virtual void SetValue(QWidget* window, int permille);

 private:
  TaskbarProgress progress_;
};

// The window whose entry shows a job: the top window of the dialog's owner, else the dialog.
QWidget* TaskbarWindow(QWidget* dialog);
