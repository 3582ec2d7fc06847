/*
 * Wraps the Windows registry API for the settings: a RegistryKey holds a root and a subkey path,
 * and each read or write opens that key, makes one call and closes it through KeyHandle. Reads
 * return the caller's default or false when the key or value is missing or has the wrong form.
 * Writes create the key as needed. The Win32 error of the last call is kept in lastError_.
 * Date-times are stored as a 16-byte binary value holding a day count since 30 December 1899.
 */
#include "RegistryKey.h"

#include <cmath>
#include <cstring>

namespace {

// 1601-01-01 to 1899-12-30, in days.
constexpr int64_t kDaysFrom1601To1899 = 109205;
// FILETIME counts 100-nanosecond intervals, 10,000,000 per second.
constexpr int64_t kFileTimePerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;

// Closes the handle when it leaves scope, so every early return still releases the key. It cannot
// be copied, which would close one handle twice.
class KeyHandle {
 public:
  explicit KeyHandle(HKEY key) : key_(key) {}
  ~KeyHandle() {
    if (key_) RegCloseKey(key_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

StoredDateTime CurrentDateTime() {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  // Whole seconds since 1601 in local time; the sub-second part is dropped.
  const int64_t seconds = static_cast<int64_t>(winplat::FileTimeToU64(local)) / kFileTimePerSecond;
  StoredDateTime now;
  // The 1899 epoch is shifted to zero and the result divided into days. E.g. noon on 31 December
  // 1899 gives 1.5.
  now.date = static_cast<double>(seconds - kDaysFrom1601To1899 * kSecondsPerDay) / kSecondsPerDay;
  return now;
}

int64_t WholeDaysBetween(const StoredDateTime& earlier, const StoredDateTime& later) {
  const double days = later.date - earlier.date;
  // A NaN or infinite difference gives 0 rather than an undefined cast.
  if (!std::isfinite(days)) return 0;
  // Truncates toward zero, so -1.5 days gives -1 and 1.9 gives 1.
  return static_cast<int64_t>(std::trunc(days));
}

void PackDateTime(const StoredDateTime& value, BYTE out[16]) {
  // The four padding bytes are always zero.
  std::memset(out, 0, 16);
  std::memcpy(out, &value.date, 8);
  std::memcpy(out + 8, &value.status, 4);
}

StoredDateTime UnpackDateTime(const BYTE in[16]) {
  StoredDateTime value;
  std::memcpy(&value.date, in, 8);
  std::memcpy(&value.status, in + 8, 4);
  return value;
}

bool RegistryKey::SetRoot(HKEY root) {
  if (root != HKEY_CLASSES_ROOT && root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE) return false;
  root_ = root;
  return true;
}

bool RegistryKey::SetKey(const std::wstring& path, bool create) {
  // Touches no registry state and does not change lastError_.
  if (path.empty()) {
    path_.clear();
    return true;
  }
  HKEY key = nullptr;
  if (create)
    lastError_ = RegCreateKeyExW(root_, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  else
    lastError_ = RegOpenKeyExW(root_, path.c_str(), 0, KEY_READ, &key);
  if (lastError_ != ERROR_SUCCESS) return false;
  // Only checks that the key exists or could be created; the handle is not kept. On failure the
  // previous path stays in place.
  RegCloseKey(key);
  path_ = path;
  return true;
}

void RegistryKey::Reset() {
  path_.clear();
  root_ = HKEY_CURRENT_USER;
  // lastError_ keeps its value.
  noFlush_ = 1;
}

HKEY RegistryKey::Open(bool forWriting) {
  HKEY key = nullptr;
  // A write creates a missing key; a read of a missing key fails, and the caller returns its
  // default.
  if (forWriting)
    lastError_ = RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  else
    lastError_ = RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ, &key);
  return lastError_ == ERROR_SUCCESS ? key : nullptr;
}

DWORD RegistryKey::GetValueType(const wchar_t* name) {
  KeyHandle key(Open(false));
  if (!key.get()) return 0;
  DWORD type = 0;
  lastError_ = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, nullptr);
  return lastError_ == ERROR_SUCCESS ? type : 0;
}

DWORD RegistryKey::ReadDword(const wchar_t* name, DWORD defaultValue) {
  KeyHandle key(Open(false));
  if (!key.get()) return defaultValue;
  DWORD value = 0, size = sizeof value, type = 0;
  lastError_ = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // A value of any other size, e.g. an 8-byte QWORD, fails with more data or a size mismatch and
  // gives the default.
  return lastError_ == ERROR_SUCCESS && size == sizeof value ? value : defaultValue;
}

std::wstring RegistryKey::ReadString(const wchar_t* name, const std::wstring& defaultValue) {
  KeyHandle key(Open(false));
  if (!key.get()) return defaultValue;
  DWORD type = 0, size = 0;
  // The first query only learns the size in bytes; the second fills the buffer.
  lastError_ = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
  if (lastError_ != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return defaultValue;
  // One extra character leaves room for a terminator the stored string may lack.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  lastError_ = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
  if (lastError_ != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return defaultValue;
  // Cuts at the first null, dropping the terminator and anything after it.
  text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
  return text;
}

bool RegistryKey::ReadBinary16(const wchar_t* name, BYTE out[16]) {
  KeyHandle key(Open(false));
  if (!key.get()) return false;
  BYTE data[16] = {};
  DWORD type = 0, size = sizeof data;
  // A value longer than 16 bytes fails. A shorter one succeeds, with the rest of out zero. The
  // value's type is not checked.
  lastError_ = RegQueryValueExW(key.get(), name, nullptr, &type, data, &size);
  if (lastError_ != ERROR_SUCCESS) return false;
  std::memcpy(out, data, sizeof data);
  return true;
}

StoredDateTime RegistryKey::ReadDateTime(const wchar_t* name, const StoredDateTime& defaultValue) {
  BYTE data[16];
  return ReadBinary16(name, data) ? UnpackDateTime(data) : defaultValue;
}

bool RegistryKey::Set(const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
  KeyHandle key(Open(true));
  if (!key.get()) return false;
  lastError_ = RegSetValueExW(key.get(), name, 0, type, data, size);
  return lastError_ == ERROR_SUCCESS;
}

bool RegistryKey::WriteDword(const wchar_t* name, DWORD value) {
  return Set(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool RegistryKey::WriteString(const wchar_t* name, const std::wstring& text) {
  return Set(name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool RegistryKey::WriteBinary16(const wchar_t* name, const BYTE data[16]) { return Set(name, REG_BINARY, data, 16); }

bool RegistryKey::WriteDateTime(const wchar_t* name, const StoredDateTime& value) {
  BYTE data[16];
  PackDateTime(value, data);
  return WriteBinary16(name, data);
}
