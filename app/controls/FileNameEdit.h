// An edit box for a file path that selects the file-name part when the user comes into it, so
// a new name can be typed at once while the folder and the extension stay.
#pragma once

#include <QLineEdit>

struct TextSelection {
  int start;
  int length;
};
// What the edit selects in `path`: everything when there is no folder part; otherwise from
// behind the last '/' up to the last '.' (to the end when that '.' lies in the folder part).
TextSelection FileNameSelection(const QString& path);

class FileNameEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit FileNameEdit(QWidget* parent = nullptr);
  // Takes the focus and selects the name.
  void SelectFileName();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // The focus came with a press that is still to be delivered.
  bool focusByClick_ = false;
};
