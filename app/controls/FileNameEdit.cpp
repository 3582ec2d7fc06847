#include "FileNameEdit.h"

#include <QFocusEvent>
#include <QMouseEvent>

TextSelection FileNameSelection(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {0, static_cast<int>(path.size())};
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const qsizetype start = slash + 1;
  const qsizetype end = dot > slash ? dot : path.size();
  return {static_cast<int>(start), static_cast<int>(end - start)};
}

FileNameEdit::FileNameEdit(QWidget* parent) : QLineEdit(parent) {}

void FileNameEdit::SelectFileName() {
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
  const TextSelection selection = FileNameSelection(text());
  // Selecting backwards leaves the caret at the name's start, keeping the folder in view.
  setSelection(selection.start + selection.length, -selection.length);
  if (selection.length == 0) setCursorPosition(selection.start);
}

void FileNameEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Qt selects the whole text when tabbed into; the name alone is wanted.
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) SelectFileName();
  // A click gives the focus before the press itself arrives.
  focusByClick_ = event->reason() == Qt::MouseFocusReason;
}

void FileNameEdit::mousePressEvent(QMouseEvent* event) {
  const bool first = focusByClick_ || !hasFocus();
  focusByClick_ = false;
  if (event->button() == Qt::LeftButton && first) {
    // The first click selects the name and is used up; later clicks place the caret.
    SelectFileName();
    event->accept();
    return;
  }
  QLineEdit::mousePressEvent(event);
}
