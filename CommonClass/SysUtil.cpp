/*
 * Registry string checks, archive-file detection through the engine plus an extension blacklist,
 * and a named-event marker that a running archiver holds and other code only probes.
 */
#include "SysUtil.h"

#include <cwchar>

#include "ArchiveEngine.h"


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

std::wstring Bounded(const wchar_t* text) { return std::wstring(text, wcsnlen(text, 0x7FFFFFFF)); }

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

DWORD QueryRegistryString(HKEY key, wchar_t* buffer, const wchar_t* valueName, DWORD* bytes) {
  DWORD type = 0;
  // bytes is both in and out: the buffer's capacity on entry, the value's byte size on return; a
  // null buffer only asks for the size.
  LONG error = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), bytes);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  if (!bytes) return ERROR_INVALID_DATA;
  const DWORD unit = sizeof(wchar_t);
  DWORD count = *bytes / unit;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (*bytes % unit != 0) return ERROR_INVALID_DATA;
    // A REG_SZ of 6 bytes is 3 characters and must have NUL at index 2; without a buffer only the
    // size and type are checked.
    if (buffer && (count == 0 || buffer[count - 1] != L'\0')) return ERROR_INVALID_DATA;
    return 0;
  }
  if (type == REG_MULTI_SZ) {
    if (*bytes % unit != 0 || count < 2) return ERROR_INVALID_DATA;
    // A multi-string needs the empty string that ends its list, so its last two characters must
    // both be NUL.
    if (buffer && (buffer[count - 1] != L'\0' || buffer[count - 2] != L'\0')) return ERROR_INVALID_DATA;
    return 0;
  }
  return ERROR_INVALID_DATA;
}

bool GetArchiveFormatOfPath(CArchiveEngine& engine, const wchar_t* path, uint32_t* format) {
  if (!format) return false;
  *format = 0xFFFF;
  uint32_t found = 0xFFFF;
  // 0xFFFF stays in place when the engine call fails, so the result is true only for a format the
  // engine named.
  if (engine.GetArchiveFormat(path, &found) == 0) *format = found;
  return *format != 0xFFFF;
}

bool IsExcludedFileType(const wchar_t* path) {
  if (!path) return false;
  std::wstring text = Bounded(path);
  for (const wchar_t* mask : kExcludedTypes) {
    // Skips the '*', so "*.pdf" is matched as the suffix ".pdf"; "Report.PDF" matches after
    // ASCII-only case folding.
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

bool CRunningMarker::IsHeld() {
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kRunningMarkerName);
  if (!event) return false;
  CloseHandle(event);
  return true;
}

int CRunningMarker::Set(int on) {
  if (on) {
    // A second Set(1) keeps the handle already held instead of creating another.
    if (event_) return 1;
    event_ = CreateEventW(nullptr, FALSE, FALSE, kRunningMarkerName);
    return event_ ? 1 : 0;
  }
  // Set(0) with nothing held still reports 1, so the destructor can call it unconditionally.
  if (event_) {
    CloseHandle(event_);
    event_ = nullptr;
  }
  return 1;
}
