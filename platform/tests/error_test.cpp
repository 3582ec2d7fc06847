#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <string>
#include <thread>

#include "winplat.h"

namespace {

TEST(Error, ErrnoMapsToWin32Codes) {
  struct Case {
    int err;
    DWORD code;
  } const cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EISDIR, ERROR_DIRECTORY},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EBUSY, ERROR_BUSY},
      {EPIPE, ERROR_BROKEN_PIPE},
      {EIO, ERROR_IO_DEVICE},
      {ENOSYS, ERROR_NOT_SUPPORTED},
      {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {ESPIPE, ERROR_NEGATIVE_SEEK},
      {ERANGE, ERROR_INSUFFICIENT_BUFFER},
      {EDOM, ERROR_GEN_FAILURE},  // anything unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winplat::Win32FromErrno(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(winplat::SetLastErrorFromErrno(c.err), c.code);
    EXPECT_EQ(GetLastError(), c.code);
  }
}

TEST(Error, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByOther = 1234;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_DISK_FULL);
  });
  other.join();
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A library carries its own copy of the layer, yet reads and sets the caller's last error.
TEST(Error, LastErrorIsSharedWithLibraries) {
  HMODULE probe = LoadLibraryW(L"" TAZLO_TEST_DIR "/winplat_probe.so");
  ASSERT_NE(probe, nullptr) << GetLastError();
  auto set = reinterpret_cast<void (*)(DWORD)>(GetProcAddress(probe, "ProbeSetLastError"));
  auto get = reinterpret_cast<DWORD (*)()>(GetProcAddress(probe, "ProbeGetLastError"));
  ASSERT_TRUE(set && get);

  set(ERROR_DISK_FULL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  SetLastError(ERROR_BUSY);
  EXPECT_EQ(get(), static_cast<DWORD>(ERROR_BUSY));

  // Still one slot per thread.
  DWORD seenByOther = 1234;
  std::thread other([&] {
    seenByOther = get();
    set(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  FreeLibrary(probe);
}

// The outside 7-Zip library keeps its own GetLastError and SetLastError: ours never replace them.
TEST(Error, OutsideLibraryKeepsItsOwnLastError) {
  void* outside = dlopen(TAZLO_BIN_DIR "/7z.so", RTLD_NOW | RTLD_LOCAL);
  if (!outside) GTEST_SKIP() << "no outside 7-Zip library: " << dlerror();
  auto set = reinterpret_cast<void (*)(DWORD)>(dlsym(outside, "SetLastError"));
  auto get = reinterpret_cast<DWORD (*)()>(dlsym(outside, "GetLastError"));
  if (!set || !get) {
    dlclose(outside);
    GTEST_SKIP() << "the outside library has no last-error calls";
  }
  SetLastError(ERROR_BUSY);
  set(ERROR_DISK_FULL);
  EXPECT_EQ(get(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  dlclose(outside);
}

TEST(Error, FormatMessageGivesSystemTexts) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[256];
  DWORD n = FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, LANG_USER_DEFAULT, buffer, 256,
                           nullptr);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(std::wstring(buffer).size(), n);
  EXPECT_EQ(std::wstring(buffer + n - 2), L"\r\n");

  // An HRESULT of the Win32 facility reads as its Win32 code.
  wchar_t fromHresult[256];
  ASSERT_EQ(FormatMessageW(flags, nullptr, static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
                           0, fromHresult, 256, nullptr),
            n);
  EXPECT_STREQ(fromHresult, buffer);

  // The allocating form hands over a block that LocalFree releases.
  LPWSTR allocated = nullptr;
  n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                     reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_GT(n, 0u);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::wstring(allocated).size(), n);
  EXPECT_EQ(LocalFree(allocated), nullptr);
}

TEST(Error, FormatMessageFailures) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[8];
  EXPECT_EQ(FormatMessageW(flags, nullptr, 0x0000BEEF, 0, buffer, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
