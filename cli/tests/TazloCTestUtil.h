// Starting TazloC as a user does, for the console tests: the program from the installation
// folder with the real engine, its input from a pipe, its output captured.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace tazloc_test {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

inline const std::string kTazloC = TAZLO_BIN_DIR "/TazloC";
// The program RunTazloC starts; a test may point it at another installation.
inline std::string g_program = kTazloC;

struct RunResult {
  int exitCode = -1;
  std::string out;
};

inline const std::string& LeakSuppressions() {
  static const std::string path = [] {
    // One file per test program: test programs may run side by side.
    std::string file = std::string(TAZLO_TEST_DIR "/") + program_invocation_short_name + ".lsan";
    // Put in place whole: the shards of one program run side by side, and a TazloC of another
    // shard may be reading it.
    const std::string fresh = file + "." + std::to_string(getpid());
    std::ofstream(fresh) << "leak:newlocale\n";
    std::rename(fresh.c_str(), file.c_str());
    return file;
  }();
  return path;
}

// In the forked child: becomes TazloC in cwd with args.
[[noreturn]] inline void ExecTazloC(const std::vector<std::string>& args, const std::string& cwd) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  // The program finds its engine through the installation folder's own hive.
  unsetenv("TAZLO_REGISTRY_DIR");
  // The platform layer inside Tazlo.so keeps one C.UTF-8 locale for the life of the
  // library; once the library is unloaded the leak checker counts it as lost.
  setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + LeakSuppressions()).c_str(), 1);
  std::vector<char*> argv = {const_cast<char*>(g_program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(g_program.c_str(), argv.data());
  _exit(127);
}

// Well inside ctest's limit: a run that waits for ever is killed and fails its test.
inline constexpr std::chrono::seconds kRunDeadline{240};

// The processor time a process has used so far, in clock ticks; 0 once it is gone.
inline unsigned long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may hold anything: the fields count from its end (state first).
  const size_t nameEnd = line.rfind(") ");
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(line.substr(nameEnd + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// Starts TazloC in cwd with its input from a pipe. When interruptAfter is given, SIGINT goes
// to the program as soon as that text has appeared in its output. A run that neither writes
// nor works for as long as the deadline is killed (status 128 + SIGKILL) and says so in its
// output; a run that works on, however slowly a busy machine lets it, is waited for.
inline RunResult RunTazloC(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input = "", const std::string& interruptAfter = "",
                           std::chrono::seconds deadline = kRunDeadline) {
  LeakSuppressions();
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    ExecTazloC(args, cwd);
  }
  close(toChild[0]);
  close(fromChild[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(toChild[1], input.data(), input.size()) < 0) {
  }
  close(toChild[1]);
  RunResult result;
  bool interrupted = false;
  char buffer[4096];
  auto end = std::chrono::steady_clock::now() + deadline;
  unsigned long long worked = CpuTicks(pid);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd ready = {fromChild[0], POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 5000))) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      if (const unsigned long long now = CpuTicks(pid); now != worked) {
        worked = now;
        end = std::chrono::steady_clock::now() + deadline;
        continue;
      }
      if (std::chrono::steady_clock::now() < end) continue;
      kill(pid, SIGKILL);
      result.out += "\n[killed: no output and no work for " + std::to_string(deadline.count()) + " s]\n";
      break;
    }
    end = std::chrono::steady_clock::now() + deadline;
    const ssize_t n = read(fromChild[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
    if (!interrupted && !interruptAfter.empty() && result.out.find(interruptAfter) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  close(fromChild[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Starts TazloC with its output on a pipe; once `after` has appeared, sends sig (0: closes the
// reading end of the output instead, as a pager that quits does). Gives the status and output;
// endedFirst (if given) says the run had printed its result before it could be stopped.
// Starts TazloC with no input, its output and errors going into the pipe fromChild, whose write
// end is closed here once the child holds it; inChild runs in the child just before it starts.
inline pid_t StartTazloC(const std::vector<std::string>& args, const std::string& cwd, int fromChild[2],
                         const std::function<void()>& inChild = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    close(fromChild[0]);
    close(fromChild[1]);
    if (inChild) inChild();
    ExecTazloC(args, cwd);
  }
  close(fromChild[1]);
  return pid;
}

inline RunResult RunAndSignal(const std::vector<std::string>& args, const std::string& cwd, const std::string& after, int sig,
                       bool* endedFirst = nullptr) {
  LeakSuppressions();
  int fromChild[2];
  if (pipe(fromChild) != 0) return {};
  // The smallest pipe: a run whose output goes on past `after` by more than twice this waits on
  // the pipe until it is read, so it cannot end before it is stopped.
  fcntl(fromChild[0], F_SETPIPE_SZ, 4096);
  // The default disposition of SIGPIPE, whatever the test program has.
  pid_t pid = StartTazloC(args, cwd, fromChild, [] { signal(SIGPIPE, SIG_DFL); });
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fromChild[0], buffer, sizeof(buffer))) > 0) {
    result.out.append(buffer, static_cast<size_t>(n));
    if (result.out.find(after) != std::string::npos) {
      // Held still while the rest of its output so far is read: a fast run may be done already.
      int stopped = 0;
      kill(pid, SIGSTOP);
      waitpid(pid, &stopped, WUNTRACED);
      fcntl(fromChild[0], F_SETFL, O_NONBLOCK);
      while ((n = read(fromChild[0], buffer, sizeof(buffer))) > 0) result.out.append(buffer, static_cast<size_t>(n));
      fcntl(fromChild[0], F_SETFL, 0);
      if (endedFirst) *endedFirst = !WIFSTOPPED(stopped) || result.out.find("Completed.") != std::string::npos;
      if (!WIFSTOPPED(stopped)) {
        close(fromChild[0]);
        result.exitCode = WIFEXITED(stopped) ? WEXITSTATUS(stopped) : 128 + WTERMSIG(stopped);
        return result;
      }
      if (sig != 0)
        kill(pid, sig);
      else
        close(fromChild[0]);
      kill(pid, SIGCONT);
      break;
    }
  }
  if (sig != 0) {
    while ((n = read(fromChild[0], buffer, sizeof(buffer))) > 0) result.out.append(buffer, static_cast<size_t>(n));
    close(fromChild[0]);
  } else if (result.out.find(after) == std::string::npos) {
    close(fromChild[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

inline std::string Words(size_t lines, unsigned seed) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "archive",
                                       "tazlo", "console", "river", "stone", "light"};
  std::mt19937 generator(seed);
  std::string text;
  text.reserve(lines * 60);
  for (size_t i = 0; i < lines; ++i) {
    for (int w = 0; w < 8; ++w) {
      text += kWords[generator() % 10];
      text += w == 7 ? '\n' : ' ';
    }
  }
  return text;
}

// The build makes both beside every console test: a test that finds them missing fails.
inline bool HasEngine() {
  return fs::exists(TAZLO_BIN_DIR "/Tazlo.so") && fs::exists(TAZLO_BIN_DIR "/machine.hive");
}

// Points TMPDIR at a folder for the runs of one test, and back after.
class TemporaryFolderSetting {
 public:
  explicit TemporaryFolderSetting(const std::string& folder) {
    if (const char* was = getenv("TMPDIR")) old_ = was, had_ = true;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderSetting() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace tazloc_test
