/*
 * Reads the install folder from a string value in the machine registry's 64-bit view into the
 * caller's buffer, NUL-terminated and ending in a path separator; returns 0 or a Win32 error.
 */
#include <cwchar>

#include "PathUtil.h"
#include "winplat.h"

uint32_t GetInstallFolder(wchar_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Tazlo20", 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (result != ERROR_SUCCESS) return static_cast<uint32_t>(result);
  // Room for a separator and the terminator beyond what the value may hold.
  DWORD type = 0;
  DWORD bytes = (size - 1) * sizeof(wchar_t);
  buffer[0] = L'\0';
  result = RegQueryValueExW(key, L"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return static_cast<uint32_t>(result);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // The stored text need not carry its terminator.
  size_t length = bytes / sizeof(wchar_t);
  if (length >= size) length = size - 1;
  buffer[length] = L'\0';
  // A stored terminator, or any earlier NUL, cuts the length back to the text before it.
  length = std::wcslen(buffer);
  if (length == 0) return ERROR_INVALID_DATA;
  if (buffer[length - 1] != kPathSeparator) {
    // Example: size 10 and length 9 leave no room for the separator plus its terminator.
    if (length + 1 >= size) return ERROR_INSUFFICIENT_BUFFER;
    buffer[length] = kPathSeparator;
    buffer[length + 1] = L'\0';
  }
  return 0;
}
