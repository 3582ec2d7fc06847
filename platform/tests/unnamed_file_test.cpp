// Files without a name until they are whole, and the per-path write lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "winplat.h"
#include "winplat/pathlock.h"

namespace {

namespace fs = std::filesystem;

HANDLE CreateUnnamed(const std::string& path, DWORD extra = 0) {
  return CreateFileW(winplat::Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_UNNAMED_UNTIL_CLOSE | extra, nullptr);
}

TEST(UnnamedFile, NamedOnlyWhenClosed) {
  testsupport::ScratchDir dir;
  const std::string path = dir / "a.tmp";
  HANDLE file = CreateUnnamed(path, FILE_FLAG_OWNER_ONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "whole", 5, &written, nullptr));
  // File systems without unnamed files make it named at once; tmpfs and ext4 do not.
  const bool named = fs::exists(path);
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(testsupport::ReadFileBytes(path), "whole");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  if (named) GTEST_SKIP() << "this file system has no unnamed files";

  // A name taken meanwhile is not overwritten: the close fails.
  HANDLE second = CreateUnnamed(dir / "b.tmp");
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  testsupport::WriteFileBytes(dir / "b.tmp", "planted");
  EXPECT_FALSE(CloseHandle(second));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "b.tmp"), "planted");
  // An existing name refuses the create, as CREATE_NEW does.
  EXPECT_EQ(CreateUnnamed(path), INVALID_HANDLE_VALUE);
}

TEST(UnnamedFile, KilledWriterLeavesNothing) {
  testsupport::ScratchDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    HANDLE file = CreateUnnamed(dir / "c.tmp");
    DWORD written = 0;
    WriteFile(file, "partial", 7, &written, nullptr);
    char byte = fs::exists(dir / "c.tmp") ? 'n' : 'u';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (byte == 'n') GTEST_SKIP() << "this file system has no unnamed files";
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PathWriteLock, OneWriterPerPathUntilReleased) {
  testsupport::ScratchDir dir;
  winplat::CPathWriteLock first, second, other;
  ASSERT_TRUE(first.TryAcquire(winplat::Utf8ToWide(dir / "a.zip")));
  // The same file by another spelling is the same lock.
  EXPECT_FALSE(second.TryAcquire(winplat::Utf8ToWide(dir.path() + "/./a.zip")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(other.TryAcquire(winplat::Utf8ToWide(dir / "b.zip")));
  first.Release();
  EXPECT_TRUE(second.TryAcquire(winplat::Utf8ToWide(dir / "a.zip")));
  // Nothing is left beside the files.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The lock objects this process holds open, by their paths (other runs may hold their own).
std::vector<std::string> HeldLockObjects() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("/dev/shm/tazlo-write-", 0) == 0) names.push_back(target);
  }
  return names;
}

TEST(PathWriteLock, NothingStaysOnceReleasedAndTheLockHoldsMeanwhile) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  testsupport::ScratchDir dir;
  const std::wstring path = winplat::Utf8ToWide(dir / "a.zip");
  std::string object;
  {
    winplat::CPathWriteLock lock;
    ASSERT_TRUE(lock.TryAcquire(path));
    std::vector<std::string> held = HeldLockObjects();
    ASSERT_EQ(held.size(), 1u);
    object = held[0];
    EXPECT_TRUE(fs::exists(object));
  }
  EXPECT_FALSE(fs::exists(object));

  // Writers that take and let go of one lock over and over are never two at once, though each
  // release removes the object that the others are opening.
  std::atomic<int> holders{0}, most{0}, taken{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        winplat::CPathWriteLock lock;
        if (!lock.TryAcquire(path)) continue;
        ++taken;
        int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --holders;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(fs::exists(object));
}

}  // namespace
