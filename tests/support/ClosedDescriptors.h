// Starting a program as a shell does with `<&-`, `>&-` or `2>&-`: one of descriptors 0, 1 and 2
// closed, the others on pipes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ClosedRun {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // what it wrote to whichever of 1 and 2 was open
  bool killed = false; // still running at the bound, and killed: it waited for something that never comes
};

// Runs argv[0] in cwd with descriptor `closed` closed; the input (when 0 is open) is a pipe that
// holds `input` and then ends, 1 and 2 share one pipe. `environment` entries ("NAME=value")
// are added (a bare "NAME" removes that variable). A run still going after `bound` is killed: the bound is generous, it only keeps a
// program that waits for ever from holding the test up.
inline ClosedRun RunWithDescriptorClosed(const std::vector<std::string>& argv, const std::string& cwd, int closed,
                                         const std::string& input = "",
                                         const std::vector<std::string>& environment = {},
                                         std::chrono::seconds bound = std::chrono::seconds(120)) {
  ClosedRun run;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return run;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return run;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(closed);
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return run;
  }
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  if (closed != 0 && !input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  sigaction(SIGPIPE, &previous, nullptr);
  close(in[1]);
  const auto end = std::chrono::steady_clock::now() + bound;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      run.killed = true;
      break;
    }
    struct pollfd ready = {out[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace testsupport
