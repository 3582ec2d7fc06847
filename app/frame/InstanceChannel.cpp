#include "InstanceChannel.h"

#include <string.h>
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
  // The id and the start of this process: once it is gone, a later start tells its socket from
  // that of a process given the same id.
  const long self = static_cast<long>(getpid());
  const QString name = folder + QLatin1Char('/') + QLatin1String(kSocketPrefix) + QString::number(self) +
                       QLatin1Char('-') + QString::number(ProcessStartTicks(self));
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

int InstanceChannel::SweepLeftovers() {
  const QString folder = InstanceFolder();
  if (folder.isEmpty()) return 0;
  int removed = 0;
  for (const QString& name : QDir(folder).entryList({QLatin1String(kSocketPrefix) + QLatin1Char('*')}, QDir::System)) {
    const QStringList parts = name.mid(static_cast<qsizetype>(strlen(kSocketPrefix))).split(QLatin1Char('-'));
    bool idRead = false, startRead = parts.size() == 1;
    const long pid = parts.value(0).toLong(&idRead);
    const unsigned long long started = parts.size() == 2 ? parts[1].toULongLong(&startRead) : 0;
    if (!idRead || !startRead || pid <= 0 || parts.size() > 2) continue;
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    struct stat st;
    if (lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    // Its maker is gone when no process has its id, or the one that has it started at another
    // time. A name of the id alone can tell only the first.
    const unsigned long long now = ProcessStartTicks(pid);
    if (now == 0 || (parts.size() == 2 && now != started)) removed += unlink(path.constData()) == 0 ? 1 : 0;
  }
  return removed;
}

int InstanceChannel::BroadcastClose() const {
  int reached = 0;
  const QString own = SocketPath();
  for (const QString& path : RunningInstances()) {
    if (path == own) continue;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMillis)) {
      // Nobody listens there: a leftover of an archiver that ended abruptly.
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
