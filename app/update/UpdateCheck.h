// The update check and the usage ping: one small synchronous web client asks the update server
// (its address is the setting "UpdateServer") for "BldInfo.ini" and compares build numbers.
// Nothing is sent while no address is set; the answer is only shown, and nothing that the
// server sends is ever run: a newer build is offered as a page to open in the browser.
#pragma once

#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class Settings;

inline constexpr int kUpdateTimeoutMs = 1000;
inline constexpr wchar_t kBuildInfoPath[] = L"/tazlo/update/BldInfo.ini";

class UpdateWebClient {
 public:
  explicit UpdateWebClient(int timeoutMs);
  ~UpdateWebClient();

  // True when the server answered 200. Only https addresses are asked, and plain http only on
  // this machine's own loopback; redirects are not followed.
  bool Request(const std::wstring& address, const std::wstring& extraHeaders = L"");
  // The body of the last answer (at most kMaxBody bytes); true when it is not empty.
  bool ReadAll(std::wstring& text);
  void Close();

  static constexpr size_t kMaxBody = 1 << 20;

 private:
  std::unique_ptr<QNetworkAccessManager> session_;
  std::string body_;
  std::wstring address_;
  bool ok_ = false;
  int timeoutMs_;
};

// Whether the address may be asked at all (scheme and host as Request checks them).
bool IsAllowedUpdateAddress(const std::wstring& address);

struct UpdateCheckResult {
  bool noServer = false;  // no address set: nothing was sent
  int checked = 0;        // the server answered with build information
  int newer = 0;          // its build is newer than the installed one
  std::wstring pageUrl;   // the page offered for a newer build
};

// The check itself, synchronous (a worker thread runs it for the main window).
UpdateCheckResult RunUpdateCheck(const std::wstring& server, int installedBuild);
// The page of the product's channel on the server; the user opens it in the browser.
std::wstring GetUpdateUrl(const std::wstring& server);
std::wstring GetPingUrl(const std::wstring& server);

// The daily ping at program end: only when the user switched it on, an address is set and a
// day has passed. True when the server answered with a body (then "LastPingTime" is now).
bool SendUsagePing(Settings& settings);
