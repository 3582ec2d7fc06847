// The one way the archiver touches the registry: every operation opens its key, does one thing
// and closes it again, so that a failure never leaves a handle behind and never stops the
// program (reads give their default, writes give false).
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

// A date-time as the settings store it: days since 30 December 1899 (fractions are the time of
// day, local time) and a status (0 valid). Stored as 16 bytes: the double, the int32 status and
// four bytes of padding.
struct StoredDateTime {
  double date = 0;
  int32_t status = 0;

  bool operator==(const StoredDateTime&) const = default;
};

// The current local time to the second, as the settings store it.
StoredDateTime CurrentDateTime();
// Whole days from `earlier` to `later` (negative when `later` is before).
int64_t WholeDaysBetween(const StoredDateTime& earlier, const StoredDateTime& later);
void PackDateTime(const StoredDateTime& value, BYTE out[16]);
StoredDateTime UnpackDateTime(const BYTE in[16]);

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(HKEY root, const std::wstring& path, bool create) {
    SetRoot(root);
    SetKey(path, create);
  }

  // Only the predefined roots that exist here (classes, current user, local machine).
  bool SetRoot(HKEY root);
  // An empty path clears the stored one. With create the key is made when missing.
  bool SetKey(const std::wstring& path, bool create);
  void Reset();

  DWORD GetValueType(const wchar_t* name);
  // Any value of four bytes, whatever its type.
  DWORD ReadDword(const wchar_t* name, DWORD defaultValue);
  // REG_SZ or REG_EXPAND_SZ only.
  std::wstring ReadString(const wchar_t* name, const std::wstring& defaultValue);
  bool ReadBinary16(const wchar_t* name, BYTE out[16]);
  StoredDateTime ReadDateTime(const wchar_t* name, const StoredDateTime& defaultValue);

  bool WriteDword(const wchar_t* name, DWORD value);
  // No length limit: the registry here takes paths of any length, and a long folder path that
  // was silently not saved would be lost.
  bool WriteString(const wchar_t* name, const std::wstring& text);
  bool WriteBinary16(const wchar_t* name, const BYTE data[16]);
  bool WriteDateTime(const wchar_t* name, const StoredDateTime& value);

  LONG LastError() const { return lastError_; }
  const std::wstring& Path() const { return path_; }

 private:
  HKEY Open(bool forWriting);
  bool Set(const wchar_t* name, DWORD type, const BYTE* data, DWORD size);

  LONG lastError_ = 0;
  HKEY root_ = HKEY_CURRENT_USER;
  std::wstring path_;
  // Every registry call here is its own committed transaction, so there is nothing to flush;
  // the flag is kept for callers that set it.
  int noFlush_ = 1;
};
