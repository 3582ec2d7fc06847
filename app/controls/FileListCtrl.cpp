/*
 * Turns keys of the compress dialog's list into dialog commands or private messages.
 * FileListKeyCommand maps a key to a code, and Forward posts that code as a queued signal and
 * accepts the key. Only keys whose code is 0 reach QTreeWidget.
 */
#include "FileListCtrl.h"

#include <QKeyEvent>

ListKeyCommand FileListKeyCommand(const QKeyEvent& event) {
  const bool control = (event.modifiers() & Qt::ControlModifier) != 0;
  switch (event.key()) {
    case Qt::Key_A: return control ? ListKeyCommand{true, kCmdSelectAll} : ListKeyCommand{true, 0};
    // Ctrl+I and Ctrl+R, not Tab: Tab moves the focus on as in any dialog.
    case Qt::Key_I: return control ? ListKeyCommand{true, kCmdInvertEntries} : ListKeyCommand{true, 0};
    case Qt::Key_R: return control ? ListKeyCommand{true, kCmdAddEntries} : ListKeyCommand{true, 0};
    case Qt::Key_Delete: return {true, kCmdRemoveEntries};
    case Qt::Key_Backspace: return {false, kMsgFolderUp};
    case Qt::Key_Return:
    case Qt::Key_Enter: return {false, kMsgOpenEntry};
    case Qt::Key_F2: return {false, kMsgRenameEntry};
    default: return {true, 0};
  }
}

FileListCtrl::FileListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAllColumnsShowFocus(true);
}

bool FileListCtrl::Forward(QKeyEvent* event) {
  const ListKeyCommand command = FileListKeyCommand(*event);
  // Code 0 marks the list's own key; returning false lets keyPressEvent pass it to QTreeWidget.
  if (command.code == 0) return false;
  // Queued, as a posted message: the dialog acts after the key has been handled.
  if (command.command)
    QMetaObject::invokeMethod(this, [this, code = command.code] { emit commandRequested(code); }, Qt::QueuedConnection);
  else
    QMetaObject::invokeMethod(this, [this, code = command.code] { emit messageRequested(code); }, Qt::QueuedConnection);
  event->accept();
  return true;
}

void FileListCtrl::keyPressEvent(QKeyEvent* event) {
  if (!Forward(event)) QTreeWidget::keyPressEvent(event);
}
