// The file list's column header: columns the user has hidden are locked at width 0 so that
// they cannot be dragged open, and a right click asks for the column menu.
#pragma once

#include <QHeaderView>
#include <vector>

class ColumnHeaderCtrl : public QHeaderView {
  Q_OBJECT
 public:
  explicit ColumnHeaderCtrl(QWidget* parent = nullptr);
  void SetLockEnabled(bool enabled);
  // Ignored when the column is locked already.
  void AddLockedColumn(int column);
  bool IsLocked(int column) const;
  // Whether the user may change the column's width.
  bool CanResize(int column) const;
  const std::vector<int>& LockedColumns() const { return locked_; }

 signals:
  // The main window shows the column menu at this global position.
  void columnMenuRequested(const QPoint& globalPos);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ApplyLocks();
  std::vector<int> locked_;
  bool lockEnabled_ = false;
};
