// The files of the program's own drag, handed to an X11 drop target at any time it asks.
// Qt's drag source answers only a request stamped with the drop's own time; a GTK 4 file
// manager asks while the pointer moves over it, keeps the empty answer and drops nothing.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QStringList>

class CXdndFiles : public QAbstractNativeEventFilter {
 public:
  // Under X11, the files named from now on (empty: none); elsewhere nothing.
  static void Offer(const QStringList& files);
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  CXdndFiles() = default;
  bool Prepare();

  QByteArray uriList_;
  QByteArray gnomeList_;
  bool prepared_ = false;
  uint32_t selection_ = 0, uriListType_ = 0, gnomeType_ = 0;
};
