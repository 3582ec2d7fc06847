/*
 * Tests the platform layer's Win32-style time conversions. It covers system time to and from
 * FILETIME ticks, DOS date and time words, Unix seconds and timespec, and local time under a TZ
 * rule, and checks that the clocks move forward. Each round-trip case goes out through one
 * conversion and back through its inverse, then compares every field; each rejected input expects
 * failure. The local-time test sets TZ and puts it back before ending, since TZ is process-wide
 * state that later tests read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "winplat.h"

namespace {

using winplat::FileTimeToU64;
using winplat::U64ToFileTime;

// FILETIME counts 100-nanosecond ticks, so one second is ten million ticks.
constexpr uint64_t kTicks = 10000000;

TEST(Time, SystemTimeAndFileTimeRoundTrip) {
  struct Case {
    SYSTEMTIME st;  // wDayOfWeek holds the expected weekday
    // Ticks since 1601-01-01; the later cases are written as the 1970 value plus whole seconds
    // times kTicks.
    uint64_t ticks;
  } const cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ull},
      // One second past the 32-bit time_t limit.
      {{2038, 1, 2, 19, 3, 14, 8, 0}, 116444736000000000ull + 2147483648ull * kTicks},
      {{2107, 12, 6, 31, 23, 59, 58, 0}, 116444736000000000ull + 4354819198ull * kTicks},
      {{2200, 3, 6, 1, 0, 0, 0, 0}, 116444736000000000ull + 7263216000ull * kTicks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(FileTimeToU64(ft), c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    // The weekday is compared on the way back, so the conversion must work it out from the date.
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
  // Each entry carries weekday 0, so any rejection comes from the date or hour fields: a century
  // year not divisible by 400, April 31, month 13, hour 24, a year before 1601, and day 0.
  const SYSTEMTIME invalid[] = {
      {1900, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
      {2023, 4, 0, 31, 0, 0, 0, 0}, {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 1, 0, 1, 24, 0, 0, 0},
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2023, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : invalid) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
  }
  // Only the top bit is set; the test expects this tick count to be refused.
  FILETIME top = U64ToFileTime(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&top, &st));
}

TEST(Time, DosTimeRoundTrip) {
  struct Case {
    int year, month, day, hour, minute, second;
  } const cases[] = {
      {1980, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 58}, {2024, 2, 29, 12, 0, 30},
      {2038, 1, 19, 3, 14, 8}, {2099, 7, 4, 18, 45, 2}, {2107, 12, 31, 23, 59, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    // Year minus 1980 goes from bit 9 up, month in bits 5 to 8, day in bits 0 to 4: 2024-02-29
    // gives (44<<9)|(2<<5)|29 = 22621.
    const WORD date = static_cast<WORD>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
    // Seconds are halved into bits 0 to 4, so 12:00:30 gives (12<<11)|15 = 24591; every case uses
    // an even second, so the halving loses nothing.
    const WORD time = static_cast<WORD>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
    FILETIME ft;
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, c.year);
    EXPECT_EQ(st.wMonth, c.month);
    EXPECT_EQ(st.wDay, c.day);
    EXPECT_EQ(st.wHour, c.hour);
    EXPECT_EQ(st.wMinute, c.minute);
    EXPECT_EQ(st.wSecond, c.second);
    // An odd second rounds down to the two-second grid.
    FILETIME odd = U64ToFileTime(FileTimeToU64(ft) + kTicks + 1);
    WORD d2, t2;
    // One second and one tick past an even second is an odd second, which must pack to the same
    // two words.
    ASSERT_TRUE(FileTimeToDosDateTime(&odd, &d2, &t2));
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
  }
  FILETIME ft;
  EXPECT_FALSE(DosDateTimeToFileTime(0x0000, 0, &ft));                 // month 0, day 0
  EXPECT_FALSE(DosDateTimeToFileTime((1 << 5) | 0, 0, &ft));           // day 0
  EXPECT_FALSE(DosDateTimeToFileTime((13 << 5) | 1, 0, &ft));          // month 13
  EXPECT_FALSE(DosDateTimeToFileTime((2 << 5) | 30, 0, &ft));          // 30 February
  EXPECT_FALSE(DosDateTimeToFileTime((1 << 5) | 1, 24 << 11, &ft));   // hour 24
  EXPECT_FALSE(DosDateTimeToFileTime((1 << 5) | 1, 30, &ft));          // second 60

  WORD d, t;
  // 1979 lies before the DOS range and 2108 past its last year, 1980 + 127 = 2107, so both convert
  // to ticks but neither fits the seven-bit year field.
  SYSTEMTIME early = {1979, 12, 0, 31, 23, 59, 59, 0}, late = {2108, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&early, &ft));
  EXPECT_FALSE(FileTimeToDosDateTime(&ft, &d, &t));
  ASSERT_TRUE(SystemTimeToFileTime(&late, &ft));
  EXPECT_FALSE(FileTimeToDosDateTime(&ft, &d, &t));
}

TEST(Time, UnixTimeHelpers) {
  struct Case {
    int64_t seconds;
    long nanoseconds;
  } const cases[] = {{0, 0}, {2147483647, 0}, {2147483648, 123456700}, {4102444800, 999999900},
                     {-315619200, 500000000}};  // 1960
  for (const Case& c : cases) {
    struct timespec ts = {static_cast<time_t>(c.seconds), c.nanoseconds};
    FILETIME ft = winplat::TimespecToFileTime(ts);
    // Signed arithmetic lets the 1960 case, with negative seconds, land below the Unix epoch
    // value; each nanosecond count is a multiple of 100, so no tick is lost.
    EXPECT_EQ(FileTimeToU64(ft), static_cast<uint64_t>(
                                     static_cast<int64_t>(winplat::kUnixEpochAsFileTime) +
                                     c.seconds * 10000000 + c.nanoseconds / 100));
    struct timespec back = winplat::FileTimeToTimespec(ft);
    EXPECT_EQ(back.tv_sec, ts.tv_sec);
    EXPECT_EQ(back.tv_nsec, ts.tv_nsec);
    EXPECT_EQ(winplat::FileTimeToTimeT(winplat::TimeTToFileTime(c.seconds)), c.seconds);
  }
  // -20000000000 seconds lies before 1601, where ticks would be negative; the result is expected
  // to be 0.
  EXPECT_EQ(FileTimeToU64(winplat::TimeTToFileTime(-20000000000ll)), 0u);  // before 1601
}

TEST(Time, LocalTimeFollowsTheZoneAtThatInstant) {
  // Central European rules written out, so that no zone database is needed.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // tzset rereads TZ so that the conversions below follow the written rules: summer time from the
  // last Sunday of March to the last Sunday of October.
  tzset();
  struct Case {
    SYSTEMTIME utc;
    // 2050-12-15 23:30 UTC is 00:30 on the 16th locally, so the offset is also checked across a
    // date change.
    int hoursAhead;
  } const cases[] = {
      {{2023, 1, 0, 15, 12, 0, 0, 0}, 1},
      {{2023, 7, 0, 15, 12, 0, 0, 0}, 2},
      {{2050, 7, 0, 15, 12, 0, 0, 0}, 2},  // past 2038
      {{2050, 12, 0, 15, 23, 30, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc.wYear * 100 + c.utc.wMonth);
    FILETIME utc, local, back;
    ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // Local minus UTC ticks is the zone offset at that instant, including in 2050, past 32-bit
    // time_t.
    EXPECT_EQ(FileTimeToU64(local) - FileTimeToU64(utc), c.hoursAhead * 3600 * kTicks);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(FileTimeToU64(back), FileTimeToU64(utc));
  }
  SYSTEMTIME now, localNow;
  GetSystemTime(&now);
  GetLocalTime(&localNow);
  // A year before 2024 would mean the clock reads near an epoch rather than the real date.
  EXPECT_GE(now.wYear, 2024);
  EXPECT_GE(localNow.wYear, 2024);
  // Clearing TZ and rereading it returns the process to its default zone.
  unsetenv("TZ");
  tzset();
}

TEST(Time, ClocksMoveForward) {
  FILETIME a, b;
  GetSystemTimeAsFileTime(&a);
  ULONGLONG t1 = GetTickCount64();
  GetSystemTimeAsFileTime(&b);
  ULONGLONG t2 = GetTickCount64();
  EXPECT_LE(t1, t2);
  // CompareFileTime gives a negative value when a is earlier and zero when equal, so the system
  // time did not go back.
  EXPECT_LE(CompareFileTime(&a, &b), 0);
  EXPECT_GT(FileTimeToU64(a), winplat::kUnixEpochAsFileTime);
}

}  // namespace
