#include "InstanceChannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "util/AppUtil.h"

namespace {

constexpr char kSocketPrefix[] = "instance-";
constexpr int kWaitMillis = 1000;

QString InstanceFolder() {
  const std::wstring root = GetPrivateTempRoot();
  if (root.empty()) return {};
  const QString folder = QString::fromStdWString(root) + QStringLiteral("/running");
  const QByteArray path = QFile::encodeName(folder);
  if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  // Only a real folder of ours, closed to everyone else.
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
    return {};
  return folder;
}

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
  if (server_) server_->close();
}

QString InstanceChannel::SocketPath() const { return server_ ? server_->fullServerName() : QString(); }

bool InstanceChannel::Listen() {
  if (server_) return true;
  const QString folder = InstanceFolder();
  if (folder.isEmpty()) return false;
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = folder + QLatin1Char('/') + QLatin1String(kSocketPrefix) + QString::number(getpid());
  QLocalServer::removeServer(name);
  if (!server->listen(name)) {
    delete server;
    return false;
  }
  server_ = server;
  connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::OnConnection);
  return true;
}

void InstanceChannel::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      const QByteArray line = socket->readAll().trimmed();
      if (line == kCloseMessage) emit closeRequested();
      socket->disconnectFromServer();
    });
  }
}

QStringList InstanceChannel::RunningInstances() {
  const QString folder = InstanceFolder();
  if (folder.isEmpty()) return {};
  QStringList list;
  for (const QString& name : QDir(folder).entryList({QLatin1String(kSocketPrefix) + QLatin1Char('*')}, QDir::System))
    list.push_back(folder + QLatin1Char('/') + name);
  return list;
}

int InstanceChannel::BroadcastClose() const {
  int reached = 0;
  const QString own = SocketPath();
  for (const QString& path : RunningInstances()) {
    if (path == own) continue;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMillis)) {
      // Nobody listens there any more: a leftover of an archiver that ended abruptly.
      if (socket.error() == QLocalSocket::ConnectionRefusedError) QFile::remove(path);
      continue;
    }
    socket.write(kCloseMessage);
    socket.write("\n");
    socket.waitForBytesWritten(kWaitMillis);
    socket.disconnectFromServer();
    ++reached;
  }
  return reached;
}
