#include "winplat/time.h"

#include <limits>
#include "winplat/error.h"

namespace winplat {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
// SYSTEMTIME and FILETIME share their range: a FILETIME with the top bit set is refused.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, unsigned m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (era arithmetic over 400-year cycles).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool FillSystemTime(uint64_t ticks, SYSTEMTIME* st) {
  if (ticks > kMaxFileTime) return false;
  const uint64_t seconds = ticks / kTicksPerSecond;
  const int64_t days = static_cast<int64_t>(seconds / kSecondsPerDay);
  const unsigned secOfDay = static_cast<unsigned>(seconds % kSecondsPerDay);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDaysFrom1601To1970, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(secOfDay / 3600);
  st->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
  st->wSecond = static_cast<WORD>(secOfDay % 60);
  st->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return true;
}

bool TicksFromFields(int64_t y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s,
                     unsigned ms, uint64_t* ticks) {
  if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1 ||
      d > static_cast<unsigned>(DaysInMonth(y, m)) || h > 23 || mi > 59 || s > 59 || ms > 999)
    return false;
  const int64_t days = DaysFromCivil(y, m, d) + kDaysFrom1601To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + h * 3600 + mi * 60 + s;
  *ticks = seconds * kTicksPerSecond + static_cast<uint64_t>(ms) * 10000;
  return *ticks <= kMaxFileTime;
}

uint64_t NowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeToU64(TimespecToFileTime(ts));
}

// Seconds east of UTC in effect at the given Unix time.
bool LocalOffsetAt(int64_t unixSeconds, int64_t* offset) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return false;
  *offset = local.tm_gmtoff;
  return true;
}

}  // namespace

FILETIME TimeTToFileTime(int64_t seconds) {
  const int64_t minSeconds = -static_cast<int64_t>(kUnixEpochAsFileTime / kTicksPerSecond);
  if (seconds < minSeconds) return FILETIME{0, 0};
  return U64ToFileTime(static_cast<uint64_t>(seconds - minSeconds) * kTicksPerSecond);
}

int64_t FileTimeToTimeT(const FILETIME& ft) {
  return static_cast<int64_t>(FileTimeToU64(ft) / kTicksPerSecond) -
         static_cast<int64_t>(kUnixEpochAsFileTime / kTicksPerSecond);
}

FILETIME TimespecToFileTime(const struct timespec& ts) {
  FILETIME ft = TimeTToFileTime(ts.tv_sec);
  if (FileTimeToU64(ft) == 0 && ts.tv_sec != FileTimeToTimeT(ft)) return ft;
  return U64ToFileTime(FileTimeToU64(ft) + static_cast<uint64_t>(ts.tv_nsec) / 100);
}

struct timespec FileTimeToTimespec(const FILETIME& ft) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(FileTimeToTimeT(ft));
  ts.tv_nsec = static_cast<long>(FileTimeToU64(ft) % kTicksPerSecond * 100);
  return ts;
}

}  // namespace winplat

using winplat::FileTimeToU64;
using winplat::U64ToFileTime;

void GetSystemTimeAsFileTime(LPFILETIME time) { *time = U64ToFileTime(winplat::NowTicks()); }

void GetSystemTime(LPSYSTEMTIME time) { winplat::FillSystemTime(winplat::NowTicks(), time); }

void GetLocalTime(LPSYSTEMTIME time) {
  FILETIME now, local;
  GetSystemTimeAsFileTime(&now);
  if (!FileTimeToLocalFileTime(&now, &local)) local = now;
  winplat::FillSystemTime(FileTimeToU64(local), time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime || !winplat::FillSystemTime(FileTimeToU64(*fileTime), systemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
  uint64_t ticks;
  if (!st || !fileTime ||
      !winplat::TicksFromFields(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute,
                                st->wSecond, st->wMilliseconds, &ticks)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = U64ToFileTime(ticks);
  return TRUE;
}

// The offset is the one in effect at the given instant (daylight saving included), so a
// summer time converts correctly in winter as well.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = FileTimeToU64(*fileTime);
  int64_t offset;
  if (!winplat::LocalOffsetAt(winplat::FileTimeToTimeT(*fileTime), &offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t delta = offset * winplat::kTicksPerSecond;
  if ((delta < 0 && ticks < static_cast<uint64_t>(-delta)) ||
      (delta > 0 && ticks + static_cast<uint64_t>(delta) > winplat::kMaxFileTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *localFileTime = U64ToFileTime(ticks + static_cast<uint64_t>(delta));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  if (!localFileTime || !fileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = FileTimeToU64(*localFileTime);
  const int64_t localSeconds = winplat::FileTimeToTimeT(*localFileTime);
  // The offset in effect at the UTC instant the local time names; a second guess settles
  // times next to a daylight-saving change.
  int64_t offset;
  if (!winplat::LocalOffsetAt(localSeconds, &offset) ||
      !winplat::LocalOffsetAt(localSeconds - offset, &offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t delta = offset * winplat::kTicksPerSecond;
  if ((delta > 0 && ticks < static_cast<uint64_t>(delta)) ||
      (delta < 0 && ticks + static_cast<uint64_t>(-delta) > winplat::kMaxFileTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = U64ToFileTime(ticks - static_cast<uint64_t>(delta));
  return TRUE;
}

// DOS date: day 0-4, month 5-8, years since 1980 9-15. DOS time: seconds/2 0-4, minute 5-10,
// hour 11-15.
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime) {
  uint64_t ticks;
  if (!fileTime ||
      !winplat::TicksFromFields(1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F,
                                dosTime >> 11, (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2u, 0,
                                &ticks)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = U64ToFileTime(ticks);
  return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* dosDate, WORD* dosTime) {
  SYSTEMTIME st;
  if (!fileTime || !dosDate || !dosTime || !FileTimeToSystemTime(fileTime, &st) ||
      st.wYear < 1980 || st.wYear > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dosDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
  *dosTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  const uint64_t a = FileTimeToU64(*first), b = FileTimeToU64(*second);
  return a < b ? -1 : (a > b ? 1 : 0);
}

ULONGLONG GetTickCount64() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
