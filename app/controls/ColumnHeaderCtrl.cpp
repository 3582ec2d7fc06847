/*
 * A horizontal column header whose locked columns are switched together between Fixed and
 * Interactive resize mode by one lock flag. ApplyLocks runs again on every lock change and
 * whenever the column count changes, so a lock asked for before its column exists takes hold once
 * it does. A right click only emits the menu request.
 */
#include "ColumnHeaderCtrl.h"

#include <QContextMenuEvent>
#include <algorithm>

ColumnHeaderCtrl::ColumnHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(false);
  setHighlightSections(false);
  // Columns added after a lock was asked for get it too.
  connect(this, &QHeaderView::sectionCountChanged, this, [this] { ApplyLocks(); });
}

void ColumnHeaderCtrl::SetLockEnabled(bool enabled) {
  lockEnabled_ = enabled;
  ApplyLocks();
}

void ColumnHeaderCtrl::AddLockedColumn(int column) {
  if (IsLocked(column)) return;
  locked_.push_back(column);
  ApplyLocks();
}

bool ColumnHeaderCtrl::IsLocked(int column) const {
  return std::find(locked_.begin(), locked_.end(), column) != locked_.end();
}

bool ColumnHeaderCtrl::CanResize(int column) const {
  // A column may be resized only when the lock does not hold it, it exists, and its mode is
  // Interactive.
  return !(lockEnabled_ && IsLocked(column)) && column >= 0 && column < count() &&
         sectionResizeMode(column) == QHeaderView::Interactive;
}

void ColumnHeaderCtrl::ApplyLocks() {
  // A fixed section refuses the user's drag; the program still sets its width.
  for (int column : locked_) {
    // An index out of range stays in locked_ and is skipped until the header has that many
    // columns.
    if (column < 0 || column >= count()) continue;
    setSectionResizeMode(column, lockEnabled_ ? QHeaderView::Fixed : QHeaderView::Interactive);
  }
}

void ColumnHeaderCtrl::contextMenuEvent(QContextMenuEvent* event) {
  emit columnMenuRequested(event->globalPos());
  event->accept();
}
