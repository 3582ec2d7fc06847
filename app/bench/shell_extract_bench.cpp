// The file manager's "Extract to" of an archive, timed as a user sees it: the hand-over block
// written as the context-menu library writes it, Tazlo started in shell mode, and the time until
// a window of that Tazlo is on the screen (what the user has to cancel with), until the program
// ended, the processor time it took, and how many bytes stood in $TMPDIR at most meanwhile. Run
// under a display (xvfb-run) with xdotool installed, by hand, from an optimised build; never a test.
//   shell_extract_bench <runs> <archive> <target-folder> [installation-folder]
//   shell_extract_bench <runs> <archive> '*<folder>' [installation-folder]   ("Extract here, into
//   a folder when needed")
// The folder is removed before each run and after the last. Another installation folder
// (an earlier build's bin/) times that build's Tazlo.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ShellHandOver.h"
#include "winplat.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

bool WindowShown(pid_t pid) {
  const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

double CpuSeconds(const struct rusage& used) {
  return used.ru_utime.tv_sec + used.ru_stime.tv_sec + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

uint64_t BytesUnder(const std::string& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 4 && argc != 5) || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: %s <runs> <archive> <target-folder>|*<folder> [installation-folder]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  const std::wstring archive = winplat::Utf8ToWide(argv[2]);
  // A target written "*folder" is the file manager's "Extract here (into a folder when needed)"
  // into folder: the archive's one top folder there, or a folder named after the archive.
  const bool named = argv[3][0] == '*';
  const std::string target = argv[3] + (named ? 1 : 0);
  const std::string program = std::string(argc == 5 ? argv[4] : TAZLO_BIN_DIR) + "/Tazlo";
  const char* tmp = getenv("TMPDIR");
  const std::string tmpdir = tmp && *tmp ? tmp : "/tmp";
  std::vector<double> shown, total;
  uint64_t tmpPeak = 0;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(target);
    CShellHandOver block;
    block.SetKind(named ? 13 : 12);
    block.Append(archive.c_str(), winplat::Utf8ToWide(target).c_str());
    HandOverPair* pair = block.Create();
    if (!pair) {
      fprintf(stderr, "another hand-over is in progress\n");
      return 1;
    }
    const uint64_t tmpBefore = BytesUnder(tmpdir);
    struct rusage usedBefore;
    getrusage(RUSAGE_CHILDREN, &usedBefore);
    const Clock::time_point start = Clock::now();
    HANDLE process = winplat::StartProcess({winplat::Utf8ToWide(program), L"/shell"});
    if (!process) {
      fprintf(stderr, "cannot start Tazlo\n");
      return 1;
    }
    const pid_t pid = static_cast<pid_t>(GetProcessId(process));
    double shownAt = -1;
    for (;;) {
      if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
      if (shownAt < 0 && WindowShown(pid)) shownAt = Seconds(Clock::now() - start);
      tmpPeak = std::max(tmpPeak, BytesUnder(tmpdir) - std::min(BytesUnder(tmpdir), tmpBefore));
      usleep(20 * 1000);
    }
    const double ended = Seconds(Clock::now() - start);
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    struct rusage used;
    getrusage(RUSAGE_CHILDREN, &used);
    const double cpu = CpuSeconds(used) - CpuSeconds(usedBefore);
    CShellHandOver::Close(pair);
    CloseHandle(process);
    printf("run %d: window at %.2f s, ended at %.2f s, CPU %.2f s, exit %u, %.1f MB in the target\n", run + 1, shownAt,
           ended, cpu, static_cast<unsigned>(status), BytesUnder(target) / 1048576.0);
    fflush(stdout);
    shown.push_back(shownAt);
    total.push_back(ended);
  }
  fs::remove_all(target);
  printf("median: window at %.2f s, ended at %.2f s; most in $TMPDIR meanwhile %.1f MB\n", Median(shown),
         Median(total), tmpPeak / 1048576.0);
  return 0;
}
