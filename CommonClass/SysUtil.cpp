#include "SysUtil.h"

#include <cwchar>

#include "ArchiveEngine.h"

const wchar_t kProductKey[] = L"Software\\Corvel\\Tazlo20";
const wchar_t kInstallPathValue[] = L"InstallPath";

namespace {

const wchar_t kRunningMarkerName[] = L"Global\\455C7923-6D1F-4118-A5F2-5661A08A04FD";

// Compared by their part after the '*'.
const wchar_t* const kExcludedTypes[] = {
    L"*.exe",  L"*.bat",  L"*.com",  L"*.chm",  L"*.msi",  L"*.doc",  L"*.xls",  L"*.ppt",  L"*.pps",
    L"*.wps",  L"*.wpt",  L"*.wks",  L"*.xlr",  L"*.wdb",  L"*.vsd",  L"*.docx", L"*.docm", L"*.dotx",
    L"*.dotm", L"*.xlsx", L"*.xlsm", L"*.xltx", L"*.xltm", L"*.xlsb", L"*.xlam", L"*.pptx", L"*.pptm",
    L"*.potx", L"*.potm", L"*.ppam", L"*.ppsx", L"*.ppsm", L"*.xsn",  L"*.mpp",  L"*.msg",  L"*.dwf",
    L"*.flv",  L"*.swf",  L"*.odt",  L"*.ods",  L"*.wb3",  L"*.pdf",
};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Index (1 or later) of the last character that matches, or npos.
template <class Pred>
size_t FindLastFrom1(const std::wstring& text, Pred pred) {
  for (size_t i = text.size(); i > 1; --i)
    if (pred(text[i - 1])) return i - 1;
  return std::wstring::npos;
}

size_t LastSeparator(const std::wstring& path) { return FindLastFrom1(path, IsSeparator); }
size_t LastDot(const std::wstring& path) {
  return FindLastFrom1(path, [](wchar_t c) { return c == L'.'; });
}

void CopyOut(const std::wstring& text, wchar_t* out, uint32_t characters) {
  size_t length = text.size() < characters ? text.size() : characters - 1;
  wmemcpy(out, text.data(), length);
  out[length] = L'\0';
}

std::wstring Bounded(const wchar_t* text) { return std::wstring(text, wcsnlen(text, 0x7FFFFFFF)); }

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

// Disk paths here are '/'-separated and item paths '\'-separated: both split a path.
std::wstring GetParentFolderStr(const std::wstring& path) {
  size_t at = LastSeparator(path);
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring GetFileNameStr(const std::wstring& path) {
  size_t at = LastSeparator(path);
  if (at == std::wstring::npos || at + 1 == path.size()) return path;
  return path.substr(at + 1);
}

std::wstring GetExtensionStr(const std::wstring& path) {
  size_t at = LastDot(path);
  return at == std::wstring::npos ? std::wstring() : path.substr(at + 1);
}

std::wstring StripExtensionStr(const std::wstring& path) {
  size_t at = LastDot(path);
  return (at == std::wstring::npos || at == 0) ? path : path.substr(0, at);
}

std::wstring GetFileTitleStr(const std::wstring& path) { return StripExtensionStr(GetFileNameStr(path)); }

void GetParentFolder(const wchar_t* path, wchar_t* out, uint32_t characters) {
  if (!path || !out || characters == 0) return;
  std::wstring text = Bounded(path);
  if (LastSeparator(text) == std::wstring::npos) return;
  CopyOut(GetParentFolderStr(text), out, characters);
}

void GetExtension(const wchar_t* path, wchar_t* out, uint32_t characters) {
  if (!path || !out || characters == 0) return;
  CopyOut(GetExtensionStr(Bounded(path)), out, characters);
}

void GetFileName(const wchar_t* path, wchar_t* out, uint32_t characters) {
  if (!path || !out || characters == 0) return;
  CopyOut(GetFileNameStr(Bounded(path)), out, characters);
}

void StripExtension(const wchar_t* path, wchar_t* out, uint32_t characters) {
  if (!path || !out || characters == 0) return;
  CopyOut(StripExtensionStr(Bounded(path)), out, characters);
}

void JoinPath(wchar_t* out, uint32_t characters, const wchar_t* folder, const wchar_t* name) {
  if (!out || characters == 0 || !folder || !name) return;
  std::wstring joined = Bounded(folder);
  std::wstring tail = Bounded(name);
  if (!tail.empty()) {
    if (!joined.empty() && !IsSeparator(joined.back())) joined += L'/';
    joined += tail;
  }
  CopyOut(joined, out, characters);
}

DWORD GetFileSize64(const wchar_t* path, uint64_t* out) {
  if (!path || !out) return ERROR_INVALID_PARAMETER;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  LARGE_INTEGER size{};
  DWORD error = GetFileSizeEx(file, &size) ? 0 : GetLastError();
  if (error == 0) *out = static_cast<uint64_t>(size.QuadPart);
  CloseHandle(file);
  return error;
}

void ScaleProgressPair(uint64_t& total, uint64_t& part) {
  while (total > 0x40000) {
    total >>= 1;
    part >>= 1;
  }
}

DWORD ReadProductValue(wchar_t* buffer, uint32_t characters, const wchar_t* valueName) {
  if (!buffer || characters == 0 || !valueName) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  // Counted in bytes of wchar_t, which is 4 bytes here.
  DWORD bytes = characters * static_cast<DWORD>(sizeof(wchar_t));
  DWORD type = 0;
  error = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // A stored value need not carry its terminator.
  size_t length = bytes / sizeof(wchar_t);
  if (length >= characters) length = characters - 1;
  buffer[length] = L'\0';
  return 0;
}

DWORD GetInstallFolder(wchar_t* buffer, uint32_t characters) {
  DWORD error = ReadProductValue(buffer, characters, kInstallPathValue);
  if (error != 0) return error;
  size_t length = wcslen(buffer);
  if (length == 0) return ERROR_INVALID_DATA;
  if (buffer[length - 1] != L'/' && buffer[length - 1] != L'\\') {
    if (length + 1 >= characters) return ERROR_INSUFFICIENT_BUFFER;
    buffer[length] = L'/';
    buffer[length + 1] = L'\0';
  }
  return 0;
}

DWORD QueryRegistryString(HKEY key, wchar_t* buffer, const wchar_t* valueName, DWORD* bytes) {
  DWORD type = 0;
  LONG error = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), bytes);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  if (!bytes) return ERROR_INVALID_DATA;
  const DWORD unit = sizeof(wchar_t);
  DWORD count = *bytes / unit;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (*bytes % unit != 0) return ERROR_INVALID_DATA;
    if (buffer && (count == 0 || buffer[count - 1] != L'\0')) return ERROR_INVALID_DATA;
    return 0;
  }
  if (type == REG_MULTI_SZ) {
    if (*bytes % unit != 0 || count < 2) return ERROR_INVALID_DATA;
    if (buffer && (buffer[count - 1] != L'\0' || buffer[count - 2] != L'\0')) return ERROR_INVALID_DATA;
    return 0;
  }
  return ERROR_INVALID_DATA;
}

bool GetArchiveFormatOfPath(CArchiveEngine& engine, const wchar_t* path, uint32_t* format) {
  if (!format) return false;
  *format = 0xFFFF;
  uint32_t found = 0xFFFF;
  if (engine.GetArchiveFormat(path, &found) == 0) *format = found;
  return *format != 0xFFFF;
}

bool IsExcludedFileType(const wchar_t* path) {
  if (!path) return false;
  std::wstring text = Bounded(path);
  for (const wchar_t* mask : kExcludedTypes) {
    std::wstring tail = mask + 1;
    if (text.size() < tail.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tail.size() && same; ++i)
      same = FoldAscii(text[text.size() - tail.size() + i]) == FoldAscii(tail[i]);
    if (same) return true;
  }
  return false;
}

bool IsArchiveFile(CArchiveEngine& engine, const wchar_t* path) {
  uint32_t format = 0;
  return GetArchiveFormatOfPath(engine, path, &format) && !IsExcludedFileType(path);
}

void FreeLibraryIfLoaded(HMODULE module) {
  if (module) FreeLibrary(module);
}

int CRunningMarker::Set(int on) {
  if (on) {
    if (event_) return 1;
    event_ = CreateEventW(nullptr, FALSE, FALSE, kRunningMarkerName);
    return event_ ? 1 : 0;
  }
  if (event_) {
    CloseHandle(event_);
    event_ = nullptr;
  }
  return 1;
}
