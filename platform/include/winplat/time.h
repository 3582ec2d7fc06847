// System and local time, FILETIME/SYSTEMTIME/DOS time conversions and tick counts.
// FILETIME is 100 ns since 1601-01-01 UTC; time_t is 64-bit, so nothing wraps in 2038.
#pragma once

#include <ctime>
#include <cstdint>
#include "winplat/types.h"

void GetSystemTimeAsFileTime(LPFILETIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime);
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* dosDate, WORD* dosTime);
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

namespace winplat {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}
// An item an archive stores no time for carries 0 (1601-01-01 00:00:00 UTC): it is shown
// as no time at all, as 7z shows it.
inline bool IsUnsetFileTime(const FILETIME& ft) { return FileTimeToU64(ft) == 0; }

// Unix seconds (may be negative: before 1970) and FILETIME. A time before 1601 clamps to 0.
FILETIME TimeTToFileTime(int64_t seconds);
int64_t FileTimeToTimeT(const FILETIME& ft);  // rounds down to the second
FILETIME TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(const FILETIME& ft);
}  // namespace winplat
