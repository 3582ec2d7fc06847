// TevlinI18N2.so: the locale comes from the environment as the C library reads it
// (LC_ALL, then LC_MESSAGES, then LANG).
#include "TevlinI18N.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>

#include "winplat.h"

// Gives these C-named functions default visibility so that they are exported from the library.
#define TEVLIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One mutex guards both Override and Current. Function-local statics are built on first use.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// An empty value means the locale follows the environment.
std::wstring& Override() {
  static std::wstring value;
  return value;
}

// Holds the text that GetLocale returns. It is assigned only when the name changes, so repeated
// calls with the same locale keep the same buffer.
std::wstring& Current() {
  static std::wstring value;
  return value;
}

// "ko_KR.UTF-8@euro" -> "ko_kr"; "C" and "POSIX" have no language folder of their own.
std::wstring FolderName(const char* locale) {
  std::string name = locale ? locale : "";
  // The code set and modifier are cut at the first '.' or '@'.
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  std::wstring folder;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return L"default";  // never a separator or anything else that leaves the folder
    // ASCII upper case is lowered. "C.UTF-8" becomes "c" and so ends as "default".
    folder += static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (folder.empty() || folder == L"c" || folder == L"posix") return L"default";
  return folder;
}

const char* EnvironmentLocale() {
  // The first variable with a non-empty value wins; one that is set but empty is skipped.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

int Format(wchar_t* buffer, int characters, const wchar_t* format, ...) {
  if (!buffer || characters <= 0) return 0;
  va_list args;
  va_start(args, format);
  // vswprintf returns a negative count when the text does not fit. "YYYY-MM-DD HH:MM:SS" is 19
  // characters, so a four-digit year needs at least 20.
  int n = vswprintf(buffer, static_cast<size_t>(characters), format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = L'\0';
    return 0;
  }
  return n;
}

}  // namespace

TEVLIN_EXPORT int TevlinI18N_Initialize(int reserved1, int reserved2, int version) {
  (void)reserved1;
  (void)reserved2;
  // The reserved arguments are ignored; any caller version from 140 up is accepted.
  return version >= kTevlinI18NVersion ? 1 : 0;
}

TEVLIN_EXPORT const wchar_t* TevlinI18N_GetLocale() {
  std::lock_guard<std::mutex> guard(Lock());
  // The text stays valid until the next call changes the locale.
  std::wstring now = Override().empty() ? FolderName(EnvironmentLocale()) : Override();
  if (now != Current()) Current() = now;
  return Current().c_str();
}

TEVLIN_EXPORT int TevlinI18N_SetLocale(const wchar_t* locale) {
  std::lock_guard<std::mutex> guard(Lock());
  // The wide name goes through UTF-8 and then the same FolderName rule, so "ko_KR.UTF-8" becomes
  // "ko_kr"; null or empty clears the override.
  Override() = locale && *locale ? FolderName(winplat::WideToUtf8(locale).c_str()) : std::wstring();
  return 1;
}

TEVLIN_EXPORT int TevlinI18N_GetDateTimeFormat(const SYSTEMTIME* time, wchar_t* buffer, int characters) {
  if (!time) return 0;
  return Format(buffer, characters, L"%04u-%02u-%02u %02u:%02u:%02u", time->wYear, time->wMonth, time->wDay,
                time->wHour, time->wMinute, time->wSecond);
}

TEVLIN_EXPORT int TevlinI18N_GetDateFormat(const SYSTEMTIME* time, wchar_t* buffer, int characters) {
  if (!time) return 0;
  return Format(buffer, characters, L"%04u-%02u-%02u", time->wYear, time->wMonth, time->wDay);
}

TEVLIN_EXPORT int TevlinI18N_GetTimeFormat(const SYSTEMTIME* time, wchar_t* buffer, int characters) {
  if (!time) return 0;
  return Format(buffer, characters, L"%02u:%02u:%02u", time->wHour, time->wMinute, time->wSecond);
}

TEVLIN_EXPORT void* TevlinI18N_GetResourceHandle() { return nullptr; }

TEVLIN_EXPORT int TevlinI18N_FreeResourceHandle(void* handle) {
  (void)handle;
  return 1;
}

TEVLIN_EXPORT int TevlinI18N_GetResourceFileName(wchar_t* buffer, int characters) {
  if (!buffer || characters <= 0) return 0;
  // Copied out of the locked call, so a later locale change cannot alter this text. "ko_kr" needs
  // 6 characters including the terminator.
  std::wstring name = TevlinI18N_GetLocale();
  if (name.size() + 1 > static_cast<size_t>(characters)) {
    buffer[0] = L'\0';
    return 0;
  }
  wcscpy(buffer, name.c_str());
  return 1;
}
