#include "AppUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "AppText.h"
#include "PathUtil.h"
#include "settings/RegistryKey.h"
#include "winplat/process.h"

namespace {

constexpr uint64_t kFileTimePerSecond = 10000000;
constexpr uint64_t kSecondsPerDay = 86400;

std::wstring EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? winplat::Utf8ToWide(value) : std::wstring();
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

constexpr DWORD kOpenerWaitMillis = 5000;

// A text in a URL: unreserved characters stay, everything else goes as %XX of its UTF-8 bytes.
std::wstring PercentEncode(const std::wstring& text, const wchar_t* keep) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char byte : winplat::WideToUtf8(text)) {
    const bool plain = byte < 0x80 && (std::iswalnum(byte) || (byte != 0 && std::wcschr(keep, byte)));
    if (plain) {
      out += static_cast<wchar_t>(byte);
    } else {
      out += L'%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Rows of the maker's other products whose real-time monitor changes the progress texts. The
// maker's table is not ours to know, so it is empty.
struct MonitorProduct {
  const wchar_t* productKey;
  const wchar_t* stateKey;
  const wchar_t* stateValue;
  DWORD expected;
};
constexpr std::array<MonitorProduct, 0> kMonitorProducts{};

}  // namespace

bool GetProductType() {
  RegistryKey key;
  key.SetRoot(HKEY_LOCAL_MACHINE);
  key.SetKey(kProductKey, false);
  return key.ReadDword(L"ProductType", kConsumerProductType) == kConsumerProductType;
}

std::wstring FormatVersionText(const std::wstring& buildNumber, const std::wstring& state) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (size_t i = 0; i <= buildNumber.size() && parts.size() < 4; ++i) {
    const wchar_t c = i < buildNumber.size() ? buildNumber[i] : L'.';
    if (c == L'.' || c == L' ' || c == L'\r' || c == L'\n') {
      if (!part.empty()) parts.push_back(part.substr(0, 259));
      part.clear();
    } else {
      part += c;
    }
  }
  if (parts.size() < 4) return {};
  return parts[0] + L"." + parts[1] + L"." + parts[2] + L"." + state + L" (Build " + parts[3] + L")";
}

namespace {
std::wstring BuildInfoPath() {
  wchar_t folder[MAX_PATH * 4];
  if (GetInstallFolder(folder, MAX_PATH * 4) != 0) return {};
  return JoinPathOf(folder, L"BldInfo.ini");
}

std::wstring ReadBuildValue(const wchar_t* key) {
  wchar_t text[260] = {};
  const std::wstring path = BuildInfoPath();
  if (!path.empty()) GetPrivateProfileStringW(L"Build", key, L"", text, 260, path.c_str());
  return text;
}
}  // namespace

std::wstring GetBuildText() { return FormatVersionText(ReadBuildValue(L"BuildNumber"), ReadBuildValue(L"State")); }

int ParseBuildNumber(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return 0;
  const std::wstring trimmed = text.substr(first, text.find_last_not_of(L' ') - first + 1);
  int a, b, c, d;
  return swscanf(trimmed.c_str(), L"%d.%d.%d.%d", &a, &b, &c, &d) == 4 ? d : 0;
}

int GetInstalledBuild() { return ParseBuildNumber(ReadBuildValue(L"BuildNumber")); }

int ParseBuildFromIni(const std::wstring& fileText) {
  size_t start = 0;
  while (start <= fileText.size()) {
    size_t end = fileText.find(L'\n', start);
    if (end == std::wstring::npos) end = fileText.size();
    const std::wstring line = fileText.substr(start, end - start);
    const size_t equals = line.find(L'=');
    if (equals != std::wstring::npos && line.compare(0, equals, L"BuildNumber") == 0)
      return ParseBuildNumber(line.substr(equals + 1));
    start = end + 1;
  }
  return 0;
}

bool IsRealTimeMonitorRunning() {
  for (const MonitorProduct& row : kMonitorProducts) {
    RegistryKey product(HKEY_LOCAL_MACHINE, row.productKey, false);
    if (product.ReadString(kInstallPathValue, L"").empty()) continue;
    RegistryKey state(HKEY_LOCAL_MACHINE, row.stateKey, false);
    if (state.ReadDword(row.stateValue, ~row.expected) == row.expected) return true;
  }
  return false;
}

int GetProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count ? static_cast<int>(count) : 1;
}

std::wstring WithOneTrailingSeparator(const std::wstring& folder) {
  size_t end = folder.size();
  while (end > 0 && IsPathSeparator(folder[end - 1])) --end;
  return folder.substr(0, end) + kPathSeparator;
}

std::wstring ExpandHomeFolder(const std::wstring& path) {
  if (path.empty() || path[0] != L'~' || (path.size() > 1 && path[1] != L'/')) return path;
  const std::wstring home = EnvText("HOME");
  // Without a home there is nothing to take it for: the text stays a name.
  if (home.empty()) return path;
  return home + path.substr(1);
}

std::wstring GetXdgUserFolder(const wchar_t* name) {
  const std::wstring home = EnvText("HOME");
  std::wstring folder;
  std::wstring config = EnvText("XDG_CONFIG_HOME");
  if (config.empty()) config = home + L"/.config";
  // The desktop's user-dirs file: XDG_DOCUMENTS_DIR="$HOME/Documents".
  FILE* file = fopen(winplat::WideToUtf8(config + L"/user-dirs.dirs").c_str(), "r");
  if (file) {
    char buffer[4096];
    const std::wstring prefix = std::wstring(L"XDG_") + name + L"_DIR=\"";
    while (fgets(buffer, sizeof buffer, file)) {
      std::wstring text = winplat::Utf8ToWide(buffer);
      if (text.compare(0, prefix.size(), prefix) != 0) continue;
      text = text.substr(prefix.size());
      text = text.substr(0, text.find(L'"'));
      if (text.compare(0, 5, L"$HOME") == 0) text = home + text.substr(5);
      if (!text.empty() && text[0] == L'/') folder = text;
    }
    fclose(file);
  }
  return folder;
}

std::wstring GetDocumentsFolder() {
  std::wstring folder = GetXdgUserFolder(L"DOCUMENTS");
  if (folder.empty()) folder = EnvText("HOME") + L"/Documents";
  winplat::CreateDirectoryChain(folder);
  return WithOneTrailingSeparator(folder);
}

// A name here may hold any character but '/' and NUL; "." and ".." name folders that exist.
bool HasNoInvalidNameChars(const std::wstring& text) { return text.find_first_of(std::wstring_view(L"/\0", 2)) == std::wstring::npos; }

bool IsValidFileName(const std::wstring& text) {
  return !text.empty() && HasNoInvalidNameChars(text) && text != L"." && text != L"..";
}

bool IsPrintableAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 32 || c > 126) return false;  // 127 is DEL, a control character
  return true;
}

std::wstring MakeUniqueFileName(const std::wstring& folder, const std::wstring& title, const std::wstring& extension) {
  const std::wstring base = WithOneTrailingSeparator(folder);
  const std::wstring plain = base + title + extension;
  if (!Exists(plain)) return plain;
  for (int i = 2; i <= 998; ++i) {
    const std::wstring candidate = base + title + L" (" + std::to_wstring(i) + L")" + extension;
    if (!Exists(candidate)) return candidate;
  }
  return plain;
}

std::wstring GetPrivateTempRoot() {
  wchar_t temp[MAX_PATH * 4];
  const DWORD length = GetTempPathW(MAX_PATH * 4, temp);
  if (length == 0 || length >= MAX_PATH * 4) return {};
  const std::wstring root = std::wstring(temp) + L"tazlo-" + std::to_wstring(getuid());
  const std::string osRoot = winplat::WideToUtf8(root);
  if (mkdir(osRoot.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A folder that someone else made (or a link to one) is not ours to use.
  struct stat st;
  if (lstat(osRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return {};
  return root;
}

namespace {

// The maker's note inside a temporary folder: its process id and the time that process
// started, so that a later process with the same id is not taken for it.
constexpr char kOwnerNote[] = "/.tazlo-owner";

}  // namespace

unsigned long long ProcessStartTicks(long pid) {
  if (pid <= 0 || pid > INT_MAX) return 0;
  return winplat::ProcessStartTime(static_cast<DWORD>(pid));
}

std::wstring CreateTempFolder() {
  const std::wstring root = GetPrivateTempRoot();
  if (root.empty()) return {};
  std::random_device random;
  for (int attempt = 0; attempt < 256; ++attempt) {
    wchar_t name[16];
    swprintf(name, 16, L"QZL%04X.TMP", static_cast<unsigned>(random() & 0xFFFF));
    const std::wstring folder = root + L"/" + name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      const long self = static_cast<long>(getpid());
      std::ofstream(winplat::WideToUtf8(folder) + kOwnerNote) << self << ' ' << ProcessStartTicks(self) << '\n';
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

bool IsOrphanedTempFolder(const std::wstring& folder) {
  std::ifstream note(winplat::WideToUtf8(folder) + kOwnerNote);
  long pid = 0;
  unsigned long long started = 0;
  if (!(note >> pid >> started) || pid <= 0 || started == 0) return false;
  return ProcessStartTicks(pid) != started;
}

bool IsOwnTempName(const std::wstring& name) {
  if (name.size() != 11) return false;
  std::wstring lower = name;
  for (wchar_t& c : lower) c = winplat::ToLower(c);
  return lower.compare(0, 3, L"qzl") == 0 && lower.compare(7, 4, L".tmp") == 0;
}

bool IsOlderThanOneDay(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t modified = winplat::FileTimeToU64(data.ftLastWriteTime);
  const uint64_t current = winplat::FileTimeToU64(now);
  if (current <= modified) return false;
  return (current - modified) / kFileTimePerSecond / kSecondsPerDay > 1;
}

namespace {
// Names are taken as they are: a "*" in a name is no pattern here.
bool DeleteTreeEntry(const std::wstring& path, DWORD attributes) {
  // A link is removed as a link: following it would empty a folder outside the tree.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return DeleteFileW(path.c_str()) != FALSE;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"/*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") DeleteTreeEntry(path + L"/" + name, found.dwFileAttributes);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  return RemoveDirectoryW(path.c_str()) != FALSE;
}
}  // namespace

bool DeleteFolderTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return DeleteTreeEntry(path, attributes);
}

bool DeleteToRecycleBin(HWND owner, const std::wstring& path, bool noConfirmation) {
  // The trash is its own undo, so nothing is asked either way.
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4 || !Exists(full)) return false;
  std::wstring data = EnvText("XDG_DATA_HOME");
  if (data.empty()) data = EnvText("HOME") + L"/.local/share";
  const std::wstring trash = data + L"/Trash";
  winplat::CreateDirectoryChain(trash + L"/files");
  winplat::CreateDirectoryChain(trash + L"/info");

  // The info file is made exclusively first; its name reserves the name in files/.
  const std::wstring name = FileNameOf(full);
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t date[32];
  swprintf(date, 32, L"%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond);
  const std::string info = winplat::WideToUtf8(L"[Trash Info]\nPath=" + PercentEncode(full, L"/-_.~") +
                                               L"\nDeletionDate=" + date + L"\n");
  for (int n = 1; n < 1000; ++n) {
    const std::wstring trashName = n == 1 ? name : name + L"." + std::to_wstring(n);
    const std::wstring infoPath = trash + L"/info/" + trashName + L".trashinfo";
    HANDLE file = CreateFileW(infoPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file, info.data(), static_cast<DWORD>(info.size()), &written, nullptr) &&
                       written == info.size();
    CloseHandle(file);
    const std::wstring target = trash + L"/files/" + trashName;
    if (wrote && !Exists(target) && MoveFileExW(full, target.c_str(), 0)) return true;
    DeleteFileW(infoPath.c_str());
    return false;
  }
  return false;
}

std::vector<std::wstring> OpenerCommand(const std::wstring& target) { return {L"xdg-open", target}; }

std::vector<std::wstring> MailCommand(const std::wstring& path) { return {L"xdg-email", L"--attach", path}; }

namespace {

// The desktop's helpers hand their work on and end at once; with nothing to hand it to they end
// with an error. One still running after the wait has found its program.
bool RunDesktopHelper(const std::vector<std::wstring>& argv) {
  HANDLE process = winplat::StartProcess(argv);
  if (!process) return false;
  bool failed = false;
  if (WaitForSingleObject(process, kOpenerWaitMillis) == WAIT_OBJECT_0) {
    DWORD code = 0;
    failed = !GetExitCodeProcess(process, &code) || code != 0;
  }
  CloseHandle(process);
  return !failed;
}

}  // namespace

bool OpenFolderWindow(const std::wstring& path) { return RunDesktopHelper(OpenerCommand(path)); }

// The address goes to the opener as it is: a "#" is the start of its fragment.
bool OpenUrl(const std::wstring& url) { return !url.empty() && RunDesktopHelper(OpenerCommand(url)); }

HANDLE StartMailHelper(const std::wstring& path) { return winplat::StartProcess(MailCommand(path)); }

bool MailHelperSucceeded(HANDLE helper) {
  DWORD code = 0;
  return helper && GetExitCodeProcess(helper, &code) && code == 0;
}

bool SendArchiveByMail(const std::vector<std::wstring>& paths) {
  bool sent = !paths.empty();
  for (const std::wstring& path : paths) {
    HANDLE helper = StartMailHelper(path);
    if (helper) WaitForSingleObject(helper, INFINITE);
    sent = MailHelperSucceeded(helper) && sent;
    if (helper) CloseHandle(helper);
  }
  return sent;
}

std::wstring GetArchiveFileFilter() {
  wchar_t key[32];
  std::wstring filter;
  swprintf(key, 32, L"FILE_ARCH_DIRE_CMB%02d", 1);
  filter += KeyText(key) + L"|*.zip|";
  swprintf(key, 32, L"FILE_ARCH_DIRE_CMB%02d", 2);
  filter += KeyText(key) + L"|*.exe||";
  return filter;
}

namespace {

// The open dialog's rows by key number and pattern, in the order shown: every file, every archive
// at once (no pattern of its own), then one kind a row by its extension.
const struct OpenRow {
  int key;
  const wchar_t* pattern;
} kOpenRows[] = {{1, L"*.*"},    {26, nullptr},   {2, L"*.001"},   {3, L"*.7z"},    {4, L"*.alz"},
                 {5, L"*.arj"},  {6, L"*.bh"},    {7, L"*.bz2"},   {8, L"*.bzip2"}, {9, L"*.cab"},
                 {27, L"*.egg"}, {10, L"*.gz"},   {11, L"*.gzip"}, {12, L"*.img"},  {13, L"*.iso"},
                 {14, L"*.jar"}, {15, L"*.lha"},  {16, L"*.lzh"},  {28, L"*.lzma"}, {17, L"*.rar"},
                 {18, L"*.tar"}, {19, L"*.tbz"},  {20, L"*.tbz2"}, {21, L"*.tgz"},  {29, L"*.txz"},
                 {22, L"*.war"}, {30, L"*.wim"},  {31, L"*.xz"},   {23, L"*.z"},    {24, L"*.zip"},
                 {25, L"*.zipx"}};

bool IsArchiveRow(const OpenRow& row) { return row.pattern && row.key != 1; }

}  // namespace

std::wstring GetOpenFileFilter() {
  std::wstring everyArchive;
  for (const OpenRow& row : kOpenRows) {
    if (!IsArchiveRow(row)) continue;
    if (!everyArchive.empty()) everyArchive += L';';
    everyArchive += row.pattern;
  }
  std::wstring filter;
  for (const OpenRow& row : kOpenRows) {
    wchar_t key[32];
    swprintf(key, 32, L"FILE_OPEN_CMB%02d", row.key);
    filter += KeyText(key) + L"|" + (row.pattern ? row.pattern : everyArchive.c_str()) + L"|";
  }
  return filter + L"|";
}

bool IsOpenedArchiveExtension(const std::wstring& extension) {
  for (const OpenRow& row : kOpenRows)
    if (IsArchiveRow(row) && extension.size() + 1 == std::wcslen(row.pattern) &&
        std::equal(extension.begin(), extension.end(), row.pattern + 1,
                   [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }))
      return true;
  return false;
}

std::wstring CompactPathText(const std::wstring& path, size_t characters) {
  static const std::wstring kEllipsis = L"...";
  if (path.size() <= characters) return path;
  if (characters <= kEllipsis.size()) return kEllipsis.substr(0, characters);
  size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash);
  if (name.size() + kEllipsis.size() < characters)
    return path.substr(0, characters - kEllipsis.size() - name.size()) + kEllipsis + name;
  // Not even the name fits: its start and the ellipsis.
  const std::wstring bare = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return bare.substr(0, characters - kEllipsis.size()) + kEllipsis;
}

std::wstring NameInMenuText(const std::wstring& name) {
  std::wstring text;
  for (const wchar_t c : name) {
    if (c == L'&') text += L'&';
    text += c;
  }
  return text;
}

std::wstring GetWebHelpUrl() {
  // No help is shipped: without a configured host there is nowhere to go.
  RegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, false);
  const std::wstring host = key.ReadString(L"WebHelpHost", L"");
  if (host.empty()) return {};
  const bool korean = winplat::CompareNoCase(AppStringTable().GetLocaleName(), L"ko_kr") == 0;
  return host + L"/redir/012/webhelp.rdir" + (korean ? L"?locale=ko_KR" : L"?locale=en_US");
}

std::wstring GetHomePageUrl() {
  RegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, false);
  return key.ReadString(L"HomePage", L"");
}

std::wstring GetWebHelpPageUrl(const wchar_t* key) {
  const std::wstring help = GetWebHelpUrl();
  if (help.empty()) return {};
  return help + L"&sub=" + PercentEncode(KeyText(key), L"-_.~");
}
