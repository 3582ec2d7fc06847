/*
 * Child processes for the Win32 process calls are started and tracked here. Spawn runs a program
 * with posix_spawn and resets its signals. It then hands a shared ProcessCore to a detached
 * thread, which waits for the child and, under SyncLock, stores the exit code and wakes waiters.
 * Every handle to that process shares the core. The file also converts between Windows command
 * lines and argument vectors, finds programs by case-blind name, and builds a mark of this process
 * that ProcessMarkGone uses to tell whether a name's maker has ended.
 */
#include "winplat/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sync_wait.h"
#include "winplat/error.h"
#include "winplat/sync.h"
#include "winplat/text.h"

extern char** environ;

namespace winplat {
namespace {

// One child's state, shared by all its handles and its reaper thread. finished, terminated,
// terminateCode and exitCode change only under SyncLock.
class ProcessCore : public WaitCore {
 public:
  ~ProcessCore() override {
    if (pidfd >= 0) close(pidfd);
  }
  // A wait on the handle ends once the reaper has seen the child end.
  bool IsSignaled() const override { return finished; }

  pid_t pid = 0;
  int pidfd = -1;  // signals go through it: the pid may be reused once the child is reaped
  bool finished = false;
  bool terminated = false;
  DWORD terminateCode = 0;
  // Stays STILL_ACTIVE until the reaper stores the real code.
  DWORD exitCode = STILL_ACTIVE;
};

class ProcessHandle : public CoreHandle {
 public:
  explicit ProcessHandle(std::shared_ptr<ProcessCore> core) : CoreHandle(std::move(core)) {}
  ProcessCore* Process() { return static_cast<ProcessCore*>(Core()); }
};

// Null when the handle's object is not a ProcessHandle.
ProcessHandle* ProcessFromHandle(HANDLE h) { return dynamic_cast<ProcessHandle*>(FromHandle(h)); }

// GetCurrentProcess hands out (HANDLE)-1, so the process calls test for it before looking up a
// real handle.
bool IsCurrentProcessPseudoHandle(HANDLE h) { return h == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Each child has a thread that waits for its end and signals the process handle.
void Reap(std::shared_ptr<ProcessCore> core) {
  int status = 0;
  pid_t result;
  do {
    // Retried on EINTR. Any other failure, such as the child having been reaped elsewhere, leaves
    // result different from the pid.
    result = waitpid(core->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(SyncLock());
  if (result != core->pid) {
    core->exitCode = static_cast<DWORD>(-1);  // reaped by someone else: the code is lost
  } else if (WIFEXITED(status)) {
    core->exitCode = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // A kill from TerminateProcess reports the code it was given. Any other signal gives 128 plus
    // its number, so SIGTERM (15) gives 143.
    core->exitCode = core->terminated ? core->terminateCode : 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  core->finished = true;
  // finished is set before waiters are woken, so a woken waiter sees IsSignaled true.
  core->NotifyWaiters();
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Starts the program; null with the last error set on failure.
std::shared_ptr<ProcessCore> Spawn(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                   const std::wstring& workingFolder, const std::vector<std::string>* environment) {
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = WideToUtf8(program);
  std::vector<std::string> args;
  args.reserve(arguments.size());
  for (const std::wstring& argument : arguments) args.push_back(WideToUtf8(argument));
  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  // argv points into args, so args must stay alive until posix_spawn returns.
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    // envp points into the caller's strings, so they must outlive the spawn call.
    for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string folder;
  if (!workingFolder.empty()) {
    folder = WideToUtf8(workingFolder);
    if (!IsFolder(folder)) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_DIRECTORY);
      return nullptr;
    }
    // The change of folder happens in the child only. The folder is checked beforehand so that a
    // missing one is reported as ERROR_DIRECTORY.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  // The child starts with default signal handling and nothing blocked, whatever this process set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their handling changed, so they are left out of the set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  char** env = environment ? envp.data() : environ;
  // A path with a slash is run as given, while a bare name is searched along PATH by posix_spawnp.
  int err = path.find('/') != std::string::npos
                ? posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), env)
                : posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    SetLastError(Win32FromErrno(err));
    return nullptr;
  }

  auto core = std::make_shared<ProcessCore>();
  core->pid = pid;
  // If pidfd_open fails the value is -1, and TerminateProcess then signals by pid.
  core->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  try {
    std::thread(Reap, core).detach();
  } catch (const std::system_error&) {
    // Without a reaper nobody could ever signal the handle: do not leave the child behind.
    kill(pid, SIGKILL);
    // Waiting here reaps the killed child so that it does not linger as a zombie.
    waitpid(pid, nullptr, 0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return core;
}

// Returns the executable's folder without a trailing slash, or empty when the link cannot be read.
std::wstring InstallationFolder() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return Utf8ToWide(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

std::wstring Lower(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

// Windows environment block: NUL-ended "name=value" strings, ended by an empty one.
template <typename Char>
std::vector<std::string> ReadEnvironmentBlock(const Char* block) {
  std::vector<std::string> entries;
  // Each entry runs up to its NUL, and the pointer then moves past it. The empty string that ends
  // the block stops the loop. Narrow entries are copied as they are, and wide ones are converted
  // to UTF-8.
  while (*block) {
    std::basic_string<Char> entry(block);
    block += entry.size() + 1;
    if constexpr (sizeof(Char) == 1) entries.push_back(entry);
    else entries.push_back(WideToUtf8(entry));
  }
  return entries;
}

}  // namespace

HANDLE StartProcess(const std::vector<std::wstring>& argv, const std::wstring& workingFolder) {
  if (argv.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // argv[0] is both the program that is run and the child's first argument. No .exe stripping or
  // folder lookup happens on this path.
  std::shared_ptr<ProcessCore> core = Spawn(argv[0], argv, workingFolder, nullptr);
  if (!core) return nullptr;
  return ToHandle(new ProcessHandle(std::move(core)));
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  size_t i = 0;
  const size_t n = line.size();
  auto isBlank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (i < n && isBlank(line[i])) ++i;
  // A line that is empty or all blanks gives no arguments.
  if (i == n) return arguments;
  // The program name knows no escapes: it ends at the closing quote or the first blank.
  std::wstring program;
  // For example, "my tool" -v gives the program name my tool. An unclosed quote takes the rest of
  // the line.
  if (line[i] == L'"') {
    size_t end = line.find(L'"', i + 1);
    if (end == std::wstring_view::npos) end = n;
    program.assign(line.substr(i + 1, end - i - 1));
    i = end < n ? end + 1 : n;
  } else {
    while (i < n && !isBlank(line[i])) program += line[i++];
  }
  arguments.push_back(std::move(program));
  // Quoting may begin or end anywhere within an argument, so a"b c"d gives the single argument ab
  // cd.
  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::wstring argument;
    bool quoted = false;
    while (i < n) {
      wchar_t c = line[i];
      if (isBlank(c) && !quoted) break;
      if (c == L'\\') {
        size_t count = 0;
        while (i < n && line[i] == L'\\') {
          ++count;
          ++i;
        }
        // Four backslashes and a quote add two backslashes and toggle quoting. Three backslashes
        // and a quote add one backslash and a literal quote.
        if (i < n && line[i] == L'"') {
          // 2k backslashes and a quote: k backslashes, the quote delimits; 2k+1: a literal quote.
          argument.append(count / 2, L'\\');
          if (count % 2) {
            argument += L'"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are kept as they are.
          argument.append(count, L'\\');
        }
      } else if (c == L'"') {
        // Outside quotes, a pair of quotes opens and closes quoting and adds nothing.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          argument += L'"';  // "" inside quotes is one quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += c;
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::wstring QuoteCommandLineArgument(std::wstring_view argument) {
  // An empty argument is still quoted, so it comes back as an empty argument.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash and then a quote become three backslashes and a quote, which
      // SplitCommandLine reads back as one backslash and a quote.
      quoted.append(2 * backslashes + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes are doubled so that the closing quote is not escaped. An argument ending
  // in one backslash ends in two before the quote.
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring ResolveProgramPath(std::wstring_view name) {
  std::wstring program(name);
  // .exe is dropped whatever its case, and then a name with a slash is returned unchanged.
  if (program.size() > 4 && Lower(program.substr(program.size() - 4)) == L".exe") program.resize(program.size() - 4);
  if (program.find(L'/') != std::wstring::npos) return program;
  const std::wstring folder = InstallationFolder();
  std::wstring path = folder + L"/" + program;
  // Only the installation folder is searched. With no match, the exact-case path is still
  // returned, so the spawn fails on the missing file.
  if (access(WideToUtf8(path).c_str(), F_OK) == 0) return path;
  // Windows names are case-blind: find the file whose name differs only in case.
  if (DIR* dir = opendir(WideToUtf8(folder).c_str())) {
    const std::wstring wanted = Lower(program);
    // The first entry whose lower-cased name matches wins.
    while (dirent* entry = readdir(dir)) {
      std::wstring candidate = Utf8ToWide(entry->d_name);
      if (Lower(candidate) == wanted) {
        path = folder + L"/" + candidate;
        break;
      }
    }
    closedir(dir);
  }
  return path;
}

}  // namespace winplat

using namespace winplat;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
  if (!processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::wstring> arguments;
  // The command line is split even when applicationName is given, and its parts then serve only as
  // the child's arguments.
  if (commandLine) arguments = SplitCommandLine(commandLine);
  std::wstring program;
  if (applicationName && *applicationName) program = applicationName;
  else if (!arguments.empty()) program = arguments[0];
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With no command line, the program name becomes the only argument.
  if (arguments.empty()) arguments.push_back(program);
  std::vector<std::string> block;
  if (environment) {
    // The CREATE_UNICODE_ENVIRONMENT flag decides whether the block is read as wide or narrow
    // characters.
    block = (creationFlags & CREATE_UNICODE_ENVIRONMENT)
                ? ReadEnvironmentBlock(static_cast<const wchar_t*>(environment))
                : ReadEnvironmentBlock(static_cast<const char*>(environment));
  }
  std::shared_ptr<ProcessCore> core = Spawn(ResolveProgramPath(program), arguments,
                                            currentDirectory ? std::wstring(currentDirectory) : std::wstring(),
                                            environment ? &block : nullptr);
  if (!core) return FALSE;
  processInformation->hProcess = ToHandle(new ProcessHandle(core));
  // Both handles share one core, so a wait on either ends when the child does. The thread id
  // reported is the pid.
  processInformation->hThread = ToHandle(new ProcessHandle(core));
  processInformation->dwProcessId = static_cast<DWORD>(core->pid);
  processInformation->dwThreadId = static_cast<DWORD>(core->pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The current process always counts as still running.
  if (IsCurrentProcessPseudoHandle(process)) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  ProcessHandle* handle = ProcessFromHandle(process);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The lock pairs this read with the reaper's write of the code.
  std::lock_guard<std::mutex> lock(SyncLock());
  *exitCode = handle->Process()->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  // For the current process, _exit ends it at once without running atexit handlers or static
  // destructors.
  if (IsCurrentProcessPseudoHandle(process)) _exit(static_cast<int>(exitCode));
  ProcessHandle* handle = ProcessFromHandle(process);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(SyncLock());
  ProcessCore* core = handle->Process();
  // This is checked under the lock the reaper also takes, so a child that has already been reaped
  // is never signalled through its pid.
  if (core->finished) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return FALSE;
  }
  // Recorded before the signal, so the reaper, which needs the same lock, reports this code
  // instead of 137.
  core->terminated = true;
  core->terminateCode = exitCode;
  int result = core->pidfd >= 0 ? static_cast<int>(syscall(SYS_pidfd_send_signal, core->pidfd, SIGKILL, nullptr, 0))
                                : kill(core->pid, SIGKILL);
  // ESRCH means the child has ended but is not yet reaped, which counts as success.
  if (result != 0 && errno != ESRCH) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  if (IsCurrentProcessPseudoHandle(process)) return GetCurrentProcessId();
  ProcessHandle* handle = ProcessFromHandle(process);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(handle->Process()->pid);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

namespace winplat {

// Reads the start time field of /proc/<pid>/stat, in clock ticks since boot. Returns 0 when the
// file cannot be read or parsed.
unsigned long long ProcessStartTime(DWORD pid) {
  char path[40];
  snprintf(path, sizeof(path), "/proc/%u/stat", static_cast<unsigned>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[1024];
  const ssize_t got = read(fd, line, sizeof(line) - 1);
  close(fd);
  if (got <= 0) return 0;
  line[got] = '\0';
  // The name in parentheses may hold spaces and parentheses: the fields count from its end,
  // the state being the third and the start time the twenty-second.
  const char* at = strrchr(line, ')');
  if (!at) return 0;
  // at now points just past the name, at the blank before field 3.
  at++;
  for (int field = 3; field <= 22; field++) {
    while (*at == ' ') at++;
    if (!*at) return 0;
    if (field == 22) return strtoull(at, nullptr, 10);
    while (*at && *at != ' ') at++;
  }
  return 0;
}

namespace {

// The inode of this process's namespace of that kind ("pid", "time"), from its link
// "kind:[inode]"; 0 when it cannot be read. A system without time namespaces answers 0 for
// every process, alike.
unsigned long long OwnNamespace(const char* kind) {
  char path[32], link[64];
  snprintf(path, sizeof(path), "/proc/self/ns/%s", kind);
  const ssize_t got = readlink(path, link, sizeof(link) - 1);
  if (got <= 0) return 0;
  link[got] = '\0';
  const char* open = strchr(link, '[');
  // For example, "pid:[123]" gives 123.
  return open ? strtoull(open + 1, nullptr, 10) : 0;
}

// The boot's id without its dashes (32 hex digits), or "0".
std::string BootId() {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "0";
  char text[64];
  const ssize_t got = read(fd, text, sizeof(text));
  close(fd);
  std::string id;
  for (ssize_t i = 0; i < got; i++)
    if (isxdigit(static_cast<unsigned char>(text[i]))) id += static_cast<char>(tolower(text[i]));
  // Anything but exactly 32 hex digits, such as a short read, yields "0".
  return id.size() == 32 ? id : "0";
}

struct CProcessMark {
  // The numeric parts in the order the mark text gives them, followed by the boot id.
  unsigned long long pid = 0, started = 0, pidSpace = 0, timeSpace = 0;
  std::string boot;
};

// Reads the five parts of a mark; false when it is not one.
bool ReadMark(std::string_view text, CProcessMark* mark) {
  unsigned long long* const numbers[] = {&mark->pid, &mark->started, &mark->pidSpace, &mark->timeSpace};
  for (unsigned long long* number : numbers) {
    const size_t dash = text.find('-');
    // Each of the four numbers must be 1 to 20 decimal digits followed by a dash.
    if (dash == 0 || dash == std::string_view::npos || dash > 20) return false;
    *number = 0;
    for (char c : text.substr(0, dash)) {
      if (c < '0' || c > '9') return false;
      *number = *number * 10 + static_cast<unsigned>(c - '0');
    }
    text.remove_prefix(dash + 1);
  }
  // The rest is the boot id, which must be non-empty lower-case hex, as BootId produces it or "0".
  if (text.empty()) return false;
  for (char c : text)
    if (!isxdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c))) return false;
  mark->boot.assign(text);
  return true;
}

// This process's mark in parts. The namespaces are known only when /proc is this PID
// namespace's own: another's would name other processes by the ids that kill() takes.
const CProcessMark& OwnMark() {
  static const CProcessMark own = [] {
    CProcessMark mark;
    const DWORD self = GetCurrentProcessId();
    mark.pid = self;
    mark.started = ProcessStartTime(self);
    char link[32];
    const ssize_t got = readlink("/proc/self", link, sizeof(link) - 1);
    // If /proc/self resolves to this pid, /proc belongs to this PID namespace. Otherwise both
    // namespace parts stay 0.
    if (got > 0 && strtoull(std::string(link, static_cast<size_t>(got)).c_str(), nullptr, 10) == self) {
      mark.pidSpace = OwnNamespace("pid");
      mark.timeSpace = OwnNamespace("time");
    }
    mark.boot = BootId();
    return mark;
  }();
  return own;
}

}  // namespace

const std::string& OwnProcessMark() {
  // The text takes the form pid-started-pidSpace-timeSpace-boot and is built once per process.
  static const std::string text = [] {
    const CProcessMark& own = OwnMark();
    return std::to_string(own.pid) + "-" + std::to_string(own.started) + "-" + std::to_string(own.pidSpace) + "-" +
           std::to_string(own.timeSpace) + "-" + own.boot;
  }();
  return text;
}

bool ProcessMarkGone(std::string_view text) {
  CProcessMark mark;
  if (!ReadMark(text, &mark)) return false;
  // A mark is never reported gone when its namespaces or boot differ from this process's, or when
  // this process's own PID namespace or boot id is unknown.
  const CProcessMark& own = OwnMark();
  // Its id and start time mean what they say here only in this boot and these namespaces (a
  // start time is read through the reader's time namespace).
  if (own.pidSpace == 0 || own.boot == "0" || mark.pidSpace != own.pidSpace || mark.timeSpace != own.timeSpace ||
      mark.boot != own.boot)
    return false;
  // Rules out ids that kill would treat as a process group: 0, or a value past INT_MAX that would
  // turn negative.
  if (mark.pid == 0 || mark.pid > static_cast<unsigned long long>(INT_MAX) || mark.started == 0) return false;
  // Signal 0 only tests whether the process exists, and ESRCH means that no process has this id.
  if (kill(static_cast<pid_t>(mark.pid), 0) != 0 && errno == ESRCH) return true;
  // A process has the id (or may: no right to signal it): the maker only if it started then.
  const unsigned long long now = ProcessStartTime(static_cast<DWORD>(mark.pid));
  // A different start time means the id has been reused. A start time of 0, meaning unreadable, is
  // taken as the maker still being there.
  return now != 0 && now != mark.started;
}

// Names take the form prefix, mark, dash, decimal suffix. With prefix "x-", the name
// "x-12-345-6-7-abc-3" checks the mark "12-345-6-7-abc".
bool MarkedNameMakerGone(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return false;
  return ProcessMarkGone(name.substr(0, dash));
}

void SweepMarkedFolders(const std::string& folder, std::string_view prefix) {
  // An empty folder means the working folder.
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return;
  std::vector<std::string> gone;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    // DT_UNKNOWN entries are kept here because some file systems leave d_type unset. lstat below
    // checks what they are.
    if (name.compare(0, prefix.size(), prefix) == 0 && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) &&
        MarkedNameMakerGone(name, prefix))
      gone.emplace_back(name);
  }
  // Names are collected first and removed only after the listing is closed, so deleting never
  // disturbs readdir.
  closedir(listing);
  for (const std::string& name : gone) {
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st;
    // lstat skips a symlink with a marked name. FTW_PHYS keeps the walk from following links, and
    // FTW_MOUNT keeps it on one file system.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Deepest first, each entry as itself.
    nftw(
        path.c_str(),
        [](const char* at, const struct stat*, int kind, struct FTW*) {
          // FTW_DEPTH reports each folder as FTW_DP after its contents, so rmdir meets it empty.
          // Every other entry is unlinked, and failed removals are ignored.
          if (kind == FTW_DP) rmdir(at);
          else unlink(at);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
}

}  // namespace winplat
