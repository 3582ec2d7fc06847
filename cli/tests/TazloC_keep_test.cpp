// The user's own files through TazloC: an archive extracted over a folder that holds files of
// the same names, with "replace" (-do, or "A" at the question), and then a run that fails or is
// cancelled. Whatever happens, each of the user's files is there afterwards, with its own bytes
// or with the archive's whole copy, never missing or cut; no hidden copy is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;

constexpr int kFailed = 1;
constexpr int kCanceled = 3;

// Every name under folder (files, links, folders) with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).string();
    tree[name] = it->is_directory() && !it->is_symlink() ? "<folder>" : ReadFileBytes(it->path());
  }
  return tree;
}

// The hidden copies a run left in folder.
std::vector<std::string> HiddenCopies(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().rfind(".tazlo-", 0) == 0) names.push_back(it->path().string());
  return names;
}

// When this process started, in clock ticks since boot (the 22nd field of its stat line, counted
// after the name in parentheses); 0 when it cannot be read.
unsigned long long OwnStartTime() {
  const std::string line = ReadFileBytes("/proc/self/stat");
  const size_t name = line.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream fields(line.substr(name + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  return std::stoull(field);
}

std::string Flipped(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

class TazloCKeep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasEngine()) << "no engine in " TAZLO_BIN_DIR;
    root_ = dir_.path();
  }

  // The user's folder: each name of the archive's source, with the user's own bytes.
  void MakeUsersFolder(const std::string& folder, const std::vector<std::string>& names) {
    fs::remove_all(root_ + "/" + folder);
    for (const std::string& name : names) {
      fs::create_directories(fs::path(root_ + "/" + folder + "/" + name).parent_path());
      WriteFileBytes(root_ + "/" + folder + "/" + name, "the user's own " + name + "\n");
    }
  }
  int Shell(const std::string& command) { return RunIn(root_, command); }

  testsupport::ScratchDir dir_;
  std::string root_;
};

// A damaged compressed tar: its stream fails its check only at its end, when about half of its
// members have replaced the user's files of their names. The run keeps none of them, so each
// user's file stays with its own bytes (GNU tar leaves them too).
TEST_F(TazloCKeep, ACompressedTarFoundDamagedKeepsEveryFileOfTheUser) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back("src/f" + std::to_string(i) + ".txt");
    fs::create_directories(root_ + "/src");
    WriteFileBytes(root_ + "/" + names.back(), Words(200 + i, i));
  }
  const struct {
    const char* archive;
    const char* tool;
    const char* make;
  } kinds[] = {
      {"a.tar.gz", "gzip", "tar -czf a.tar.gz src"},
      {"a.tar.xz", "xz", "tar -cJf a.tar.xz src"},
      {"a.tar.bz2", "bzip2", "tar -cjf a.tar.bz2 src"},
      {"a.tar.Z", "compress", "tar -cf - src | compress -c > a.tar.Z"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.archive);
    if (!HaveTool(kind.tool)) continue;
    ASSERT_EQ(Shell(kind.make), 0);
    const std::string archive = root_ + "/" + kind.archive;
    WriteFileBytes(archive, Flipped(ReadFileBytes(archive), fs::file_size(archive) / 2));
    // Replace chosen on the command line, and answered at the question for every file.
    const struct {
      std::vector<std::string> args;
      std::string input;
    } ways[] = {{{"-x", "-do", kind.archive, "out"}, ""}, {{"-x", kind.archive, "out"}, "A\n"}};
    for (const auto& way : ways) {
      MakeUsersFolder("out", names);
      const auto before = Tree(root_ + "/out");
      RunResult run = RunTazloC(way.args, root_, way.input);
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      EXPECT_EQ(Tree(root_ + "/out"), before) << run.out;
    }
  }
}

// A zip whose 2.txt fails its CRC: 1.txt and 3.txt replace the user's files, and the user's
// 2.txt stays as it was (unzip leaves the archive's bytes there; nothing is ever missing).
// ARJ goes through the extraction library, zip and 7z through the 7-Zip library.
TEST_F(TazloCKeep, AnEntryThatFailsItsCheckLeavesTheUsersFileOfItsName) {
  fs::create_directories(root_ + "/src");
  for (const char* name : {"1.txt", "2.txt", "3.txt"})
    WriteFileBytes(root_ + "/src/" + name, std::string(name) + " " + Words(50, name[0]));
  const struct {
    const char* archive;
    const char* tool;
    const char* make;
  } kinds[] = {
      {"a.zip", "zip", "cd src && zip -q -0 ../a.zip 1.txt 2.txt 3.txt"},
      {"a.arj", "arj", "cd src && arj a -y -m0 ../a.arj 1.txt 2.txt 3.txt > /dev/null"},
      {"a.7z", "7z", "cd src && 7z a -ms=off -m0=copy ../a.7z 1.txt 2.txt 3.txt > /dev/null"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.archive);
    if (!HaveTool(kind.tool)) continue;
    ASSERT_EQ(Shell(kind.make), 0);
    // A byte inside 2.txt's stored data.
    const std::string archive = root_ + "/" + kind.archive;
    const std::string bytes = ReadFileBytes(archive);
    const size_t at = bytes.find("2.txt " + Words(50, '2').substr(0, 20));
    ASSERT_NE(at, std::string::npos);
    WriteFileBytes(archive, Flipped(bytes, at + 40));
    MakeUsersFolder("out", {"1.txt", "2.txt", "3.txt"});
    RunResult run = RunTazloC({"-x", "-do", kind.archive, "out"}, root_);
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(ReadFileBytes(root_ + "/out/1.txt"), ReadFileBytes(root_ + "/src/1.txt"));
    EXPECT_EQ(ReadFileBytes(root_ + "/out/2.txt"), "the user's own 2.txt\n") << run.out;
    EXPECT_EQ(ReadFileBytes(root_ + "/out/3.txt"), ReadFileBytes(root_ + "/src/3.txt"));
    EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
  }
}

// Ctrl+C, a termination request, a closed output pipe or a kill while -x -do replaces a user's
// large file: the user's file is there afterwards with its own bytes (a kill may leave a hidden
// copy beside it, nothing else does).
TEST_F(TazloCKeep, ACancelWhileReplacingLeavesTheUsersFile) {
  fs::create_directories(root_ + "/src");
  // Large enough that writing it outlasts the signal; a name printed first holds the run until
  // it is stopped.
  const std::string big(64 << 20, 'z');
  WriteFileBytes(root_ + "/src/big.bin", big);
  WriteFileBytes(root_ + "/src/a.txt", "first\n");
  ASSERT_EQ(Shell("cd src && zip -q ../a.zip a.txt big.bin && tar -czf ../a.tar.gz a.txt big.bin"), 0);
  const struct {
    int sig;
    int status;
  } cases[] = {{SIGINT, kCanceled}, {SIGTERM, 128 + SIGTERM}, {0, kCanceled}, {SIGKILL, 128 + SIGKILL}};
  for (const char* archive : {"a.zip", "a.tar.gz"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(archive) + " signal " + std::to_string(c.sig));
      RunResult run;
      bool endedFirst = true;
      for (int round = 0; round < 5 && endedFirst; ++round) {
        MakeUsersFolder("out", {"big.bin"});
        run = RunAndSignal({"-x", "-do", archive, "out"}, root_, "big.bin", c.sig, &endedFirst);
      }
      ASSERT_FALSE(endedFirst) << "every run ended before it could be stopped";
      const std::string left = fs::exists(root_ + "/out/big.bin") ? ReadFileBytes(root_ + "/out/big.bin") : "<missing>";
      // A closed pipe is met at the next line printed: a run whose work was all done by then
      // cancels nothing, and the archive's whole copy took the name.
      if (c.sig == 0 && run.exitCode == 0) {
        EXPECT_TRUE(left == big) << "cut: " << left.size() << " bytes";
      } else {
        EXPECT_EQ(run.exitCode, c.status) << run.out;
        EXPECT_EQ(left, "the user's own big.bin\n") << run.out;
      }
      if (c.sig != SIGKILL) EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
    }
  }
}

// A hidden copy whose maker is gone (a run killed while it replaced a file) goes with the next run
// that writes into its folder; a running process's copy stays, and so does whatever is not such
// a copy. The maker is told by the process id and start time its copy's name holds: an id that a
// later process took again is no maker.
TEST_F(TazloCKeep, TheNextRunIntoAFolderRemovesTheCopiesOfKilledRuns) {
  fs::create_directories(root_ + "/src/sub");
  WriteFileBytes(root_ + "/src/sub/a.txt", "the archive's a\n");
  WriteFileBytes(root_ + "/src/top.txt", "top\n");
  ASSERT_EQ(Shell("cd src && tar -cf ../a.tar top.txt sub"), 0);
  // An id no process has now: a child that has ended and been reaped.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string self = std::to_string(getpid());
  const unsigned long long started = OwnStartTime();
  ASSERT_NE(started, 0u) << "no start time for this process in /proc";
  const struct {
    std::string name;
    bool goes;
  } cases[] = {
      {".tazlo-new-" + dead + "-" + std::to_string(started) + "-7", true},
      {".tazlo-new-" + dead + "-3", true},  // as earlier builds named them
      {".tazlo-new-" + self + "-" + std::to_string(started + 1) + "-4", true},  // the id taken again
      {".tazlo-new-" + self + "-" + std::to_string(started) + "-5", false},     // a running maker
      {".tazlo-new-" + self + "-6", false},  // no start time: a process has the id
      {".tazlo-new-" + dead + "-x", false},
      {".tazlo-newer-" + dead + "-1-2", false},
  };
  fs::create_directories(root_ + "/out/sub");
  for (const auto& c : cases) WriteFileBytes(root_ + "/out/sub/" + c.name, "a copy\n");
  // A link of a copy's name is no copy: it stays, and so does what it leads to.
  WriteFileBytes(root_ + "/target", "kept\n");
  fs::create_symlink(root_ + "/target", root_ + "/out/sub/.tazlo-new-" + dead + "-8");
  // The target folder, written in for top.txt, is looked at too.
  WriteFileBytes(root_ + "/out/.tazlo-new-" + dead + "-9", "a copy\n");
  const RunResult run = RunTazloC({"-x", "-do", "a.tar", "out"}, root_);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(ReadFileBytes(root_ + "/out/sub/a.txt"), "the archive's a\n");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root_ + "/out/sub/" + c.name), !c.goes) << c.name;
  EXPECT_TRUE(fs::is_symlink(root_ + "/out/sub/.tazlo-new-" + dead + "-8"));
  EXPECT_EQ(ReadFileBytes(root_ + "/target"), "kept\n");
  EXPECT_FALSE(fs::exists(root_ + "/out/.tazlo-new-" + dead + "-9"));
}

// A run killed while it replaces a user's file leaves its hidden copy; the next run into the
// folder removes it and replaces the file whole.
TEST_F(TazloCKeep, ACopyLeftByAKilledRunGoesWithTheNextRun) {
  fs::create_directories(root_ + "/src");
  const std::string big(64 << 20, 'z');
  WriteFileBytes(root_ + "/src/big.bin", big);
  WriteFileBytes(root_ + "/src/a.txt", "first\n");
  ASSERT_EQ(Shell("cd src && tar -cf ../a.tar a.txt big.bin"), 0);
  RunResult run;
  bool endedFirst = true;
  bool left = false;
  for (int round = 0; round < 5 && !left; ++round) {
    MakeUsersFolder("out", {"big.bin"});
    run = RunAndSignal({"-x", "-do", "a.tar", "out"}, root_, "big.bin", SIGKILL, &endedFirst);
    left = !endedFirst && !HiddenCopies(root_ + "/out").empty();
  }
  ASSERT_TRUE(left) << "no run was killed with its copy made";
  EXPECT_EQ(ReadFileBytes(root_ + "/out/big.bin"), "the user's own big.bin\n");
  run = RunTazloC({"-x", "-do", "a.tar", "out"}, root_);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
  EXPECT_TRUE(ReadFileBytes(root_ + "/out/big.bin") == big);
}

// A run that fails but keeps files keeps the archive's own folders, empty ones too, whether its
// target was made by the run or was there before (the file it kept lies in no folder it made).
TEST_F(TazloCKeep, AFailedRunThatKeptFilesKeepsItsFoldersInAnyTarget) {
  fs::create_directories(root_ + "/src/empty");
  WriteFileBytes(root_ + "/src/a.txt", "whole\n");
  WriteFileBytes(root_ + "/src/bad.txt", "bad " + Words(40, 3));
  ASSERT_EQ(Shell("cd src && zip -q -0 -r ../a.zip a.txt empty bad.txt"), 0);
  const std::string bytes = ReadFileBytes(root_ + "/a.zip");
  const size_t at = bytes.find("bad " + Words(40, 3).substr(0, 20));
  ASSERT_NE(at, std::string::npos);
  WriteFileBytes(root_ + "/a.zip", Flipped(bytes, at + 30));
  for (const char* target : {"new", "there"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "there") fs::create_directories(root_ + "/there");
    RunResult run = RunTazloC({"-x", "a.zip", target}, root_);
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(ReadFileBytes(root_ + "/" + target + "/a.txt"), "whole\n");
    EXPECT_TRUE(fs::is_directory(root_ + "/" + target + "/empty")) << run.out;
    EXPECT_FALSE(fs::exists(root_ + "/" + target + "/bad.txt"));
  }
}

}  // namespace
