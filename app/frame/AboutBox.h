// The about box: the product and its version on one tab; on the other the licence text and the
// notices of the libraries the program is built with.
#pragma once

#include <QDialog>
#include <QString>

// The licence tab's text.
QString LibraryNoticesText();
// The library of the licence tab that a linked file ("libxcb.so.1") belongs to; empty for none.
QString NoticedLibraryOf(const QString& fileName);

class QTabWidget;

class CAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutBox(QWidget* parent = nullptr);
  QTabWidget* Tabs() const { return tabs_; }

 private:
  QTabWidget* tabs_ = nullptr;
};
