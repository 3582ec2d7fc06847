#include "JobTaskbar.h"

#include <QWidget>

void JobTaskbar::Begin() { progress_.Create(); }
void JobTaskbar::End() { progress_.Release(); }
void JobTaskbar::SetState(QWidget* window, int state) { progress_.SetState(window, state); }
void JobTaskbar::SetValue(QWidget* window, int permille) {
  progress_.SetValue(window, static_cast<ULONGLONG>(permille), 1000);
}

QWidget* TaskbarWindow(QWidget* dialog) {
  if (!dialog) return nullptr;
  QWidget* owner = dialog->parentWidget();
  return owner ? owner->window() : dialog;
}
