// Files without a name until they are whole, files that never have one, and the per-path write
// lock.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "winplat.h"
#include "winplat/pathlock.h"
#include "winplat/process.h"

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

// A nameless file is written and read back through its handle, opens again under the name the
// platform gives it while the handle lives, and never shows in its folder.
TEST(NamelessFile, LivesByItsHandleAlone) {
  testsupport::ScratchDir dir;
  HANDLE file = winplat::CreateNamelessFile(winplat::Utf8ToWide(dir.path()));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "decoded", 7, &done, nullptr));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  struct stat st;
  ASSERT_EQ(fstat(winplat::FdFromHandle(file), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_nlink, 0u);
  const std::wstring again = winplat::ReopenableName(file);
  EXPECT_EQ(testsupport::ReadFileBytes(winplat::WideToUtf8(again)), "decoded");
  char back[8] = {};
  ASSERT_NE(SetFilePointer(file, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  ASSERT_TRUE(ReadFile(file, back, 7, &done, nullptr));
  EXPECT_STREQ(back, "decoded");
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  EXPECT_EQ(winplat::CreateNamelessFile(winplat::Utf8ToWide(dir / "missing")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Where the file system has no unnamed files, the name such a file has for a moment carries its
// maker's mark, so that one a kill left there goes with the next one made in that folder; a name
// of a running maker, of another form or at a link stays.
TEST(NamelessFile, ABrieflyNamedFileOfAKilledMakerGoesWithTheNext) {
  testsupport::ScratchDir dir;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  // This process's mark with the ended child's id and another start time: a maker proven gone.
  const std::string& mark = winplat::OwnProcessMark();
  const std::string prefix(winplat::kBriefNamePrefix);
  const std::string gone = prefix + std::to_string(child) + "-99" + mark.substr(mark.find('-', mark.find('-') + 1)) + "-3";
  const std::string running = prefix + mark + "-5";
  const std::string other = ".tazlo-0badc0de";
  const std::string link = prefix + std::to_string(child) + "-98" + mark.substr(mark.find('-', mark.find('-') + 1)) + "-4";
  for (const std::string& name : {gone, running, other}) ASSERT_TRUE(testsupport::WriteFileBytes(dir / name, "half"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "kept.txt", "kept"));
  fs::create_symlink("kept.txt", dir / link);
  HANDLE file = winplat::CreateBrieflyNamedFile(winplat::Utf8ToWide(dir.path()));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct stat st;
  ASSERT_EQ(fstat(winplat::FdFromHandle(file), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u) << "its name stayed";
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(fs::exists(dir / gone));
  for (const std::string& name : {running, other, std::string("kept.txt")}) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir / link));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "kept.txt"), "kept");
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) names += entry.path().filename().string().size() > 0;
  EXPECT_EQ(names, 4u) << "a name of its own stayed";
}

// The write locks of this user in namespace space that exist anywhere on the system: objects
// under /dev/shm, names bound by sockets, and locks the kernel keeps on the folder.
std::multiset<std::string> LockObjects(const std::string& space, const std::string& folder) {
  const std::string prefix = "tazlo-write-" + std::to_string(getuid()) + "~" + space + "-";
  std::multiset<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/dev/shm", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) names.insert(it->path().string());
  std::ifstream sockets("/proc/net/unix");
  for (std::string line; std::getline(sockets, line);) {
    const size_t at = line.find_last_of(' ');
    const std::string name = at == std::string::npos ? std::string() : line.substr(at + 1);
    if (name.rfind("@" + prefix, 0) == 0) names.insert(name);
  }
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    char inode[64];
    snprintf(inode, sizeof inode, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find(inode) != std::string::npos) names.insert(line);
  }
  return names;
}

// A writer killed while it holds the lock leaves nothing anywhere, and the next writer takes
// the lock; while it lives, the lock keeps the others out.
TEST(PathWriteLock, AKilledWriterLeavesNothing) {
  testsupport::ScratchDir dir;
  const std::wstring path = winplat::Utf8ToWide(dir / "a.zip");
  // A namespace of this test's own, so that no other run's locks are counted.
  const char* own = getenv("TAZLO_OBJECT_NAMESPACE");
  const std::string restore = own ? own : "";
  const std::string space = "lockkill" + std::to_string(getpid());
  setenv("TAZLO_OBJECT_NAMESPACE", space.c_str(), 1);
  struct Restore {
    std::string value;
    bool had;
    ~Restore() {
      if (had) setenv("TAZLO_OBJECT_NAMESPACE", value.c_str(), 1);
      else unsetenv("TAZLO_OBJECT_NAMESPACE");
    }
  } restoreSpace{restore, own != nullptr};
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    winplat::CPathWriteLock lock;
    char byte = lock.TryAcquire(path) ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(LockObjects(space, dir.path()).size(), 1u) << "the held lock is nowhere to be seen";
  winplat::CPathWriteLock other;
  EXPECT_FALSE(other.TryAcquire(path));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(LockObjects(space, dir.path()).empty());
  EXPECT_TRUE(other.TryAcquire(path));
  other.Release();
  EXPECT_TRUE(LockObjects(space, dir.path()).empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Enters network and mount namespaces of its own (through a user namespace when this user may
// not do it alone) and, where it can, shows `folder` at `seen` there too: 'n' when this system
// allows neither, 'o' when the folder is seen at its own path only, 'b' when at both.
char EnterOtherNamespaces(const std::string& folder, const std::string& seen) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return 'n';
    // The same user inside, so that the folder is ours there as well.
    testsupport::WriteFileBytes("/proc/self/setgroups", "deny");
    testsupport::WriteFileBytes("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    testsupport::WriteFileBytes("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  }
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  return mount(folder.c_str(), seen.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 'b' : 'o';
}

// Two writers of one archive, one of them in other network and mount namespaces that see the
// archive's folder under another path: one lock. Either may hold it first.
TEST(PathWriteLock, HoldsAcrossNamespaces) {
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "archives");
  fs::create_directories(dir / "seen");
  const std::wstring path = winplat::Utf8ToWide(dir / "archives/a.zip");
  int ask[2], answer[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(answer), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ask[1]);
    close(answer[0]);
    const char state = EnterOtherNamespaces(dir / "archives", dir / "seen");
    const std::string where = state == 'b' ? dir / "seen/a.zip" : dir / "archives/a.zip";
    winplat::CPathWriteLock lock;
    if (write(answer[1], &state, 1) != 1) _exit(1);
    // Each byte asked: 't' take, 'r' let go; the answer 'y' or 'n'.
    for (char command; read(ask[0], &command, 1) == 1;) {
      char reply = 'y';
      if (command == 't') reply = lock.TryAcquire(winplat::Utf8ToWide(where)) ? 'y' : 'n';
      else lock.Release();
      if (write(answer[1], &reply, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  close(ask[0]);
  close(answer[1]);
  auto tell = [&](char command) {
    char reply = 0;
    if (write(ask[1], &command, 1) != 1 || read(answer[0], &reply, 1) != 1) return '?';
    return reply;
  };
  char state = 0;
  ASSERT_EQ(read(answer[0], &state, 1), 1);
  struct End {
    int fd;
    pid_t child;
    ~End() {
      close(fd);
      waitpid(child, nullptr, 0);
    }
  } end{ask[1], child};
  if (state == 'n') GTEST_SKIP() << "this system lets this user enter no network namespace (unshare -n, unshare -rn)";
  if (state == 'o') std::cout << "[ NOTE     ] the folder could not be bound elsewhere: one path, two namespaces\n";

  winplat::CPathWriteLock here;
  ASSERT_TRUE(here.TryAcquire(path));
  EXPECT_EQ(tell('t'), 'n') << "a writer in another namespace took the lock held here";
  here.Release();
  EXPECT_EQ(tell('t'), 'y');
  EXPECT_FALSE(here.TryAcquire(path)) << "the lock held in another namespace is not seen here";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(tell('r'), 'y');
  EXPECT_TRUE(here.TryAcquire(path));
  EXPECT_TRUE(fs::is_empty(dir / "archives"));
}

TEST(PathWriteLock, OneHolderAtATime) {
  testsupport::ScratchDir dir;
  const std::wstring path = winplat::Utf8ToWide(dir / "a.zip");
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
}

}  // namespace
