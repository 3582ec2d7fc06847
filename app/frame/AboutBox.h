// The about box: the product and its version on one tab; on the other the licence text and the
// notices of the libraries the program is built with.
#pragma once

#include <QDialog>
#include <QString>

// The licence tab's text.
QString LibraryNoticesText();

class QTabWidget;

class CAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutBox(QWidget* parent = nullptr);
  QTabWidget* Tabs() const { return tabs_; }

 private:
  QTabWidget* tabs_ = nullptr;
};
