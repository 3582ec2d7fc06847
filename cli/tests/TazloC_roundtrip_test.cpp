// TazloC as a user runs it: the program from the installation folder with the real engine,
// archives checked back with Debian's 7z.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;

class TazloCRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
    root_ = temp_.path();
    // A tree with names in several scripts, an empty folder and a name with a blank.
    WriteFileBytes(root_ + "/src/docs/\xC3\xA9t\xC3\xA9.txt", "summer\n");
    WriteFileBytes(root_ + "/src/docs/big.txt", Words(2000, 1));
    WriteFileBytes(root_ + "/src/\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin",
              RandomBytes(40000, 2));
    WriteFileBytes(root_ + "/src/with space.txt", "blank\n");
    fs::create_directories(root_ + "/src/empty");
  }

  testsupport::ScratchDir temp_;
  std::string root_;
};

struct RoundTripCase {
  const char* name;
  std::vector<std::string> options;
  const char* archive;    // created
  const char* firstPart;  // opened afterwards
  const char* password;   // "" for none
  bool headerEncrypted;
  bool sfx;
};

TEST_F(TazloCRoundTrip, CreateListTestExtractEveryVariant) {
  const RoundTripCase cases[] = {
      {"zip-deflate", {}, "a.zip", "a.zip", "", false, false},
      {"zip-deflate64", {"-cm=Deflate64"}, "a.zip", "a.zip", "", false, false},
      {"zip-bzip2", {"-cm=BZip2"}, "a.zip", "a.zip", "", false, false},
      {"zip-lzma", {"-cm=LZMA"}, "a.zip", "a.zip", "", false, false},
      {"zip-ppmd", {"-cm=PPMD"}, "a.zip", "a.zip", "", false, false},
      {"zip-store", {"-cl=0"}, "a.zip", "a.zip", "", false, false},
      {"zip-max-threads", {"-cl=5", "-mt=4"}, "a.zip", "a.zip", "", false, false},
      {"zip-zipcrypto", {"-p=pw"}, "a.zip", "a.zip", "pw", false, false},
      // 7-Zip takes only ASCII passwords for zip.
      {"zip-aes", {"-crypt=AES256", "-p=pw"}, "a.zip", "a.zip", "pw", false, false},
      {"zip-volumes", {"-v=64KB"}, "a.zip", "a.zip.001", "", false, false},
      {"7z-lzma", {"-f=7z"}, "a.7z", "a.7z", "", false, false},
      {"7z-lzma2", {"-f=7z", "-cm=LZMA2", "-mt=2"}, "a.7z", "a.7z", "", false, false},
      {"7z-bzip2", {"-f=7z", "-cm=BZip2"}, "a.7z", "a.7z", "", false, false},
      {"7z-ppmd", {"-f=7z", "-cm=PPMD"}, "a.7z", "a.7z", "", false, false},
      {"7z-aes", {"-f=7z", "-crypt=AES256", "-p=p\xC3\xA4ss"}, "a.7z", "a.7z", "p\xC3\xA4ss", false, false},
      {"7z-he", {"-f=7z", "-crypt=AES256", "-p=pw", "-he"}, "a.7z", "a.7z", "pw", true, false},
      {"7z-solid", {"-f=7z", "-solid"}, "a.7z", "a.7z", "", false, false},
      {"7z-volumes", {"-f=7z", "-v=64KB"}, "a.7z", "a.7z.001", "", false, false},
      {"zip-sfx", {"-sfx"}, "a", "a.exe", "", false, true},
      {"7z-sfx", {"-f=7z", "-sfx"}, "a", "a.exe", "", false, true},
  };
  // Self-extractors are written in front of the stub the build makes.
  ASSERT_TRUE(fs::exists(TAZLO_BIN_DIR "/TazloSfx")) << "TazloSfx is not built";
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = root_ + "/" + c.name;
    fs::create_directories(work);
    std::vector<std::string> create = {"-a"};
    create.insert(create.end(), c.options.begin(), c.options.end());
    create.push_back(root_ + "/src");
    create.push_back(c.archive);
    // A self-extractor gets a program's mode under the creation mask, not an owner-only one.
    const mode_t oldMask = c.sfx ? umask(027) : 0;
    RunResult made = RunTazloC(create, work);
    if (c.sfx) umask(oldMask);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    ASSERT_NE(made.out.find("\nCompleted.\n"), std::string::npos) << made.out;
    ASSERT_TRUE(fs::exists(work + "/" + c.firstPart));
    if (c.sfx) {
      const std::string stub = testsupport::ReadFileBytes(TAZLO_BIN_DIR "/TazloSfx");
      EXPECT_EQ(testsupport::ReadFileBytes(work + "/" + c.firstPart).compare(0, stub.size(), stub), 0)
          << "the program does not start with the stub";
      struct stat st {};
      ASSERT_EQ(stat((work + "/" + c.firstPart).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u);
    }

    // Each open of an archive with encrypted names asks for the password on the input.
    const std::string openAnswer = c.headerEncrypted ? std::string(c.password) + "\n" : "";
    const std::string passwordOption = c.password[0] ? std::string("-p=") + c.password : std::string("-p=");

    RunResult listed = RunTazloC({"-l", c.firstPart}, work, openAnswer);
    EXPECT_NE(listed.out.find("src/docs/\xC3\xA9t\xC3\xA9.txt\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" 4 folders 4 files\n"), std::string::npos) << listed.out;

    RunResult tested = RunTazloC({"-t", passwordOption, c.firstPart}, work, openAnswer);
    EXPECT_NE(tested.out.find("\nCompleted.\n"), std::string::npos) << tested.out;
    EXPECT_EQ(tested.out.find("Error occured"), std::string::npos) << tested.out;

    RunResult extracted = RunTazloC({"-x", passwordOption, c.firstPart, "out/"}, work, openAnswer);
    EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
    EXPECT_EQ(testsupport::Run("diff -r '" + root_ + "/src' '" + work + "/out/src'"), 0);

    // Debian's 7z reads what we wrote, self-extractors included.
    EXPECT_EQ(testsupport::Run("cd '" + work + "' && 7z t -p'" + c.password + "' '" + c.firstPart + "'"), 0);
  }
}

TEST_F(TazloCRoundTrip, FormatsMadeByOtherToolsExtract) {
  // xz, NSIS and CAB reach the extraction library, which reads them through the outside 7-Zip
  // library; WIM is read by the outside library, compressed or not.
  const std::string payload = root_ + "/src/docs/big.txt";
  const struct {
    const char* name;
    const char* tool;
    std::string make;
    const char* archive;
    const char* extracted;  // where big.txt lands under out/
  } cases[] = {
      {"xz", "xz", "cp '" + payload + "' big.txt && xz big.txt", "big.txt.xz", "big.txt"},
      {"nsis", "makensis",
       "cp '" + payload + "' big.txt && printf 'OutFile \"inst.exe\"\\nInstallDir \"$TEMP\\\\x\"\\n"
       "Section\\nSetOutPath \"$INSTDIR\"\\nFile \"big.txt\"\\nSectionEnd\\n' > s.nsi && makensis -V1 s.nsi",
       "inst.exe", "big.txt"},
      {"cab", "gcab", "cp '" + payload + "' big.txt && gcab -c -z c.cab big.txt", "c.cab", "big.txt"},
      {"wim-lzx", "wimcapture", "mkdir -p t/d && cp '" + payload + "' t/d/ && wimcapture t w.wim --compress=lzx",
       "w.wim", "d/big.txt"},
      {"wim-none", "wimcapture", "mkdir -p t/d && cp '" + payload + "' t/d/ && wimcapture t w.wim --compress=none",
       "w.wim", "d/big.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!testsupport::HaveTool(c.tool)) {
      ADD_FAILURE() << c.tool << " is needed";
      continue;
    }
    const std::string work = root_ + "/" + c.name;
    fs::create_directories(work);
    ASSERT_EQ(testsupport::RunIn(work, c.make + " > /dev/null 2>&1"), 0);
    RunResult extracted = RunTazloC({"-x", c.archive, "out/"}, work);
    EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
    EXPECT_EQ(extracted.out.find("Error"), std::string::npos) << extracted.out;
    EXPECT_EQ(testsupport::ReadFileBytes(work + "/out/" + c.extracted), testsupport::ReadFileBytes(payload));
  }
}

// Without -f the target's name chooses the format, as in the window: a ".7z" is a 7z, any other
// name a zip; a format the tool does not make, and -he for a zip, are refused with nothing made.
TEST_F(TazloCRoundTrip, TheTargetNameChoosesTheFormatWithoutF) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* type;  // what 7z reads it as; nullptr: nothing is made
  } cases[] = {
      {{"-a", "src/docs", "n.7z"}, 0, "7z"},
      {{"-a", "src/docs", "n.zip"}, 0, "zip"},
      {{"-a", "src/docs", "n.tar"}, 0, "zip"},
      {{"-a", "-f=zip", "src/docs", "z.7z"}, 0, "zip"},
      {{"-a", "-f=7z", "src/docs", "s.zip"}, 0, "7z"},
      {{"-a", "-f=bogus", "src/docs", "b.zip"}, 2, nullptr},
      {{"-a", "-he", "-p=pw", "src/docs", "h.zip"}, 2, nullptr},
      {{"-a", "-solid", "src/docs", "s1.zip"}, 2, nullptr},
      {{"-a", "-f=zip", "-solid", "src/docs", "s2.7z"}, 2, nullptr},
      {{"-a", "-solid", "src/docs", "s3.7z"}, 0, "7z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    RunResult made = RunTazloC(c.args, root_);
    EXPECT_EQ(made.exitCode, c.status) << made.out;
    const std::string archive = root_ + "/" + c.args.back();
    if (!c.type) {
      EXPECT_NE(made.out.find("Invalid parameter\n"), std::string::npos) << made.out;
      EXPECT_FALSE(fs::exists(archive));
      continue;
    }
    const std::string listing = testsupport::RunOutput(root_, "7z l -slt " + c.args.back());
    EXPECT_NE(listing.find(std::string("\nType = ") + c.type + "\n"), std::string::npos) << listing;
  }
}

// A zip stores a file's birth time as its creation time, where the file system keeps one: a file
// modified (by its time) years back was still born today, and 7-Zip reads both back.
TEST_F(TazloCRoundTrip, CreationTimeIsTheFilesBirth) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  WriteFileBytes(root_ + "/old/old.txt", "old\n");
  const struct timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/old/old.txt").c_str(), past, 0), 0);
  struct statx sx;
  if (statx(AT_FDCWD, (root_ + "/old/old.txt").c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "the file system of " << root_ << " keeps no birth time";
  // 7z shows times to the second in local time.
  auto shown = [](time_t when) {
    struct tm fields;
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime_r(&when, &fields));
    return std::string(text);
  };
  // A zip's Windows time field holds it (a 7z stores no creation time unless asked to).
  RunResult made = RunTazloC({"-a", "old/old.txt", "old.zip"}, root_);
  ASSERT_EQ(made.exitCode, 0) << made.out;
  const std::string listing = testsupport::RunOutput(root_, "7z l -slt old.zip");
  EXPECT_NE(listing.find("\nCreated = " + shown(sx.stx_btime.tv_sec)), std::string::npos) << listing;
  EXPECT_NE(listing.find("\nModified = " + shown(past[1].tv_sec)), std::string::npos) << listing;
}

TEST_F(TazloCRoundTrip, PatternRelativeAndUnicodeSources) {
  // A quoted pattern reaches the program whole; the shell would have expanded it otherwise.
  RunResult made = RunTazloC({"-a", "src/docs/*.txt", "p.zip"}, root_);
  ASSERT_NE(made.out.find("\nCompleted.\n"), std::string::npos) << made.out;
  RunResult listed = RunTazloC({"-l", "p.zip"}, root_);
  EXPECT_NE(listed.out.find(" \xC3\xA9t\xC3\xA9.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" big.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" 0 folders 2 files\n"), std::string::npos) << listed.out;

  // A Unicode folder given by a relative path, archived under its own name.
  made = RunTazloC({"-a", "-f=7z", "\xE6\x97\xA5\xE6\x9C\xAC", "../u.7z"}, root_ + "/src");
  ASSERT_NE(made.out.find("\nCompleted.\n"), std::string::npos) << made.out;
  RunResult extracted = RunTazloC({"-x", root_ + "/u.7z", root_ + "/u-out"}, "/");
  EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
  EXPECT_EQ(testsupport::Run("diff -r '" + root_ + "/src/\xE6\x97\xA5\xE6\x9C\xAC' '" + root_ + "/u-out/\xE6\x97\xA5\xE6\x9C\xAC'"), 0);

  // More than two paths, as an unquoted pattern expands to, is refused.
  RunResult refused = RunTazloC({"-a", "src/docs/big.txt", "src/with space.txt", "x.zip"}, root_);
  EXPECT_NE(refused.out.find("Invalid parameter\n"), std::string::npos);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_FALSE(fs::exists(root_ + "/x.zip"));
}

TEST_F(TazloCRoundTrip, OverwritePromptAnsweredFromAPipe) {
  ASSERT_NE(RunTazloC({"-a", "src/docs", "d.zip"}, root_).out.find("Completed."), std::string::npos);
  ASSERT_NE(RunTazloC({"-x", "d.zip", "out"}, root_).out.find("Completed."), std::string::npos);
  const std::string extracted = root_ + "/out/docs/\xC3\xA9t\xC3\xA9.txt";
  auto content = [&] {
    std::ifstream in(extracted, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const struct {
    std::string input;
    bool replaced;
    bool canceled;
  } cases[] = {
      {"n\nn\n", false, false},
      {"", false, true},          // end of input: no loop, the run is cancelled
      {"what\nc\n", false, true},
      {"A\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    WriteFileBytes(extracted, "changed\n");
    RunResult run = RunTazloC({"-x", "d.zip", "out"}, root_, c.input);
    EXPECT_NE(run.out.find("Same file already exists... overwrite? (Y: yes, N: no, A: yes to all, C: cancel) "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(content(), c.replaced ? "summer\n" : "changed\n");
    EXPECT_EQ(run.out.find("\nCanceled.\n") != std::string::npos, c.canceled) << run.out;
    EXPECT_EQ(run.out.find("Completed.") != std::string::npos, !c.canceled) << run.out;
  }

  // The create command's own question about an existing target.
  RunResult kept = RunTazloC({"-a", "src/docs", "d.zip"}, root_, "n\n");
  // "No" cancels the run, and says so on a line of its own.
  EXPECT_NE(kept.out.find("Same file already exists... overwrite? (Y: yes, N: no) \n\nCanceled.\n"), std::string::npos)
      << kept.out;
  EXPECT_EQ(kept.exitCode, 3);
  EXPECT_EQ(kept.out.find("Compressing"), std::string::npos);
  RunResult replaced = RunTazloC({"-a", "src/with space.txt", "d.zip"}, root_, "y\n");
  EXPECT_NE(replaced.out.find("Completed."), std::string::npos) << replaced.out;
  EXPECT_NE(RunTazloC({"-l", "d.zip"}, root_).out.find(" 0 folders 1 files\n"), std::string::npos);
}

// The password given on the command line leaves the process's own argument bytes at once:
// others reading the process list see no password while the program waits at a question.
TEST_F(TazloCRoundTrip, PasswordArgumentIsNotInTheProcessList) {
  ASSERT_NE(RunTazloC({"-a", "-p=hunter2", "src/docs", "p.zip"}, root_).out.find("Completed."), std::string::npos);
  ASSERT_NE(RunTazloC({"-x", "-p=hunter2", "p.zip", "out"}, root_).out.find("Completed."), std::string::npos);
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    close(toChild[1]);
    close(fromChild[0]);
    ExecTazloC({"-x", "-p=hunter2", "p.zip", "out"}, root_);
  }
  close(toChild[0]);
  close(fromChild[1]);
  // Waits at the overwrite question, the input still open.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while (out.find("overwrite?") == std::string::npos && (n = read(fromChild[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  std::string commandLine = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(out.find("overwrite?"), std::string::npos) << out;
  EXPECT_NE(commandLine.find("p.zip"), std::string::npos);
  EXPECT_EQ(commandLine.find("hunter2"), std::string::npos);
  ASSERT_EQ(write(toChild[1], "A\n", 2), 2);
  close(toChild[1]);
  while ((n = read(fromChild[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fromChild[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(out.find("Completed."), std::string::npos) << out;
}

TEST_F(TazloCRoundTrip, InterruptDuringExtractCancelsWithoutPartialFile) {
  // Slow enough to decode that the interrupt lands while the file is being written.
  WriteFileBytes(root_ + "/long/words.txt", Words(600000, 3));
  ASSERT_NE(RunTazloC({"-a", "-cm=PPMD", "long", "long.zip"}, root_).out.find("Completed."), std::string::npos);
  RunResult run = RunTazloC({"-x", "long.zip", "out"}, root_, "", "Extracting...");
  EXPECT_EQ(run.exitCode, 3) << run.out;
  EXPECT_NE(run.out.find("\nCanceled.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Completed."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Error occured"), std::string::npos) << run.out;
  // No partial file, and no folder: the run kept nothing, so the folders it made went too.
  EXPECT_FALSE(fs::exists(root_ + "/out"));
}

// Runs TazloC on a terminal of its own and types answer after prompt has appeared.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd, const std::string& prompt,
                          const std::string& answer) {
  LeakSuppressions();
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  const std::string slaveName = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    ExecTazloC(args, cwd);
  }
  std::string out;
  bool typed = false;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) break;  // EIO once the program has closed the terminal
    out.append(buffer, static_cast<size_t>(n));
    if (!typed && out.find(prompt) != std::string::npos) {
      // Keys typed before the program has switched echo off would be flushed: wait for it.
      termios settings{};
      for (int i = 0; i < 1000 && tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO); ++i) usleep(10000);
      if (write(master, answer.data(), answer.size()) < 0) break;
      typed = true;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST_F(TazloCRoundTrip, TypedPasswordIsNotEchoed) {
  ASSERT_NE(RunTazloC({"-a", "-f=7z", "-crypt=AES256", "-p=Typed7", "src/docs", "t.7z"}, root_).out.find("Completed."),
            std::string::npos);
  std::string out = RunOnTerminal({"-t", "t.7z"}, root_, "Enter password : ", "Typed7\n");
  if (out == "no terminal") GTEST_SKIP() << "no pseudo-terminal available here";
  EXPECT_NE(out.find("Enter password : "), std::string::npos) << out;
  EXPECT_EQ(out.find("Typed7"), std::string::npos) << out;
  EXPECT_NE(out.find("Completed."), std::string::npos) << out;
}

}  // namespace
