// Marks a running archiver and carries the close request between archivers of one user: each
// running archiver listens on a local socket of its own in the user's private folder (mode
// 0700, so no other user can reach or plant one), and a close request goes to every socket
// there.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

inline constexpr char kCloseMessage[] = "Tazlo20CloseMessage";

class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit InstanceChannel(QObject* parent = nullptr);
  ~InstanceChannel() override;

  // Starts listening; false when the private folder or the socket could not be made.
  bool Listen();
  QString SocketPath() const;
  // The sockets of the running archivers of this user (this one's included).
  static QStringList RunningInstances();
  // Removes the sockets left by archivers that are gone (killed before they could remove them);
  // a running one's stays. The number removed.
  static int SweepLeftovers();
  // Sends the close request to every other running archiver; the number reached.
  int BroadcastClose() const;

 signals:
  void closeRequested();

 private:
  void OnConnection();
  QLocalServer* server_ = nullptr;
};
