#include "UpdateCheck.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "Settings.h"
#include "util/AppUtil.h"
#include "winplat.h"

namespace {

QUrl ParseAddress(const std::wstring& address) {
  return QUrl(QString::fromStdWString(address), QUrl::StrictMode);
}

bool IsLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

std::wstring ServerBase(const std::wstring& server) {
  std::wstring base = server;
  while (!base.empty() && base.back() == L'/') base.pop_back();
  return base;
}

}  // namespace

bool IsAllowedUpdateAddress(const std::wstring& address) {
  const QUrl url = ParseAddress(address);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  // Plain http could be changed on its way; it is allowed only where it never leaves the machine.
  return scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && IsLoopbackHost(url.host()));
}

UpdateWebClient::UpdateWebClient(int timeoutMs)
    : session_(std::make_unique<QNetworkAccessManager>()), timeoutMs_(timeoutMs) {
  session_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

UpdateWebClient::~UpdateWebClient() { Close(); }

bool UpdateWebClient::Request(const std::wstring& address, const std::wstring& extraHeaders) {
  Close();
  if (!session_ || !IsAllowedUpdateAddress(address)) return false;
  address_ = address;
  QNetworkRequest request(ParseAddress(address));
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(timeoutMs_);
  // "Name: value" lines.
  for (const QString& line : QString::fromStdWString(extraHeaders).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon > 0) request.setRawHeader(line.left(colon).trimmed().toLatin1(), line.mid(colon + 1).trimmed().toUtf8());
  }

  QNetworkReply* reply = session_->get(request);
  QEventLoop loop;
  bool tooLarge = false;
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    const QByteArray chunk = reply->readAll();
    if (body_.size() + chunk.size() > kMaxBody) {
      tooLarge = true;
      reply->abort();
      return;
    }
    body_.append(chunk.constData(), chunk.size());
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The transfer time-out covers a silent server; this one a connect that never ends.
  QTimer::singleShot(timeoutMs_ * 2, &loop, [reply] { reply->abort(); });
  if (!reply->isFinished()) loop.exec();
  const QByteArray rest = tooLarge ? QByteArray() : reply->readAll();
  if (!tooLarge && body_.size() + rest.size() <= kMaxBody) body_.append(rest.constData(), rest.size());
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  ok_ = !tooLarge && reply->error() == QNetworkReply::NoError && status == 200;
  reply->deleteLater();
  if (!ok_) body_.clear();
  return ok_;
}

bool UpdateWebClient::ReadAll(std::wstring& text) {
  text.clear();
  if (!ok_) return false;
  // The file is plain ASCII; anything else is read as Latin-1 and never trusted beyond parsing.
  text = QString::fromLatin1(body_.data(), static_cast<qsizetype>(body_.size())).toStdWString();
  return !text.empty();
}

void UpdateWebClient::Close() {
  body_.clear();
  address_.clear();
  ok_ = false;
}

std::wstring GetUpdateUrl(const std::wstring& server) {
  return ServerBase(server) + (GetProductType() ? L"/tazlo/update/b2c/" : L"/tazlo/update/b2b/");
}

std::wstring GetPingUrl(const std::wstring& server) {
  return ServerBase(server) + (GetProductType() ? L"/tazlo/update/b2c/ping" : L"/tazlo/update/b2b/ping");
}

UpdateCheckResult RunUpdateCheck(const std::wstring& server, int installedBuild) {
  UpdateCheckResult result;
  if (server.empty()) {
    result.noServer = true;
    return result;
  }
  UpdateWebClient client(kUpdateTimeoutMs);
  std::wstring text;
  if (client.Request(ServerBase(server) + kBuildInfoPath) && client.ReadAll(text)) {
    const int remote = ParseBuildFromIni(text);
    if (installedBuild < remote) result.newer = 1;
    result.checked = 1;
  }
  client.Close();
  if (result.newer) result.pageUrl = GetUpdateUrl(server);
  return result;
}

bool SendUsagePing(Settings& settings) {
  if (!settings.usagePing || settings.updateServer.empty() || !settings.IsUsagePingDue()) return false;
  UpdateWebClient client(kUpdateTimeoutMs);
  std::wstring text;
  if (!client.Request(GetPingUrl(settings.updateServer)) || !client.ReadAll(text)) return false;
  settings.SaveLastPingTime();
  return true;
}
