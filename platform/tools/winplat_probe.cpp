// A library that uses the layer from inside a shared object, for the platform tests.
#include "winplat.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// Folder of this library, as the layer inside it sees it.
PROBE_EXPORT DWORD ProbeModuleFolder(wchar_t* buffer, DWORD size) {
  std::wstring folder = winplat::CurrentModuleFolder();
  if (folder.size() >= size) return 0;
  wcscpy(buffer, folder.c_str());
  return static_cast<DWORD>(folder.size());
}

// LoadLibraryW called from code inside this library.
PROBE_EXPORT HMODULE ProbeLoadLibrary(const wchar_t* name) { return LoadLibraryW(name); }

PROBE_EXPORT BSTR ProbeAllocString(const wchar_t* text) { return SysAllocString(text); }

PROBE_EXPORT LONG ProbeReadDword(const wchar_t* key, const wchar_t* name, DWORD* value) {
  HKEY opened = nullptr;
  LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened);
  if (error != ERROR_SUCCESS) return error;
  DWORD size = sizeof *value;
  error = RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(opened);
  SetLastError(static_cast<DWORD>(error));
  return static_cast<LONG>(GetLastError());
}

// The thread's last error as code inside this library sets and reads it.
PROBE_EXPORT void ProbeSetLastError(DWORD code) { SetLastError(code); }
PROBE_EXPORT DWORD ProbeGetLastError() { return GetLastError(); }

// Upper case as the layer inside this library makes it (beyond ASCII it needs a locale).
PROBE_EXPORT LPWSTR ProbeUpper(LPWSTR text) { return CharUpperW(text); }
