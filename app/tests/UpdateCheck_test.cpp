// The update check and the usage ping against a small HTTP server on the loopback.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <map>

#include "Settings.h"
#include "UpdateCheck.h"

namespace {

// Answers each GET from a table of path -> (status, body); counts the requests.
class LoopbackServer : public QObject {
 public:
  // Port 0 lets the system pick a free port, which Address reads back; each accepted socket
  // answers on readyRead and deletes itself once disconnected.
  LoopbackServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  std::wstring Address() const { return L"http://127.0.0.1:" + std::to_wstring(server_.serverPort()); }
  void Set(const std::string& path, int status, const std::string& body) { pages_[path] = {status, body}; }
  // Paths in order of arrival; the tests compare its length and content to prove how many requests
  // went out, or that none did.
  std::vector<std::string> requested;

 private:
  void Answer(QTcpSocket* socket) {
    // A request may arrive in pieces, so bytes gather in `buffer_` until the blank line that ends
    // the headers.
    buffer_ += socket->readAll().toStdString();
    if (buffer_.find("\r\n\r\n") == std::string::npos) return;
    // The path is the text between the first and second space of the request line: "GET
    // /tazlo/update/BldInfo.ini HTTP/1.1" gives "/tazlo/update/BldInfo.ini".
    const size_t space = buffer_.find(' ');
    const std::string path = buffer_.substr(space + 1, buffer_.find(' ', space + 1) - space - 1);
    buffer_.clear();
    requested.push_back(path);
    auto page = pages_.find(path);
    // An unknown path gets 404 with body "missing"; any status other than 200 is sent with the
    // reason "Not Found".
    const int status = page == pages_.end() ? 404 : page->second.first;
    const std::string body = page == pages_.end() ? "missing" : page->second.second;
    // Content-Length and "Connection: close" tell the client where the body ends; the socket is
    // then closed from this side.
    const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    socket->write((head + body).c_str(), static_cast<qint64>(head.size() + body.size()));
    socket->disconnectFromHost();
  }
  QTcpServer server_;
  std::string buffer_;
  std::map<std::string, std::pair<int, std::string>> pages_;
};

TEST(UpdateCheck, NewerNotNewerAndNotFound) {
  LoopbackServer server;
  server.Set("/tazlo/update/BldInfo.ini", 200, "[Info]\r\nBuildNumber=2.0.1.351\r\nState=Release\r\n");
  const struct {
    int installed;
    int checked, newer;
  } cases[] = {{350, 1, 1}, {351, 1, 0}, {352, 1, 0}, {0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    const UpdateCheckResult result = RunUpdateCheck(server.Address(), c.installed);
    EXPECT_FALSE(result.noServer);
    EXPECT_EQ(result.checked, c.checked);
    EXPECT_EQ(result.newer, c.newer);
    // A newer build is offered as a page, never as a program to run.
    EXPECT_EQ(result.pageUrl, c.newer ? server.Address() + L"/tazlo/update/b2c/" : L"");
  }
  // Each of the four runs made exactly one request.
  EXPECT_EQ(server.requested.size(), 4u);

  LoopbackServer missing;
  // With a trailing slash the request path is still "/tazlo/update/BldInfo.ini"; the 404 leaves
  // both counts at 0.
  const UpdateCheckResult notFound = RunUpdateCheck(missing.Address() + L"/", 350);
  EXPECT_EQ(notFound.checked, 0);
  EXPECT_EQ(notFound.newer, 0);
  EXPECT_EQ(missing.requested, std::vector<std::string>{"/tazlo/update/BldInfo.ini"});

  // An answer without a build number never counts as newer.
  LoopbackServer empty;
  empty.Set("/tazlo/update/BldInfo.ini", 200, "[Info]\r\nState=Release\r\n");
  // The answer has no BuildNumber line, even for an installed build of 0.
  EXPECT_EQ(RunUpdateCheck(empty.Address(), 0).newer, 0);
}

TEST(UpdateCheck, NothingIsSentWithoutAnAddress) {
  // An empty address sets noServer and checks nothing.
  const UpdateCheckResult result = RunUpdateCheck(L"", 1);
  EXPECT_TRUE(result.noServer);
  EXPECT_EQ(result.checked, 0);
}

TEST(UpdateCheck, OnlySecureOrLoopbackAddresses) {
  const struct {
    const wchar_t* address;
    bool allowed;
  } cases[] = {
      {L"https://updates.example.org/tazlo/update/BldInfo.ini", true},
      {L"http://127.0.0.1:8080/x", true},
      {L"http://localhost/x", true},
      {L"http://[::1]:80/x", true},
      {L"http://updates.example.org/x", false},
      {L"ftp://updates.example.org/x", false},
      {L"file:///etc/passwd", false},
      {L"updates.example.org", false},
      {L"", false},
  };
  // On a failure the message names the address that was judged wrongly.
  for (const auto& c : cases) EXPECT_EQ(IsAllowedUpdateAddress(c.address), c.allowed) << QString::fromWCharArray(c.address).toStdString();
  UpdateWebClient client(kUpdateTimeoutMs);
  // The client itself refuses a plain-http address of another host, not only
  // IsAllowedUpdateAddress.
  EXPECT_FALSE(client.Request(L"http://updates.example.org/tazlo/update/BldInfo.ini"));
}

TEST(UpdateCheck, OversizedAnswerIsRefused) {
  LoopbackServer server;
  // The body is one byte over the client's limit.
  server.Set("/big", 200, std::string(UpdateWebClient::kMaxBody + 1, 'x'));
  // With five times the usual timeout, the failure is expected from the size limit rather than
  // from the clock.
  UpdateWebClient client(kUpdateTimeoutMs * 5);
  EXPECT_FALSE(client.Request(server.Address() + L"/big"));
  std::wstring text;
  // Nothing of the refused body is handed out.
  EXPECT_FALSE(client.ReadAll(text));
  EXPECT_TRUE(text.empty());
}

TEST(UsagePing, OnlyWhenSwitchedOnAndAnsweredWithABody) {
  LoopbackServer server;
  server.Set("/tazlo/update/b2c/ping", 200, "");
  Settings settings;
  settings.updateServer = server.Address();
  // A fresh Settings has a ping due, so each later refusal comes from the switch, body or address.
  ASSERT_TRUE(settings.IsUsagePingDue());
  // The update check being on is not enough.
  settings.autoUpdate = 1;
  // With the ping switched off, no request is made even though the update check is on.
  settings.usagePing = 0;
  EXPECT_FALSE(SendUsagePing(settings));
  EXPECT_TRUE(server.requested.empty());

  settings.usagePing = 1;
  // An empty 200 body counts as failure: one request is made, but lastPingTime stays unset, so the
  // ping stays due.
  settings.lastPingTime = StoredDateTime{};
  EXPECT_FALSE(SendUsagePing(settings));  // empty body
  EXPECT_EQ(server.requested.size(), 1u);
  EXPECT_EQ(settings.lastPingTime, StoredDateTime{});

  server.Set("/tazlo/update/b2c/ping", 200, "ok");
  // A body of "ok" is success and records the time.
  EXPECT_TRUE(SendUsagePing(settings));
  EXPECT_NE(settings.lastPingTime, StoredDateTime{});

  // With no address the ping fails without a request: the count stays at 2.
  settings.updateServer.clear();
  EXPECT_FALSE(SendUsagePing(settings));
  EXPECT_EQ(server.requested.size(), 2u);
}

}  // namespace
