#include "winplat/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_internal.h"
#include "winplat/error.h"
#include "winplat/file.h"
#include "winplat/secret.h"
#include "winplat/text.h"

namespace {

std::mutex g_lock;
std::vector<PHANDLER_ROUTINE> g_handlers;  // guarded by g_lock
bool g_ignoreCtrlC = false;                // guarded by g_lock
int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

// Terminal settings to put back if the process ends during a password prompt.
std::mutex g_terminalLock;
bool g_terminalSaved = false;
struct termios g_savedTerminal;

void RestoreTerminal() {
  std::lock_guard<std::mutex> guard(g_terminalLock);
  if (g_terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

// A termination request (SIGHUP, SIGTERM) that has arrived, noted in the handler itself: the
// watcher thread may not have taken it yet when the program would end.
std::atomic<int> g_endRequested{0};

// The only work done inside the signal handler: note an end, hand the signal to the watcher thread.
void OnSignal(int sig) {
  if (sig != SIGINT) g_endRequested.store(1, std::memory_order_relaxed);
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void EndBySignal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
  // The calling thread may hold the signal blocked (the program's end stops the watcher taking more).
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + sig);  // not reached when the signal ends the process
}

void Dispatch(int sig) {
  const DWORD event = sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (event == CTRL_C_EVENT && g_ignoreCtrlC) return;
    handlers = g_handlers;
  }
  bool handled = false;
  for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(event);
  if (!handled || event == CTRL_CLOSE_EVENT) EndBySignal(sig);
}

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

// Set by the watcher once it takes no more signals (a zero byte asks for it); the asker waits
// on the condition, not in steps of a sleep: a short run would wait longer than it worked.
std::atomic<int> g_watcherQuiet{0};
std::mutex g_quietLock;
std::condition_variable g_quietChanged;

void Watch() {
  // A program that blocks the signals in its own threads leaves them to this one alone.
  const sigset_t watched = WatchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
  for (;;) {
    unsigned char byte;
    ssize_t n = read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (byte == 0) {
      // This thread takes a signal only on its way back from a call, before its next line runs:
      // every signal it took before this byte has been noted by now.
      pthread_sigmask(SIG_BLOCK, &watched, nullptr);
      {
        std::lock_guard<std::mutex> quiet(g_quietLock);
        g_watcherQuiet.store(1);
      }
      g_quietChanged.notify_all();
      continue;
    }
    Dispatch(byte);
  }
}

bool g_started = false;  // guarded by g_lock

// A forked child has no watcher thread; it starts over as a process without handlers,
// instead of writing into its parent's pipe.
void PrepareFork() { g_lock.lock(); }
void ParentAfterFork() { g_lock.unlock(); }
void ChildAfterFork() {
  if (g_started) {
    for (int sig : kSignals) signal(sig, SIG_DFL);
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_started = false;
  }
  g_handlers.clear();
  g_ignoreCtrlC = false;
  g_lock.unlock();
}

// Called with g_lock held.
bool StartWatching() {
  if (g_started) return true;
  static bool forkHooked = false;
  if (!forkHooked) {
    if (pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork) != 0) return false;
    forkHooked = true;
  }
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  try {
    std::thread(Watch).detach();
  } catch (const std::system_error&) {
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  g_started = true;
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!StartWatching()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (!handler) {
    g_ignoreCtrlC = add;
    return TRUE;
  }
  if (add) {
    g_handlers.push_back(handler);
    return TRUE;
  }
  auto it = std::find(g_handlers.rbegin(), g_handlers.rend(), handler);
  if (it == g_handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_handlers.erase(std::next(it).base());
  return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE: return reinterpret_cast<HANDLE>(winplat::kStdInputPseudo);
    case STD_OUTPUT_HANDLE: return reinterpret_cast<HANDLE>(winplat::kStdOutputPseudo);
    case STD_ERROR_HANDLE: return reinterpret_cast<HANDLE>(winplat::kStdErrorPseudo);
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
}

BOOL WriteConsoleW(HANDLE output, const void* buffer, DWORD chars, LPDWORD written,
                   LPVOID reserved) {
  if (written) *written = 0;
  if (!buffer && chars) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string bytes =
      winplat::WideToUtf8(std::wstring_view(static_cast<const wchar_t*>(buffer), chars));
  DWORD done;
  if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr))
    return FALSE;
  if (written) *written = chars;
  return TRUE;
}

namespace winplat {

bool EndRequested() { return g_endRequested.load(std::memory_order_relaxed) != 0; }

void BlockSignalsForWatcher() {
  const sigset_t watched = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
}

bool SettleEndRequest() {
  if (EndRequested()) return true;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_started) return false;
    unsigned char zero = 0;
    if (write(g_pipe[1], &zero, 1) != 1) return EndRequested();
  }
  // Bounded: a watcher that never answers leaves the verdict to what was noted.
  {
    std::unique_lock<std::mutex> quiet(g_quietLock);
    g_quietChanged.wait_for(quiet, std::chrono::seconds(30), [] { return g_watcherQuiet.load() != 0; });
  }
  if (EndRequested()) return true;
  // No thread takes the signals now: one that came meanwhile waits, and ends the process here.
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : {SIGHUP, SIGTERM})
    if (sigismember(&pending, sig)) EndBySignal(sig);
  // Nothing is left to clean up: one that comes from now on, until the process is gone, ends it
  // at once by its own action, as it ends a program without handlers.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGHUP, SIGTERM}) {
    signal(sig, SIG_DFL);
    sigaddset(&ending, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  return false;
}

bool ConsoleWrite(std::wstring_view text, bool toError) {
  std::string bytes = WideToUtf8(text);
  DWORD done;
  return WriteFile(GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), bytes.data(),
                   static_cast<DWORD>(bytes.size()), &done, nullptr);
}

bool ReadPasswordLine(wchar_t* buffer, size_t capacity, int cancelFd) {
  if (!buffer || capacity == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  buffer[0] = 0;
  const bool terminal = isatty(STDIN_FILENO);
  struct termios quiet;
  if (terminal) {
    std::lock_guard<std::mutex> guard(g_terminalLock);
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
      quiet = g_savedTerminal;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      g_terminalSaved = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  // Up to four bytes per kept character; the rest of a longer line is read and dropped.
  std::vector<char> bytes((capacity - 1) * 4);
  size_t used = 0;
  bool any = false;
  bool cancelled = false;
  for (;;) {
    if (cancelFd >= 0) {
      struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {cancelFd, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && fds[1].revents != 0) {
        cancelled = true;
        break;
      }
    }
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (used < bytes.size()) bytes[used++] = c;
  }
  if (terminal) {
    std::lock_guard<std::mutex> guard(g_terminalLock);
    if (g_terminalSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_terminalSaved = false;
  }
  if (cancelled) {
    WipeMemory(bytes.data(), bytes.size());
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  if (used > 0 && bytes[used - 1] == '\r') --used;
  std::wstring wide = Utf8ToWide(std::string_view(bytes.data(), used));
  size_t kept = std::min(wide.size(), capacity - 1);
  std::copy(wide.begin(), wide.begin() + static_cast<long>(kept), buffer);
  buffer[kept] = 0;
  WipeMemory(bytes.data(), bytes.size());
  WipeMemory(wide.data(), wide.size() * sizeof(wchar_t));
  if (!any) SetLastError(ERROR_HANDLE_EOF);
  return any;
}

}  // namespace winplat
