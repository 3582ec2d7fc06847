// The about box: the product and its version on one tab, the description on the other.
#pragma once

#include <QDialog>

class QTabWidget;

class CAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutBox(QWidget* parent = nullptr);
  QTabWidget* Tabs() const { return tabs_; }

 private:
  QTabWidget* tabs_ = nullptr;
};
