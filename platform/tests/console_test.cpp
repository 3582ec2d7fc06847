#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "winplat.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_calls;  // guarded by g_lock
pid_t g_handlerThread = 0;

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void Record(const char* who) {
  std::lock_guard<std::mutex> guard(g_lock);  // not allowed inside a signal handler
  g_calls.push_back(who);
  g_handlerThread = ThreadId();
  g_changed.notify_all();
}

BOOL WINAPI Declines(DWORD event) {
  Record(event == CTRL_C_EVENT ? "declines:C" : "declines:other");
  return FALSE;
}

BOOL WINAPI Takes(DWORD event) {
  Record(event == CTRL_C_EVENT ? "takes:C" : "takes:other");
  return TRUE;
}

TEST(Console, CtrlCRunsHandlersOnAnOrdinaryThread) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
  }
  ASSERT_TRUE(SetConsoleCtrlHandler(Takes, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(Declines, TRUE));  // added last, asked first
  ASSERT_EQ(raise(SIGINT), 0);
  {
    std::unique_lock<std::mutex> lock(g_lock);
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_calls.size() >= 2; }));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"declines:C", "takes:C"}));
    EXPECT_NE(g_handlerThread, ThreadId());
    EXPECT_NE(g_handlerThread, 0);
  }
  EXPECT_TRUE(SetConsoleCtrlHandler(Declines, FALSE));
  EXPECT_TRUE(SetConsoleCtrlHandler(Takes, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(Takes, FALSE));  // no longer registered
}

TEST(Console, UnhandledCtrlCEndsTheProcess) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetConsoleCtrlHandler(Declines, TRUE);
    raise(SIGINT);
    for (int i = 0; i < 200; ++i) usleep(50000);  // the watcher ends us long before this
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// A program that settled its end (its result taken, its handlers gone): SIGTERM and SIGHUP that
// come afterwards still end it by their signal, never with its own status; Ctrl+C changes nothing.
TEST(Console, SignalsAfterTheEndIsSettled) {
  const struct {
    int signal;
    bool ends;
  } cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGINT, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      winplat::BlockSignalsForWatcher();
      SetConsoleCtrlHandler(Takes, TRUE);
      SetConsoleCtrlHandler(nullptr, TRUE);
      SetConsoleCtrlHandler(Takes, FALSE);
      if (winplat::SettleEndRequest()) _exit(4);
      kill(getpid(), c.signal);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ends) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 5);
    }
  }
}

class StdinFromPipe {
 public:
  explicit StdinFromPipe(const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ssize_t w = write(fds[1], input.data(), input.size());
    (void)w;
    close(fds[1]);
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~StdinFromPipe() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

TEST(Console, PasswordLinesAreBounded) {
  StdinFromPipe input("s\xC3\xA9" "cret\r\nabcdefgh\nlast");
  wchar_t buffer[16];
  ASSERT_TRUE(winplat::ReadPasswordLine(buffer, 16));
  EXPECT_STREQ(buffer, L"s\x00E9" L"cret");
  wchar_t small[4];
  ASSERT_TRUE(winplat::ReadPasswordLine(small, 4));  // the rest of the long line is dropped
  EXPECT_STREQ(small, L"abc");
  ASSERT_TRUE(winplat::ReadPasswordLine(buffer, 16));
  EXPECT_STREQ(buffer, L"last");
  EXPECT_FALSE(winplat::ReadPasswordLine(buffer, 16));  // end of input
  EXPECT_STREQ(buffer, L"");
  EXPECT_FALSE(winplat::ReadPasswordLine(buffer, 0));
}

TEST(Console, WideOutputIsUtf8AndStandardHandlesSurviveClose) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HANDLE out = winplat::HandleFromFd(fds[1], true);
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleW(out, L"Gr\x00FC\x00DF" L"e \xD55C\n", 8, &written, nullptr));
  EXPECT_EQ(written, 8u);
  CloseHandle(out);
  char bytes[64];
  ssize_t n = read(fds[0], bytes, sizeof(bytes));
  close(fds[0]);
  EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0), "Gr\xC3\xBC\xC3\x9F" "e \xED\x95\x9C\n");

  HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
  EXPECT_FALSE(CloseHandle(stdOut));
  EXPECT_EQ(winplat::FdFromHandle(stdOut), STDOUT_FILENO);
  EXPECT_TRUE(winplat::ConsoleWrite(L""));
}

}  // namespace
