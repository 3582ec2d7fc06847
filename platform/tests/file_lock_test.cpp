/*
 * Tests that an exclusive byte-range lock taken with LockFileEx belongs to the handle that took
 * it. A second handle on the same temporary file, in the same process, is refused at once with
 * ERROR_LOCK_VIOLATION, and unlocking or closing the holder lets the lock go.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "winplat.h"

namespace {

// Both opens share read and write, so only the lock, not the sharing mode, keeps the two handles
// apart.
HANDLE Open(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FileLock, ExclusiveLockBelongsToTheHandle) {
  char pattern[] = "/tmp/tazlo-lock-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  std::wstring path = winplat::Utf8ToWide(pattern);
  HANDLE first = Open(path);
  HANDLE second = Open(path);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  const DWORD exclusiveNow = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  // Offset 0 with both length halves at 0xFFFFFFFF covers the whole range the file could have.
  EXPECT_TRUE(LockFileEx(first, exclusiveNow, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr));
  // Two handles of one process exclude each other, as on Windows.
  EXPECT_FALSE(LockFileEx(second, exclusiveNow, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  EXPECT_TRUE(UnlockFileEx(first, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr));
  EXPECT_TRUE(LockFileEx(second, exclusiveNow, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr));
  // Closing the handle lets the lock go.
  CloseHandle(second);
  EXPECT_TRUE(LockFileEx(first, exclusiveNow, 0, 16, 0, nullptr));
  CloseHandle(first);
  EXPECT_FALSE(LockFileEx(INVALID_HANDLE_VALUE, exclusiveNow, 0, 1, 0, nullptr));
  unlink(pattern);
}

}  // namespace
