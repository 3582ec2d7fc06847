// TazloC used by a careless user, a hostile archive and a crash: exit statuses, options, nameless
// items, two writers at once, signals, questions on a terminal, special files and printed names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BulkyTars.h"
#include "SpecialFiles.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::Quote;

// Exit statuses, as the README lists them.
constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;
constexpr int kCanceled = 3;

struct PtyRun {
  int exitCode = -1;
  std::string out;
  bool echoOn = false;
};

// TazloC on a pseudo-terminal: each step waits for its text in the output, then types its input.
// At a password question the program turns the echo off and drops what was typed before that, so
// a step whose text is that question also waits for the echo to go off.
PtyRun RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::pair<std::string, std::string>>& steps) {
  LeakSuppressions();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) ExecTazloC(args, cwd);
  PtyRun run;
  size_t step = 0, searchFrom = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n > 0) run.out.append(buffer, static_cast<size_t>(n));
    }
    while (step < steps.size()) {
      size_t at = run.out.find(steps[step].first, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + steps[step].first.size();
      auto running = [pid] {
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
      };
      struct termios settings;
      while (steps[step].first == "Enter password : " && std::chrono::steady_clock::now() < deadline &&
             tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) && running())
        usleep(1000);
      ssize_t written = write(master, steps[step].second.data(), steps[step].second.size());
      (void)written;
      ++step;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
  }
  // What it wrote just before it ended is still in the terminal: read it to the end (EIO once
  // the program's side is closed and empty).
  for (char buffer[4096]; ended;) {
    struct pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) break;
    run.out.append(buffer, static_cast<size_t>(n));
  }
  struct termios settings;
  run.echoOn = tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.exitCode = -2;  // still running at the deadline
  } else {
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(master);
  return run;
}

bool HasTemporary(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("QZL", 0) == 0) return true;
  return false;
}

class TazloCFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasEngine()) << "no engine in " TAZLO_BIN_DIR;
    root_ = dir_.path();
  }
  int Shell(const std::string& command) { return testsupport::Run("cd " + Quote(root_) + " && (" + command + ")"); }

  testsupport::ScratchDir dir_;
  std::string root_;
};

TEST_F(TazloCFaults, ExitStatusTellsTheOutcome) {
  WriteFileBytes(root_ + "/src/a.txt", Words(2000, 1));
  ASSERT_EQ(RunTazloC({"-a", "-crypt=AES256", "-p=right", "src", "a.zip"}, root_).exitCode, kSuccess);
  ASSERT_EQ(RunTazloC({"-a", "src", "plain.zip"}, root_).exitCode, kSuccess);
  std::string plain = ReadFileBytes(root_ + "/plain.zip");
  WriteFileBytes(root_ + "/damaged.zip", plain.substr(0, plain.size() / 2));
  WriteFileBytes(root_ + "/garbage.zip", RandomBytes(5000, 7));
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-t", "-p=right", "a.zip"}, kSuccess},
      {{"-l", "a.zip"}, kSuccess},
      {{"-t"}, kBadCommandLine},
      {{"-z", "a.zip"}, kBadCommandLine},
      {{"-t", "missing.zip"}, kFailed},
      // The wrong password is asked for again, and the end of input cancels that question.
      {{"-x", "-p=wrong", "a.zip", "out"}, kCanceled},
      {{"-t", "damaged.zip"}, kFailed},
      {{"-l", "garbage.zip"}, kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    RunResult run = RunTazloC(c.args, root_);
    EXPECT_EQ(run.exitCode, c.status) << run.out;
    EXPECT_EQ(run.out.find("Completed.") != std::string::npos, c.status == kSuccess && c.args[0] != "-l") << run.out;
  }
  // The wrong password wrote nothing that stays.
  EXPECT_FALSE(fs::exists(root_ + "/out/src/a.txt"));
  // The create question answered "no" made nothing: a cancel.
  EXPECT_EQ(RunTazloC({"-a", "src", "a.zip"}, root_, "n\n").exitCode, kCanceled);
}

TEST_F(TazloCFaults, UnknownOptionIsRefusedAndWritesNothing) {
  WriteFileBytes(root_ + "/src/a.txt", "secret text\n");
  for (const char* option : {"-pw=secret", "-password=secret", "-sfxx", "-v", "-do=1"}) {
    SCOPED_TRACE(option);
    RunResult run = RunTazloC({"-a", option, "src", "a.zip"}, root_);
    EXPECT_EQ(run.exitCode, kBadCommandLine);
    EXPECT_NE(run.out.find("Invalid parameter"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(root_ + "/a.zip"));
  }
}

TEST_F(TazloCFaults, NamelessItemsAreRefusedOneByOne) {
  // zip through the 7-Zip library, tar and ALZ through the extraction library.
  ASSERT_EQ(Shell("python3 -c " + Quote(R"PY(
import io, struct, tarfile, zipfile, zlib
names = ['.', '..', 'a/..', '/', './.', 'a/./..']
with zipfile.ZipFile('n.zip', 'w') as z:
    for n in names: z.writestr(zipfile.ZipInfo(n), b'data')
    z.writestr('ok.txt', b'ok')
with tarfile.open('n.tar', 'w') as t:
    for n in names + ['ok.txt']:
        i = tarfile.TarInfo(n); i.size = 2; t.addfile(i, io.BytesIO(b'ok'))
data = b'ALZ\x01' + struct.pack('<HH', 0x0A, 0)
for n in names + ['ok.txt']:
    body = b'ok'
    data += b'BLZ\x01' + struct.pack('<HBIBB', len(n), 0x20, 0x5A8C6000, 0x40, 0)
    data += struct.pack('<BBI', 0, 0, zlib.crc32(body)) + struct.pack('<II', 2, 2) + n.encode() + body
open('n.alz', 'wb').write(data + b'CLZ\x01' + b'\0' * 8 + b'CLZ\x02')
)PY")),
            0);
  for (const char* archive : {"n.zip", "n.tar", "n.alz"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(root_ + "/out");
    RunResult run = RunTazloC({"-x", archive, "out"}, root_);
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_NE(run.out.find("Error occured"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_directory(root_ + "/out")) << run.out;
    EXPECT_EQ(ReadFileBytes(root_ + "/out/ok.txt"), "ok") << run.out;
    EXPECT_FALSE(fs::exists(root_ + "/out/n.zip"));
  }
}

TEST_F(TazloCFaults, DeepTreeIsStoredWhole) {
  // 1,500 levels of ten-letter names: far past the path limit.
  ASSERT_EQ(Shell("python3 -c " + Quote(R"PY(
import os
os.mkdir('deep'); os.chdir('deep')
for i in range(1500):
    os.mkdir('dddddddddd'); os.chdir('dddddddddd')
open('bottom.txt', 'w').write('bottom')
)PY")),
            0);
  const std::string archive = "deep.7z";
  RunResult run = RunTazloC({"-a", "deep", archive}, root_);
  EXPECT_EQ(run.exitCode, kSuccess) << run.out.substr(0, 2000);
  EXPECT_EQ(run.out.find("Cannot read: "), std::string::npos);
  EXPECT_EQ(Shell("7z t " + archive + " >/dev/null"), 0);
  // The deepest file, under its whole name, with its size.
  std::string deepest = "deep";
  for (int i = 0; i < 1500; ++i) deepest += "/dddddddddd";
  deepest += "/bottom.txt";
  // (7z t has checked its data; naming it to 7z e takes the tool half a minute.)
  EXPECT_EQ(Shell("7z l -slt " + archive + " | grep -A2 -xF " + Quote("Path = " + deepest) + " | grep -qx 'Size = 6'"),
            0);
  // The standard library's removal stops at the path limit; rm walks relative to open folders.
  Shell("rm -rf deep");
}

// The second writer of one archive is refused while the first one writes, also from another
// network namespace (a sandboxed or containerised run), where a lock kept by name would not be
// seen.
TEST_F(TazloCFaults, SecondWriterOfOneArchiveFailsClearly) {
  WriteFileBytes(root_ + "/src/big.bin", RandomBytes(24 << 20, 3));
  const std::string tazloc = "env -u TAZLO_REGISTRY_DIR LSAN_OPTIONS=suppressions=" + Quote(LeakSuppressions()) + " " +
                             Quote(g_program);
  std::string otherNamespace;
  for (const char* tool : {"unshare -n", "unshare -rn"}) {
    if (Shell(std::string(tool) + " true 2>/dev/null") == 0) {
      otherNamespace = std::string(tool) + " ";
      break;
    }
  }
  std::vector<std::string> seconds{std::string()};
  if (!otherNamespace.empty()) seconds.push_back(otherNamespace);
  for (const std::string& second : seconds) {
    SCOPED_TRACE(second.empty() ? "one namespace" : second);
    fs::remove(root_ + "/a.7z");
    ASSERT_EQ(Shell("rm -f one.txt two.txt one.rc two.rc; (" + tazloc + " -a -f=7z src a.7z > one.txt; echo $? > one.rc) & "
                    "until grep -q Compressing one.txt 2>/dev/null; do sleep 0.05; done; " + second + tazloc +
                    " -a -f=7z src a.7z > two.txt; echo $? > two.rc; wait"),
              0);
    const std::string one = ReadFileBytes(root_ + "/one.rc"), two = ReadFileBytes(root_ + "/two.rc");
    // One of them wrote the archive; the other said it could not, and never that it completed.
    EXPECT_EQ(one + two, "0\n1\n") << ReadFileBytes(root_ + "/one.txt") << ReadFileBytes(root_ + "/two.txt");
    EXPECT_EQ(ReadFileBytes(root_ + "/two.txt").find("Completed."), std::string::npos);
    EXPECT_EQ(Shell("7z t a.7z"), 0);
    EXPECT_FALSE(HasTemporary(root_));
  }
  if (otherNamespace.empty()) GTEST_SKIP() << "no other network namespace here (unshare -n and unshare -rn fail)";
}

TEST_F(TazloCFaults, SignalsLeaveNoTemporaryAndNoPartialFile) {
  // Files of a MiB, which a signal may find half written, among hundreds of small ones, whose
  // lines (over 8 KiB after the first) hold every run until it is stopped; every stage prints
  // (a closed pipe shows at the next line).
  for (int i = 0; i < 16; ++i) WriteFileBytes(root_ + "/src/f" + std::to_string(i) + ".bin", RandomBytes(1 << 20, i));
  for (int i = 0; i < 400; ++i) WriteFileBytes(root_ + "/src/s" + std::to_string(i) + ".txt", RandomBytes(512, i));
  ASSERT_EQ(RunTazloC({"-a", "src", "whole.zip"}, root_).exitCode, kSuccess);
  // A sparse member first sends a compressed tar to the extraction library's reader.
  std::string holes(1 << 20, '\0');
  holes.replace(0, 4, "head");
  WriteFileBytes(root_ + "/src/a-holes.bin", holes);
  ASSERT_EQ(Shell("cp --sparse=always src/a-holes.bin h && mv h src/a-holes.bin && "
                  "tar --sparse --format=gnu -czf sparse.tar.gz src/a-holes.bin src/f*.bin src/s*.txt"),
            0);
  // A termination request ends the run by its signal once it has cleaned up; a closed output pipe is a cancel.
  const struct {
    int sig;
    int status;
  } cases[] = {{SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {0, kCanceled}, {SIGKILL, 128 + SIGKILL}};
  for (const auto& c : cases) {
    const int sig = c.sig;
    SCOPED_TRACE(sig);
    // A round where the run ended before it could be stopped shows nothing: it is run again.
    auto stopped = [&](const std::vector<std::string>& args, const std::string& after) {
      RunResult run;
      bool endedFirst = true;
      for (int round = 0; round < 5 && endedFirst; ++round) {
        fs::remove(root_ + "/a.zip");
        fs::remove_all(root_ + "/out");
        run = RunAndSignal(args, root_, after, sig, &endedFirst);
      }
      EXPECT_FALSE(endedFirst) << "every run ended before it could be stopped";
      return run;
    };
    // Output is buffered: a closed pipe is met at the next flush, and a run whose work was all
    // done by then cancels nothing. Then everything is there, whole.
    auto workDoneFirst = [&](const RunResult& run) { return sig == 0 && run.exitCode == kSuccess; };
    RunResult run = stopped({"-a", "src", "a.zip"}, "Compressing... src/");
    EXPECT_FALSE(HasTemporary(root_));
    if (workDoneFirst(run)) {
      EXPECT_EQ(Shell("7z t a.zip > /dev/null"), 0);
    } else {
      EXPECT_EQ(run.exitCode, c.status) << run.out;
      EXPECT_FALSE(fs::exists(root_ + "/a.zip"));
    }
    if (sig == SIGKILL) continue;
    for (const char* archive : {"whole.zip", "sparse.tar.gz"}) {
      SCOPED_TRACE(archive);
      run = stopped({"-x", archive, "out"}, "Extracting... src/");
      if (workDoneFirst(run)) {
        // Every file of the archive (whole.zip was made before a-holes.bin).
        const size_t files = std::string(archive) == "whole.zip" ? 416 : 417;
        size_t out = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root_ + "/out")) out += entry.is_regular_file();
        EXPECT_EQ(out, files) << "a run that cancelled nothing left something out";
      } else {
        EXPECT_EQ(run.exitCode, c.status) << run.out;
      }
      // What is there is whole: the file being written went (and the folders made, when
      // nothing was kept).
      if (!fs::exists(root_ + "/out")) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root_ + "/out")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(ReadFileBytes(entry.path()), ReadFileBytes(root_ + "/src/" + entry.path().filename().string()))
            << entry.path();
      }
    }
  }
}

// A file size limit (ulimit -f) makes the write that passes it fail: the item fails as on a full
// disk and its partial file goes, the status says so, and the program is not killed by it.
TEST_F(TazloCFaults, FileSizeLimitFailsTheItemAndLeavesNoPartialFile) {
  WriteFileBytes(root_ + "/src/a.txt", "small\n");
  WriteFileBytes(root_ + "/src/big.bin", RandomBytes(3 << 20, 7));
  ASSERT_EQ(RunTazloC({"-a", "src", "s.zip"}, root_).exitCode, kSuccess);
  ASSERT_EQ(Shell("tar -cf s.tar src && gzip -c s.tar > s.tar.gz"), 0);
  for (const char* archive : {"s.zip", "s.tar", "s.tar.gz"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(root_ + "/out");
    // The limit is inherited by the program; this process writes no file meanwhile.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RunResult run = RunTazloC({"-x", archive, "out"}, root_);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_NE(run.out.find("Error occured (0x0000000000000027)"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(root_ + "/out/src/big.bin"));
  }
}

// A tar.bz2 whose listing decodes for a good while (bzip2 -1 of random bytes: gzip would store
// such bytes and its copy came and went between two looks), its tar's size in *tarSize.
void MakeSlowCompressedTar(const std::string& root, uint64_t* tarSize) {
  WriteFileBytes(root + "/src/big.bin", RandomBytes(24 << 20, 5));
  ASSERT_EQ(testsupport::RunIn(root, "tar -cf big.tar -C src big.bin && bzip2 -1 -k big.tar"), 0);
  *tarSize = fs::file_size(root + "/big.tar");
}

// Starts a listing of big.tar.bz2 with $TMPDIR at temp and waits until the copy that it decodes
// the tar into holds at least `bytes` bytes; false when no copy was seen.
bool ListUntilCopyHolds(const std::string& root, const std::string& temp, uint64_t bytes, int fromChild[2],
                        pid_t* pid, uint64_t* held) {
  *pid = StartTazloC({"-l", "big.tar.bz2"}, root, fromChild, [&temp] { setenv("TMPDIR", temp.c_str(), 1); });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    if (testsupport::HoldsFileIn(*pid, temp, held) && *held >= bytes) return true;
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) return false;
    usleep(500);
  }
  return false;
}

// Ctrl+C after the verdict changes nothing: SIGINT sent again and again from the moment
// "Completed." is out until the process is gone (many short runs of each command, so that the
// signals fall on every step of the program's end) leaves status 0 and no "Canceled.".
TEST_F(TazloCFaults, CtrlCAfterTheVerdictChangesNothing) {
  WriteFileBytes(root_ + "/src/a.txt", "a\n");
  ASSERT_EQ(testsupport::RunIn(root_ + "/src", "zip -q ../a.zip a.txt"), 0);
  LeakSuppressions();
  const std::vector<std::string> commands[] = {{"-t", "a.zip"}, {"-x", "-do", "a.zip", "out"}};
  for (const auto& command : commands) {
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(command[0] + " run " + std::to_string(run));
      int fromChild[2];
      ASSERT_EQ(pipe(fromChild), 0);
      const pid_t pid = StartTazloC(command, root_, fromChild);
      std::string out;
      char buffer[4096];
      ssize_t n;
      while (out.find("Completed.") == std::string::npos && (n = read(fromChild[0], buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGINT);
        usleep(200);
      }
      while ((n = read(fromChild[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
      close(fromChild[0]);
      EXPECT_NE(out.find("Completed."), std::string::npos) << out;
      EXPECT_EQ(out.find("Canceled."), std::string::npos) << out;
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
      EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    }
  }
}

// Listing a compressed tar decodes it into a copy in the temporary folder first: a signal that
// comes while the copy is written ends the run there, with nothing listed and no copy left.
TEST_F(TazloCFaults, SignalWhileACompressedTarIsDecodedEndsTheListing) {
  uint64_t tarSize = 0;
  ASSERT_NO_FATAL_FAILURE(MakeSlowCompressedTar(root_, &tarSize));
  const std::string temp = root_ + "/tmp";
  fs::create_directory(temp);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int fromChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    // The signal goes as soon as the copy is there, while it is written.
    pid_t pid = 0;
    uint64_t held = 0;
    EXPECT_TRUE(ListUntilCopyHolds(root_, temp, 0, fromChild, &pid, &held)) << "no copy was made";
    kill(pid, sig);
    RunResult run;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fromChild[0], buffer, sizeof(buffer))) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(run.exitCode, sig == SIGINT ? kCanceled : 128 + sig) << run.out;
    EXPECT_NE(run.out.find("Canceled."), std::string::npos) << run.out;
    // Nothing after the cancel: no columns, no item, no totals.
    EXPECT_EQ(run.out.find("big.bin"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("-----"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// A listing killed outright while it decodes the tar, as its copy is made and midway: the copy
// had no name, so nothing is left in the temporary folder.
TEST_F(TazloCFaults, KillWhileACompressedTarIsDecodedLeavesNoCopy) {
  uint64_t tarSize = 0;
  ASSERT_NO_FATAL_FAILURE(MakeSlowCompressedTar(root_, &tarSize));
  const std::string temp = root_ + "/tmp";
  fs::create_directory(temp);
  for (uint64_t bytes : {uint64_t{0}, tarSize / 3}) {
    SCOPED_TRACE(bytes);
    int fromChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t pid = 0;
    uint64_t held = 0;
    EXPECT_TRUE(ListUntilCopyHolds(root_, temp, bytes, fromChild, &pid, &held)) << "no copy was made";
    kill(pid, SIGKILL);
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the listing ended before the kill";
    EXPECT_LT(held, tarSize) << "the copy was whole before the kill";
    EXPECT_TRUE(fs::is_empty(temp)) << "the decoded copy is left";
  }
}

// The listing goes out in large writes, yet a pager that quits after the first lines still
// cancels it, and the lines before that came out whole.
TEST_F(TazloCFaults, ListingIntoAPagerThatQuitsIsCancelled) {
  ASSERT_EQ(Shell("python3 -c " + Quote(R"PY(
import zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(30000): z.writestr('folder%03d/entry%06d.txt' % (i // 1000, i), '')
)PY")),
            0);
  RunResult run = RunAndSignal({"-l", "many.zip"}, root_, "folder000/entry000000.txt\n", 0);
  EXPECT_EQ(run.exitCode, kCanceled) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("date       time"), std::string::npos);
  RunResult whole = RunTazloC({"-l", "many.zip"}, root_);
  EXPECT_EQ(whole.exitCode, kSuccess);
  EXPECT_NE(whole.out.find("folder029/entry029999.txt\n"), std::string::npos);
  EXPECT_NE(whole.out.find("0 folders 30000 files"), std::string::npos) << whole.out.substr(whole.out.size() - 300);
}

// A reader that goes away while one large file is worked on, with nothing more printed until the
// end: either the cancel is heard before the work is kept (nothing is left), or the status says
// what was done. Never "cancelled" beside a new archive or every extracted file.
TEST_F(TazloCFaults, AClosedPipeAfterTheWorkIsDoneCancelsNothing) {
  const std::string big = RandomBytes(48 << 20, 11);
  WriteFileBytes(root_ + "/big", big);
  // Compressed, so that taking it out is work: a stored file of this size is copied out before
  // the reader can go, on an idle machine.
  std::string text = RandomBytes(48 << 20, 12);
  for (char& c : text) c = static_cast<char>('a' + (c & 15));
  WriteFileBytes(root_ + "/text", text);
  ASSERT_EQ(RunTazloC({"-a", "text", "whole.zip"}, root_).exitCode, kSuccess);
  const struct {
    std::vector<std::string> args;
    std::string after;  // the last line before the long work
    std::string made;
  } cases[] = {
      {{"-a", "big", "new.zip"}, "Compressing... big\n", "new.zip"},
      {{"-x", "whole.zip", "out"}, "Extracting... text\n", "out/text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult run;
    bool endedFirst = true;
    for (int round = 0; round < 5 && endedFirst; ++round) {
      fs::remove(root_ + "/new.zip");
      fs::remove_all(root_ + "/out");
      run = RunAndSignal(c.args, root_, c.after, 0, &endedFirst);
    }
    ASSERT_FALSE(endedFirst) << "every run ended before the pipe was closed";
    const bool made = fs::exists(root_ + "/" + c.made);
    if (run.exitCode == kCanceled) {
      EXPECT_FALSE(made);
    } else {
      EXPECT_EQ(run.exitCode, kSuccess) << run.out;
      ASSERT_TRUE(made);
      if (c.args[0] == "-x") {
        EXPECT_TRUE(ReadFileBytes(root_ + "/" + c.made) == text);
      } else {
        EXPECT_EQ(Shell("7z t new.zip > /dev/null"), 0);
      }
    }
  }
}

// Ctrl+C typed at a question on a terminal, and the end of input at a question read from a
// pipe, cancel it at once: "Canceled.", status 3, the echo back on, and nothing made or changed.
TEST_F(TazloCFaults, CtrlCOrEndOfInputAtEachQuestionCancels) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  ASSERT_EQ(RunTazloC({"-a", "src", "a.zip"}, root_).exitCode, kSuccess);
  ASSERT_EQ(RunTazloC({"-a", "-crypt=AES256", "-p=pw", "src", "p.zip"}, root_).exitCode, kSuccess);
  ASSERT_EQ(RunTazloC({"-a", "-f=7z", "-crypt=AES256", "-p=pw", "-he", "src", "h.7z"}, root_).exitCode, kSuccess);
  ASSERT_EQ(RunTazloC({"-x", "a.zip", "out"}, root_).exitCode, kSuccess);
  enum Answer { kCtrlC, kEndOfInput };
  const std::string overwrite = "overwrite? (Y: yes, N: no) ", choice = "C: cancel) ", password = "Enter password : ";
  const struct {
    Answer answer;
    std::vector<std::string> args;
    const std::string& question;
  } cases[] = {
      {kCtrlC, {"-a", "src", "a.zip"}, overwrite},
      {kCtrlC, {"-x", "a.zip", "out"}, choice},
      {kCtrlC, {"-l", "h.7z"}, password},
      {kCtrlC, {"-a", "-p", "src", "new.zip"}, password},
      {kCtrlC, {"-x", "p.zip", "pout/deeper"}, password},
      {kEndOfInput, {"-a", "src", "a.zip"}, overwrite},
      {kEndOfInput, {"-x", "a.zip", "out"}, choice},
      {kEndOfInput, {"-l", "h.7z"}, password},
      {kEndOfInput, {"-t", "h.7z"}, password},
      {kEndOfInput, {"-x", "p.zip", "pout/deeper"}, password},
      {kEndOfInput, {"-t", "-p=wrong", "p.zip"}, password},
      {kEndOfInput, {"-a", "-p", "src", "new.zip"}, password},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.answer == kCtrlC ? "Ctrl+C: " : "end of input: ") + c.args[0] + " " + c.args[1]);
    RunResult run;
    if (c.answer == kCtrlC) {
      PtyRun typed = RunOnTerminal(c.args, root_, {{c.question, "\x03"}, {"Canceled.", "y\n"}});
      run = {typed.exitCode, typed.out};
      EXPECT_TRUE(typed.echoOn);
    } else {
      run = RunTazloC(c.args, root_);
      // The end of input is the answer: nothing comes between the question and the cancel.
      const size_t asked = run.out.find(c.question);
      ASSERT_NE(asked, std::string::npos) << run.out;
      EXPECT_EQ(run.out.find_first_not_of('\n', asked + c.question.size()), run.out.find("Canceled.", asked))
          << run.out;
    }
    EXPECT_EQ(run.exitCode, kCanceled) << run.out;
    EXPECT_NE(run.out.find("Canceled."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Completed."), std::string::npos) << run.out;
  }
  EXPECT_FALSE(fs::exists(root_ + "/new.zip"));
  // The folders the cancelled runs made (the target, its parent, the archive's folder) went.
  EXPECT_FALSE(fs::exists(root_ + "/pout"));
  EXPECT_EQ(ReadFileBytes(root_ + "/out/src/a.txt"), "alpha\n");
}

// Every line the console writes, on standard output and standard error alike, ends in LF alone:
// usage, headings, listing, progress, questions, errors, cancel and completion.
TEST_F(TazloCFaults, EveryLineEndsInLineFeed) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  WriteFileBytes(root_ + "/src/b.txt", "beta\n");
  WriteFileBytes(root_ + "/src/sub/c.txt", "gamma\n");
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
  } runs[] = {
      {{}, "", kSuccess},
      {{"-a", "src", "a.zip"}, "", kSuccess},
      {{"-a", "src", "a.zip"}, "x\ny\n", kSuccess},
      {{"-l", "a.zip"}, "", kSuccess},
      {{"-t", "a.zip"}, "", kSuccess},
      {{"-x", "a.zip", "out"}, "", kSuccess},
      {{"-x", "a.zip", "out"}, "c\n", kCanceled},
      {{"-l", "missing.zip"}, "", kFailed},
      {{"-z", "a.zip"}, "", kBadCommandLine},
      {{"-a", "-p", "src", "p.zip"}, "one\ntwo\n", kBadCommandLine},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args.empty() ? std::string("usage") : r.args[0] + " " + r.args[1]);
    RunResult run = RunTazloC(r.args, root_, r.input);
    EXPECT_EQ(run.exitCode, r.status) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n') << run.out;
  }
  // As a script reads a listing: every name is a line of its own.
  RunResult listed = RunTazloC({"-l", "a.zip"}, root_);
  size_t lines = 0;
  for (size_t at = listed.out.find("txt\n"); at != std::string::npos; at = listed.out.find("txt\n", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << listed.out;
}

// A new, empty registry folder: the console finds its installation from its own folder.
TEST_F(TazloCFaults, NewEmptyRegistryFolderWorks) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  fs::create_directories(root_ + "/registry");
  const std::string run = "LSAN_OPTIONS=print_suppressions=0:suppressions=" + Quote(LeakSuppressions()) +
                          " TAZLO_REGISTRY_DIR=" + Quote(root_ + "/registry") + " " + Quote(kTazloC);
  EXPECT_EQ(Shell(run + " -a src a.zip >made.txt 2>&1"), kSuccess) << ReadFileBytes(root_ + "/made.txt");
  EXPECT_EQ(Shell(run + " -l a.zip | grep -c 'a.txt$' >listed.txt"), 0);
  EXPECT_EQ(ReadFileBytes(root_ + "/listed.txt"), "1\n");
  EXPECT_EQ(Shell(run + " -x a.zip out >/dev/null 2>&1"), kSuccess);
  EXPECT_EQ(ReadFileBytes(root_ + "/out/src/a.txt"), "alpha\n");
}

TEST_F(TazloCFaults, PasswordAskedWithoutEchoTwiceForCreate) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  PtyRun run = RunOnTerminal({"-a", "-crypt=AES256", "-p", "src", "a.zip"}, root_,
                             {{"Enter password : ", "Typed7\n"}, {"Enter password : ", "Typed7\n"}});
  EXPECT_EQ(run.exitCode, kSuccess) << run.out;
  EXPECT_EQ(run.out.find("Typed7"), std::string::npos) << run.out;
  EXPECT_EQ(Shell("7z t -pTyped7 a.zip"), 0);
  EXPECT_NE(Shell("7z t -pother a.zip"), 0);

  run = RunOnTerminal({"-a", "-p", "src", "b.zip"}, root_,
                      {{"Enter password : ", "one\n"}, {"Enter password : ", "two\n"}});
  EXPECT_NE(run.exitCode, kSuccess) << run.out;
  EXPECT_FALSE(fs::exists(root_ + "/b.zip"));
}

// Encryption asked for without a password never gives an unencrypted archive: the password is
// asked for as "-p" alone asks (and at the end of input nothing is made), or, for a 7z that
// ZipCrypto named by "-crypt" cannot encrypt, the command line is refused.
TEST_F(TazloCFaults, EncryptionWithoutPasswordAsksForOneOrIsRefused) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  const struct {
    std::vector<std::string> options;
    const char* archive;
    int status;             // with the password typed twice
    bool namesEncrypted;    // a listing needs the password
  } cases[] = {
      {{"-f=7z", "-crypt=AES256", "-he"}, "he.7z", kSuccess, true},
      {{"-crypt=ZipCrypto"}, "zc.zip", kSuccess, false},
      {{"-f=7z", "-he"}, "he-only.7z", kSuccess, true},
      {{"-f=7z", "-crypt=ZipCrypto"}, "zc.7z", kBadCommandLine, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<std::string> args = {"-a"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("src");
    args.push_back(c.archive);
    RunResult ended = RunTazloC(args, root_);
    EXPECT_EQ(ended.exitCode, c.status == kSuccess ? kCanceled : c.status) << ended.out;
    EXPECT_FALSE(fs::exists(root_ + "/" + c.archive));

    RunResult typed = RunTazloC(args, root_, "Typed5\nTyped5\n");
    EXPECT_EQ(typed.exitCode, c.status) << typed.out;
    if (c.status != kSuccess) {
      EXPECT_FALSE(fs::exists(root_ + "/" + c.archive));
      continue;
    }
    EXPECT_NE(typed.out.find("Enter password : "), std::string::npos) << typed.out;
    EXPECT_EQ(Shell(std::string("7z t -pTyped5 ") + c.archive), 0);
    EXPECT_NE(Shell(std::string("7z t -pother ") + c.archive), 0);
    if (c.namesEncrypted) EXPECT_NE(Shell(std::string("7z l -pother ") + c.archive), 0);
  }
}

// The usage's own example spells the cipher "AES-256"; a 7z with a password is AES-256 without
// "-crypt", its only cipher. 7-Zip tells the method of each.
TEST_F(TazloCFaults, AesSpelledAsTheUsageAndSevenZipPasswordsWithoutCrypt) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  const struct {
    std::vector<std::string> options;
    const char* archive;
    const char* method;  // as 7z -slt names it
  } cases[] = {
      {{"-crypt=AES-256", "-p=pw1"}, "dash.zip", "Method = AES-256"},
      {{"-crypt=aes256", "-p=pw1"}, "plain.zip", "Method = AES-256"},
      {{"-f=7z", "-p=pw1"}, "implied.7z", "7zAES"},
      {{"-f=7z", "-crypt=AES-256", "-p=pw1", "-he"}, "dash.7z", "7zAES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<std::string> args = {"-a"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("src");
    args.push_back(c.archive);
    RunResult made = RunTazloC(args, root_);
    ASSERT_EQ(made.exitCode, kSuccess) << made.out;
    EXPECT_EQ(Shell(std::string("7z t -ppw1 ") + c.archive), 0);
    EXPECT_NE(Shell(std::string("7z t -pother ") + c.archive), 0);
    EXPECT_EQ(Shell(std::string("7z l -slt -ppw1 ") + c.archive + " | grep -q '" + c.method + "'"), 0);
  }
  // ZipCrypto named for a 7z stays refused: it cannot hold it.
  EXPECT_EQ(RunTazloC({"-a", "-f=7z", "-crypt=ZipCrypto", "-p=pw1", "src", "zc.7z"}, root_).exitCode, kBadCommandLine);
  EXPECT_FALSE(fs::exists(root_ + "/zc.7z"));
}

TEST_F(TazloCFaults, EncryptedNamesOpenWithTheGivenPasswordWithoutTerminal) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  ASSERT_EQ(RunTazloC({"-a", "-f=7z", "-crypt=AES256", "-p=Given9", "-he", "src", "h.7z"}, root_).exitCode, kSuccess);
  for (const char* command : {"-x", "-t", "-l"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "-p=Given9", "h.7z"};
    if (std::string(command) == "-x") args.push_back("out");
    RunResult run = RunTazloC(args, root_);
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(run.out.find("Enter password"), std::string::npos) << run.out;
  }
  EXPECT_EQ(ReadFileBytes(root_ + "/out/src/a.txt"), "alpha\n");
}

TEST_F(TazloCFaults, FifoInTheSourceIsSkippedWithANotice) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  ASSERT_EQ(mkfifo((root_ + "/src/pipe").c_str(), 0600), 0);
  // A run that waited on the pipe would end by the timeout's signal.
  const std::string tazloc = "env -u TAZLO_REGISTRY_DIR LSAN_OPTIONS=suppressions=" + Quote(LeakSuppressions()) + " " +
                             Quote(g_program);
  EXPECT_EQ(Shell("timeout 60 " + tazloc + " -a src a.zip < /dev/null > out.txt"), 0);
  EXPECT_NE(ReadFileBytes(root_ + "/out.txt").find("src/pipe"), std::string::npos);
  EXPECT_EQ(Shell("unzip -l a.zip | grep -q pipe"), 1);
  EXPECT_EQ(Shell("unzip -l a.zip | grep -q a.txt"), 0);
}

// An archive that is a pipe, a socket or a device (or a link to the pipe) fails at once with its
// error, on every command that reads one: nothing waits on the pipe or reads the device for ever.
TEST_F(TazloCFaults, APipeASocketOrADeviceAsTheArchiveFailsAtOnce) {
  testsupport::SpecialFiles special(root_);
  ASSERT_TRUE(special.Made());
  for (const std::string& path : special.Paths()) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", path}, {"-t", path}, {"-x", path, "out"}}) {
      SCOPED_TRACE(args[0] + " " + path);
      // Each run should end at once; one that waits fails here, well inside ctest's limit.
      RunResult run = RunTazloC(args, root_, "", "", std::chrono::seconds(30));
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      EXPECT_NE(run.out.find("Error occured (0x00000000000000DE)"), std::string::npos) << run.out;
    }
  }
  EXPECT_FALSE(special.ReaderSeen());
  EXPECT_FALSE(fs::exists(root_ + "/out"));
}

TEST_F(TazloCFaults, ControlCharactersInNamesAreShownEscaped) {
  ASSERT_EQ(Shell("python3 -c " + Quote(R"PY(
import zipfile
with zipfile.ZipFile('c.zip', 'w') as z:
    z.writestr('t\x1b]0;owned\x07.txt', b'a')
    z.writestr('x\rExtracting... forged\n.txt', b'b')
    z.writestr('c1\u009b2J.txt', b'c')
)PY")),
            0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "c.zip"}, {"-t", "c.zip"}, {"-x", "c.zip", "out"}}) {
    SCOPED_TRACE(args[0]);
    RunResult run = RunTazloC(args, root_);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\xC2\x9B"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\rExtracting... forged"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("t\\x1B]0;owned\\x07.txt"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("x\\x0DExtracting... forged\\x0A.txt"), std::string::npos) << run.out;
  }
}

TEST_F(TazloCFaults, ReplacedArchiveKeepsItsModeAndStaleVolumesGo) {
  WriteFileBytes(root_ + "/src/a.txt", "alpha\n");
  ASSERT_EQ(RunTazloC({"-a", "src", "a.zip"}, root_).exitCode, kSuccess);
  ASSERT_EQ(chmod((root_ + "/a.zip").c_str(), 0600), 0);
  ASSERT_EQ(RunTazloC({"-a", "src", "a.zip"}, root_, "y\n").exitCode, kSuccess);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/a.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  WriteFileBytes(root_ + "/big/b.bin", RandomBytes(300000, 5));
  ASSERT_EQ(RunTazloC({"-a", "-f=7z", "-v=100KB", "big", "v.7z"}, root_).exitCode, kSuccess);
  ASSERT_TRUE(fs::exists(root_ + "/v.7z.003"));
  ASSERT_EQ(RunTazloC({"-a", "-f=7z", "-v=100KB", "src", "v.7z"}, root_, "y\ny\ny\n").exitCode, kSuccess);
  EXPECT_TRUE(fs::exists(root_ + "/v.7z.001"));
  EXPECT_FALSE(fs::exists(root_ + "/v.7z.002"));
  EXPECT_FALSE(fs::exists(root_ + "/v.7z.003"));
  EXPECT_EQ(Shell("7z t v.7z.001"), 0);
}

TEST_F(TazloCFaults, LyingAlzEntryIsBoundedAndHardLinkedTargetKeepsItsMode) {
  // A Deflate entry that declares 10 bytes and inflates to 4 MiB.
  ASSERT_EQ(Shell("python3 -c " + Quote(R"PY(
import struct, zlib
def alz(name, body, size, method):
    packed = zlib.compressobj(9, zlib.DEFLATED, -15).compress(body) + b'' if method == 2 else body
    if method == 2:
        c = zlib.compressobj(9, zlib.DEFLATED, -15); packed = c.compress(body) + c.flush()
    data = b'ALZ\x01' + struct.pack('<HH', 0x0A, 0)
    data += b'BLZ\x01' + struct.pack('<HBIBB', len(name), 0x20, 0x5A8C6000, 0x40, 0)
    data += struct.pack('<BBI', method, 0, zlib.crc32(body)) + struct.pack('<II', len(packed), size) + name + packed
    return data + b'CLZ\x01' + b'\0' * 8 + b'CLZ\x02'
open('lie.alz', 'wb').write(alz(b'bomb.bin', b'\0' * (4 << 20), 10, 2))
open('a.alz', 'wb').write(alz(b'a.txt', b'new', 3, 0))
)PY")),
            0);
  RunResult run = RunTazloC({"-x", "lie.alz", "out"}, root_);
  EXPECT_EQ(run.exitCode, kFailed) << run.out;
  EXPECT_FALSE(fs::exists(root_ + "/out/bomb.bin"));

  WriteFileBytes(root_ + "/outside/a.txt", "victim\n");
  ASSERT_EQ(chmod((root_ + "/outside/a.txt").c_str(), 0444), 0);
  fs::create_directories(root_ + "/target");
  fs::create_hard_link(root_ + "/outside/a.txt", root_ + "/target/a.txt");
  run = RunTazloC({"-x", "-do", "a.alz", "target"}, root_);
  EXPECT_EQ(run.exitCode, kSuccess) << run.out;
  EXPECT_EQ(ReadFileBytes(root_ + "/target/a.txt"), "new");
  EXPECT_EQ(ReadFileBytes(root_ + "/outside/a.txt"), "victim\n");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/outside/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace
