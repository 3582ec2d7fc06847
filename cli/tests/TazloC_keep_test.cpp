// The user's own files through TazloC: an archive extracted over a folder that holds files of
// the same names, with "replace" (-do, or "A" at the question), and then a run that fails or is
// cancelled. Whatever happens, each of the user's files is there afterwards, with its own bytes
// or with the archive's whole copy, never missing or cut; no hidden copy is left behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

// This process's mark as a run's copies carry it: its id, its start (in clock ticks since boot,
// the 22nd field of its stat line, counted after the name in parentheses), its PID and time
// namespaces and the boot's id without its dashes. Empty parts when /proc does not tell.
struct ProcessMark {
  std::string pid, started, pidSpace, timeSpace, boot;
  std::string Text() const { return pid + "-" + started + "-" + pidSpace + "-" + timeSpace + "-" + boot; }
};
ProcessMark OwnMark() {
  ProcessMark mark;
  mark.pid = std::to_string(getpid());
  const std::string line = ReadFileBytes("/proc/self/stat");
  const size_t name = line.rfind(')');
  if (name != std::string::npos) {
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
      if (i == 22) mark.started = field;
  }
  auto space = [](const char* kind) {
    std::error_code ec;
    const std::string link = fs::read_symlink(std::string("/proc/self/ns/") + kind, ec).string();
    const size_t open = link.find('[');
    return ec || open == std::string::npos ? std::string("0") : link.substr(open + 1, link.size() - open - 2);
  };
  mark.pidSpace = space("pid");
  mark.timeSpace = space("time");
  for (char c : ReadFileBytes("/proc/sys/kernel/random/boot_id"))
    if (std::isxdigit(static_cast<unsigned char>(c))) mark.boot += c;
  return mark;
}

// A run of TazloC held still (SIGSTOP) while its hidden copy is in a folder. held is the
// process that writes the copy: the run itself, or the child of the unshare that started it.
struct HeldRun {
  pid_t pid = -1, held = -1;
  int out = -1;
};

// The child of process pid, or -1 while it has none.
pid_t ChildOf(pid_t pid) {
  const std::string children =
      ReadFileBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

// Waits until process pid is stopped: true, or false once it is gone.
bool WaitStopped(pid_t pid) {
  for (;;) {
    const std::string line = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = line.rfind(") ");
    if (name == std::string::npos || name + 2 >= line.size()) return false;
    const char state = line[name + 2];
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == 'X') return false;
    sched_yield();
  }
}

// Starts the program (g_program) with args and holds it still as soon as a hidden copy shows in
// folder. False when it ended first (or never got that far); its output is then dropped.
bool HoldOnceACopyShows(const std::vector<std::string>& args, const std::string& cwd, const std::string& folder,
                        bool heldIsChild, HeldRun* run) {
  int fromChild[2];
  if (pipe(fromChild) != 0) return false;
  run->pid = StartTazloC(args, cwd, fromChild);
  close(fromChild[1]);
  run->out = fromChild[0];
  int status = 0;
  while (waitpid(run->pid, &status, WNOHANG) == 0) {
    if (HiddenCopies(folder).empty()) continue;
    run->held = heldIsChild ? ChildOf(run->pid) : run->pid;
    if (run->held < 0 || kill(run->held, SIGSTOP) != 0 || !WaitStopped(run->held)) break;
    // The copy may have taken its name just before the stop: a held run still has it.
    if (!HiddenCopies(folder).empty()) return true;
    kill(run->held, SIGCONT);
    break;
  }
  char buffer[4096];
  while (read(run->out, buffer, sizeof buffer) > 0) {
  }
  close(run->out);
  waitpid(run->pid, &status, 0);
  return false;
}

// Lets a held run go on, and its end.
RunResult Resume(HeldRun& run) {
  kill(run.held, SIGCONT);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(run.out, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
  close(run.out);
  int status = 0;
  waitpid(run.pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs TazloC and kills it (SIGKILL) as soon as a hidden copy shows in folder: true when it was
// killed so, false when it ended first.
bool KillOnceACopyShows(const std::vector<std::string>& args, const std::string& cwd, const std::string& folder) {
  HeldRun run;
  if (!HoldOnceACopyShows(args, cwd, folder, false, &run)) return false;
  kill(run.held, SIGKILL);
  return Resume(run).exitCode == 128 + SIGKILL;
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

// The compressed tars of the cut and cancel tests, made of t.tar: a.bin b.bin c.bin d.bin of
// random bytes (xz stores them as they are, so a byte of a.bin can be found in the file).
struct CompressedTar {
  const char* archive;
  const char* tool;
  const char* make;
};
constexpr CompressedTar kCompressedTars[] = {
    {"t.tar.gz", "gzip", "gzip -n -c t.tar > t.tar.gz"},
    {"t.tar.xz", "xz", "xz -c t.tar > t.tar.xz"},
    {"t.tar.Z", "compress", "compress -c t.tar > t.tar.Z"},
    {"t.tar.bz2", "bzip2", "bzip2 -c t.tar > t.tar.bz2"},
};
// A tar with fixed times, owner and order: the same bytes on every run.
#define FIXED_TAR "tar --format=gnu --mtime=@0 --owner=0 --group=0 --numeric-owner --sort=name"
constexpr const char* kFixedTar = FIXED_TAR " -cf t.tar";

// A .Z has no check value: a byte changed in it may decode to other bytes without a word (GNU
// tar, bsdtar, 7z and uncompress all give them with status 0), and whether it does depends on
// every byte before it. The damage made here is one LZW sees: the first byte from `from` on whose
// change makes uncompress refuse the file (a code its table does not hold yet). On an archive
// made with fixed times, owner and order it is the same byte on every run.
std::string LzwSeenDamage(const std::string& root, const std::string& archive, size_t from) {
  const std::string bytes = ReadFileBytes(root + "/" + archive);
  for (size_t at = from; at < bytes.size() && at < from + 4096; ++at) {
    const std::string changed = Flipped(bytes, at);
    WriteFileBytes(root + "/lzw-try.Z", changed);
    if (RunIn(root, "compress -dc lzw-try.Z > /dev/null 2>&1") != 0) return changed;
  }
  ADD_FAILURE() << "no byte of " << archive << " from " << from << " on makes a damage LZW sees";
  return bytes;
}

// The compressed tar kind.archive, made from root/t.tar, with a byte changed where only the
// stream's check at its end sees it, inside a.bin (its first member): gzip's stream is made of
// the tar with a byte of a.bin changed and given the check value of the right one; xz stores
// random bytes as they are, and one of them is changed in the file; a bzip2 file's first block
// has its check value changed. A .Z has no check to fail, and LZW's full table takes any code
// of random bytes: it is cut short instead, at 60 %.
std::string DamagedInA(const std::string& root, const CompressedTar& kind) {
  const std::string archive = root + "/" + kind.archive;
  const std::string right = ReadFileBytes(archive);
  const std::string tool = kind.tool;
  if (tool == "compress") return right.substr(0, right.size() * 6 / 10);
  std::string tar = ReadFileBytes(root + "/t.tar");
  if (tool == "xz") {
    const size_t at = right.find(tar.substr(512 + 4096, 64));
    EXPECT_NE(at, std::string::npos) << "a.bin's bytes are not stored as they are";
    return at == std::string::npos ? right : Flipped(right, at + 20);
  }
  if (tool == "bzip2") return Flipped(right, 10);
  WriteFileBytes(root + "/t-changed.tar", Flipped(tar, 512 + 4096 + 20));
  EXPECT_EQ(RunIn(root, "gzip -n -c t-changed.tar > t-changed.gz"), 0);
  std::string changed = ReadFileBytes(root + "/t-changed.gz");
  // gzip's trailer: the CRC-32 of what it holds, then its size.
  changed.replace(changed.size() - 8, 4, right.substr(right.size() - 8, 4));
  return changed;
}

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
      {"a.tar.Z", "compress", FIXED_TAR " -cf - src | compress -c > a.tar.Z"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.archive);
    if (!HaveTool(kind.tool)) continue;
    ASSERT_EQ(Shell(kind.make), 0);
    const std::string archive = root_ + "/" + kind.archive;
    // A .Z has no check: its damage is one LZW sees (see LzwSeenDamage), in a fixed archive.
    WriteFileBytes(archive, std::string(kind.tool) == "compress"
                                ? LzwSeenDamage(root_, kind.archive, fs::file_size(archive) / 2)
                                : Flipped(ReadFileBytes(archive), fs::file_size(archive) / 2));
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

// A compressed tar cut short before its stream's check: no check has passed over any byte it
// gave, so every file of the user's stays with its own bytes, damaged archive or not, whatever
// answer replaced it, and no hidden copy is left; a file made where nothing was comes out whole
// before the cut, as tar gives it. Cut inside c.bin and d.bin, and in the last bytes (a gzip
// file's trailer: its check value).
TEST_F(TazloCKeep, ACompressedTarCutShortKeepsEveryFileOfTheUser) {
  constexpr size_t kSize = 256 << 10;
  fs::create_directories(root_ + "/src");
  std::map<std::string, std::string> source;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    source[name] = RandomBytes(kSize, name[0]);
    WriteFileBytes(root_ + "/src/" + name, source[name]);
  }
  ASSERT_EQ(Shell(std::string("cd src && ") + kFixedTar + " a.bin b.bin c.bin d.bin && mv t.tar .."), 0);
  for (const auto& kind : kCompressedTars) {
    if (!HaveTool(kind.tool)) continue;
    ASSERT_EQ(Shell(kind.make), 0) << kind.archive;
    const std::string whole = ReadFileBytes(root_ + "/" + kind.archive);
    const std::string damaged = DamagedInA(root_, kind);
    for (const bool isDamaged : {false, true}) {
      const std::string& bytes = isDamaged ? damaged : whole;
      // A .Z has no end of its own: its last bytes are the tar's padding of zeros, and one cut
      // there holds the whole tar.
      const bool lzw = std::string(kind.tool) == "compress";
      for (const size_t cut : {bytes.size() * 6 / 10, bytes.size() * 9 / 10, lzw ? 0 : bytes.size() - 4}) {
        if (cut == 0) continue;
        SCOPED_TRACE(std::string(kind.archive) + (isDamaged ? ", damaged in a.bin" : "") + ", cut at " +
                     std::to_string(cut) + " of " + std::to_string(bytes.size()));
        WriteFileBytes(root_ + "/cut-" + kind.archive, bytes.substr(0, cut));
        // b.bin is new: nothing of that name was there.
        const struct {
          std::vector<std::string> args;
          std::string input;
        } ways[] = {{{"-x", "-do", std::string("cut-") + kind.archive, "out"}, ""},
                    {{"-x", std::string("cut-") + kind.archive, "out"}, "A\n"}};
        for (const auto& way : ways) {
          MakeUsersFolder("out", {"a.bin", "c.bin", "d.bin"});
          const auto before = Tree(root_ + "/out");
          RunResult run = RunTazloC(way.args, root_, way.input);
          EXPECT_EQ(run.exitCode, kFailed) << run.out;
          auto after = Tree(root_ + "/out");
          // bzip2 gives nothing of a block cut short, and b.bin's block may be the cut one; a
          // damaged file cut after the check that finds it keeps nothing, as when it is whole.
          if (after.count("b.bin") != 0) {
            EXPECT_TRUE(after["b.bin"] == source["b.bin"]) << "b.bin not whole\n" << run.out;
          } else {
            EXPECT_TRUE(isDamaged || std::string(kind.tool) == "bzip2") << "b.bin did not come out\n" << run.out;
          }
          after.erase("b.bin");
          EXPECT_EQ(after, before) << run.out;
          EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
        }
      }
    }
  }
}

// A damaged compressed tar cancelled after a.bin came out, before its stream's check: by the
// end of input at b.bin's question (a.bin answered "y"), and by Ctrl+C while a larger file
// after it is written. The user's a.bin keeps its own bytes, and no hidden copy is left.
TEST_F(TazloCKeep, ACompressedTarCancelledBeforeItsCheckKeepsEveryFileOfTheUser) {
  fs::create_directories(root_ + "/src");
  std::map<std::string, std::string> source;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    source[name] = RandomBytes(256 << 10, name[0]);
    WriteFileBytes(root_ + "/src/" + name, source[name]);
  }
  // Zeros decode faster than anything: Ctrl+C still finds big.bin being written, as the run
  // waits on its output.
  WriteFileBytes(root_ + "/src/big.bin", std::string(64 << 20, '\0'));
  for (const auto& kind : kCompressedTars) {
    if (!HaveTool(kind.tool)) continue;
    for (const bool signalled : {false, true}) {
      SCOPED_TRACE(std::string(kind.archive) + (signalled ? ", Ctrl+C in big.bin" : ", input ends at b.bin"));
      const std::vector<std::string> names = signalled ? std::vector<std::string>{"a.bin", "big.bin"}
                                                       : std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"};
      std::string members;
      for (const std::string& name : names) members += " " + name;
      ASSERT_EQ(Shell(std::string("cd src && ") + kFixedTar + members + " && mv t.tar .. && cd .. && " + kind.make), 0);
      WriteFileBytes(root_ + "/" + kind.archive, DamagedInA(root_, kind));
      MakeUsersFolder("out", names);
      const auto before = Tree(root_ + "/out");
      RunResult run;
      if (signalled) {
        run = RunAndSignal({"-x", "-do", kind.archive, "out"}, root_, "big.bin", SIGINT);
        // The damage may be met before the signal is: the run fails then.
        EXPECT_TRUE(run.exitCode == kCanceled || run.exitCode == kFailed) << run.out;
      } else {
        run = RunTazloC({"-x", kind.archive, "out"}, root_, "y\n");
        EXPECT_EQ(run.exitCode, kCanceled) << run.out;
        EXPECT_NE(run.out.find("Canceled."), std::string::npos) << run.out;
      }
      EXPECT_EQ(Tree(root_ + "/out"), before) << run.out;
      EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
    }
  }
}

// A member stored twice (tar -r) over a file of the user's: one question for the name, the
// later member replaces the earlier one's copy without another, and the earlier copy goes; the
// user's file ends with the later member's bytes. A plain tar and the same in a gzip file.
TEST_F(TazloCKeep, AMemberStoredTwiceIsAskedOnceAndLeavesOneCopy) {
  fs::create_directories(root_ + "/src");
  WriteFileBytes(root_ + "/src/a.txt", "the first a.txt\n");
  WriteFileBytes(root_ + "/src/b.txt", "b\n");
  ASSERT_EQ(Shell(std::string("cd src && ") + kFixedTar + " a.txt b.txt && mv t.tar .."), 0);
  WriteFileBytes(root_ + "/src/a.txt", "the later a.txt, stored after the first\n");
  ASSERT_EQ(Shell("cd src && " FIXED_TAR " -rf ../t.tar a.txt"), 0);
  ASSERT_EQ(Shell("gzip -n -c t.tar > t.tar.gz"), 0);
  for (const char* archive : {"t.tar", "t.tar.gz"}) {
    SCOPED_TRACE(archive);
    MakeUsersFolder("out", {"a.txt"});
    // One answer: a second question would meet the end of input and cancel.
    RunResult run = RunTazloC({"-x", archive, "out"}, root_, "y\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFileBytes(root_ + "/out/a.txt"), "the later a.txt, stored after the first\n") << run.out;
    EXPECT_EQ(ReadFileBytes(root_ + "/out/b.txt"), "b\n");
    EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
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
// a copy. The maker is proven gone by the mark its copy's name holds: its process id and start
// time, read in the PID and time namespaces and the boot the mark names, which must be this
// run's. An id that a later process took again is no maker; an id of another namespace (a
// sandbox writing into the same folder) or a name without namespaces proves nothing.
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
  const ProcessMark self = OwnMark();
  ASSERT_FALSE(self.started.empty() || self.pidSpace == "0" || self.boot.size() != 32)
      << "/proc does not tell this process's start, namespace and boot: " << self.Text();
  ProcessMark dead = self, restarted = self, foreign = self, otherBoot = self;
  dead.pid = std::to_string(child);
  restarted.started = std::to_string(std::stoull(self.started) + 1);
  foreign.pid = dead.pid;
  foreign.pidSpace = std::to_string(std::stoull(self.pidSpace) + 1);
  otherBoot.pid = dead.pid;
  otherBoot.boot = std::string(32, self.boot[0] == 'a' ? 'b' : 'a');
  const std::string copy = ".tazlo-new-";
  const struct {
    std::string name;
    bool goes;
  } cases[] = {
      {copy + dead.Text() + "-7", true},
      {copy + restarted.Text() + "-4", true},  // the id taken again
      {copy + self.Text() + "-5", false},      // a running maker
      {copy + foreign.Text() + "-6", false},   // a maker in another PID namespace
      {copy + otherBoot.Text() + "-3", false},
      {copy + dead.pid + "-" + self.started + "-2", false},  // nothing to tell its namespace by
      {copy + dead.pid + "-1", false},
      {copy + dead.Text() + "-x", false},
      {".tazlo-newer-" + dead.Text() + "-2", false},
  };
  fs::create_directories(root_ + "/out/sub");
  for (const auto& c : cases) WriteFileBytes(root_ + "/out/sub/" + c.name, "a copy\n");
  // A link of a copy's name is no copy: it stays, and so does what it leads to.
  WriteFileBytes(root_ + "/target", "kept\n");
  fs::create_symlink(root_ + "/target", root_ + "/out/sub/" + copy + dead.Text() + "-8");
  // The target folder, written in for top.txt, is looked at too.
  WriteFileBytes(root_ + "/out/" + copy + dead.Text() + "-9", "a copy\n");
  const RunResult run = RunTazloC({"-x", "-do", "a.tar", "out"}, root_);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(ReadFileBytes(root_ + "/out/sub/a.txt"), "the archive's a\n");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root_ + "/out/sub/" + c.name), !c.goes) << c.name;
  EXPECT_TRUE(fs::is_symlink(root_ + "/out/sub/" + copy + dead.Text() + "-8"));
  EXPECT_EQ(ReadFileBytes(root_ + "/target"), "kept\n");
  EXPECT_FALSE(fs::exists(root_ + "/out/" + copy + dead.Text() + "-9"));
}

// A working folder that a killed "Extract Here (into a folder when needed)" of the window or the
// file manager left in a folder goes with the console's extraction into that folder, with all it
// holds; one of a running maker stays, and a link of such a name stays a link, what it leads to
// untouched.
TEST_F(TazloCKeep, AnExtractionRemovesTheWorkingFoldersOfKilledRuns) {
  WriteFileBytes(root_ + "/src/top/a.txt", "a\n");
  ASSERT_EQ(Shell("cd src && tar -cf ../a.tar top"), 0);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ProcessMark dead = OwnMark();
  const ProcessMark self = dead;
  dead.pid = std::to_string(child);
  const std::string part = ".tazlo-part-";  // the working folders' names, as the window makes them
  const std::string gone = part + dead.Text() + "-0", running = part + self.Text() + "-1",
                    link = part + dead.Text() + "-2";
  WriteFileBytes(root_ + "/out/" + gone + "/deep/half.bin", "half");
  fs::create_symlink(root_ + "/elsewhere", root_ + "/out/" + gone + "/deep/away");
  WriteFileBytes(root_ + "/out/" + running + "/half.bin", "half");
  WriteFileBytes(root_ + "/elsewhere/kept.txt", "kept\n");
  fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/out/" + link);
  const RunResult run = RunTazloC({"-x", "-do", "a.tar", "out"}, root_);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(ReadFileBytes(root_ + "/out/top/a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/out/" + gone)));
  EXPECT_TRUE(fs::exists(root_ + "/out/" + running + "/half.bin"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/out/" + link));
  EXPECT_EQ(ReadFileBytes(root_ + "/elsewhere/kept.txt"), "kept\n");
}

// The archive of the held-run tests: big.bin, whose copy is written while the run is held, and
// many members after it, so that the copies wait a while for the run's end to take their names.
std::string BigThenMany(const std::string& root) {
  fs::create_directories(root + "/src/later");
  const std::string big(16 << 20, 'z');
  WriteFileBytes(root + "/src/big.bin", big);
  for (int i = 0; i < 600; i++) WriteFileBytes(root + "/src/later/" + std::to_string(i) + ".txt", "later\n");
  EXPECT_EQ(RunIn(root, "cd src && tar -cf ../a.tar big.bin later"), 0);
  return big;
}

// A run in another PID namespace (a sandboxed program writing into the same folder) while a run
// here writes into that folder: its copy is not this run's to sweep, whatever its id names here.
// It takes its name when that run ends, which completes.
TEST_F(TazloCKeep, ACopyOfARunInAnotherPidNamespaceStaysAndTakesItsName) {
  if (!HaveTool("unshare") || RunIn(root_, "unshare -Urpf --mount-proc true 2>/dev/null") != 0)
    GTEST_SKIP() << "unshare cannot make a PID namespace here";
  const std::string big = BigThenMany(root_);
  WriteFileBytes(root_ + "/src/new.txt", "new\n");
  ASSERT_EQ(Shell("cd src && tar -cf ../b.tar new.txt"), 0);
  const std::string saved = g_program;
  g_program = "/usr/bin/unshare";
  HeldRun sandboxed;
  bool held = false;
  for (int round = 0; round < 5 && !held; ++round) {
    MakeUsersFolder("out", {"big.bin"});
    held = HoldOnceACopyShows({"-Urpf", "--mount-proc", "--kill-child", kTazloC, "-x", "-do", "a.tar", "out"},
                              root_, root_ + "/out", true, &sandboxed);
  }
  g_program = saved;
  ASSERT_TRUE(held) << "no sandboxed run was held with its copy made";
  const std::vector<std::string> copies = HiddenCopies(root_ + "/out");
  const RunResult here = RunTazloC({"-x", "b.tar", "out"}, root_);
  EXPECT_EQ(here.exitCode, 0) << here.out;
  EXPECT_EQ(HiddenCopies(root_ + "/out"), copies);
  const RunResult there = Resume(sandboxed);
  EXPECT_EQ(there.exitCode, 0) << there.out;
  EXPECT_TRUE(ReadFileBytes(root_ + "/out/big.bin") == big) << there.out;
  EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
}

// A copy that something outside the run removed before it took its name: the run fails that
// entry and says so, and the user's file stays as it was.
TEST_F(TazloCKeep, ARunWhoseCopyVanishedFailsThatEntry) {
  BigThenMany(root_);
  HeldRun run;
  bool held = false;
  for (int round = 0; round < 5 && !held; ++round) {
    MakeUsersFolder("out", {"big.bin"});
    held = HoldOnceACopyShows({"-x", "-do", "a.tar", "out"}, root_, root_ + "/out", false, &run);
  }
  ASSERT_TRUE(held) << "no run was held with its copy made";
  for (const std::string& copy : HiddenCopies(root_ + "/out")) fs::remove(copy);
  const RunResult ended = Resume(run);
  EXPECT_EQ(ended.exitCode, kFailed) << ended.out;
  EXPECT_NE(ended.out.find("big.bin"), std::string::npos) << ended.out;
  EXPECT_EQ(ended.out.find("Completed."), std::string::npos) << ended.out;
  EXPECT_EQ(ReadFileBytes(root_ + "/out/big.bin"), "the user's own big.bin\n");
  EXPECT_EQ(ReadFileBytes(root_ + "/out/later/7.txt"), "later\n");
  EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
}

// A folder of the user's at a file entry's name is never replaced: the entry fails where it is
// met (its error comes before the next entry, nothing of it is written), status 1, the folder
// keeps all it holds, the other entries come out, and no hidden copy is left. The zip goes
// through the 7-Zip library, the ARJ through the extraction library.
TEST_F(TazloCKeep, AFolderOfTheUserAtAFilesNameStays) {
  fs::create_directories(root_ + "/src");
  WriteFileBytes(root_ + "/src/x.txt", "the archive's x\n");
  WriteFileBytes(root_ + "/src/y.txt", "the archive's y\n");
  const struct {
    const char* archive;
    const char* tool;
    const char* make;
  } kinds[] = {
      {"a.zip", "zip", "cd src && zip -q ../a.zip x.txt y.txt"},
      {"a.tar", "tar", "cd src && tar -cf ../a.tar x.txt y.txt"},
      {"a.arj", "arj", "cd src && arj a -y ../a.arj x.txt y.txt > /dev/null"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.archive);
    if (!HaveTool(kind.tool)) continue;
    ASSERT_EQ(Shell(kind.make), 0);
    MakeUsersFolder("out", {"x.txt/inner.txt"});
    const RunResult run = RunTazloC({"-x", "-do", kind.archive, "out"}, root_);
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(run.out.find("Completed."), std::string::npos) << run.out;
    const size_t error = run.out.find("Error", run.out.find("x.txt"));
    EXPECT_LT(error, run.out.find("y.txt")) << run.out;
    EXPECT_TRUE(fs::is_directory(root_ + "/out/x.txt"));
    EXPECT_EQ(ReadFileBytes(root_ + "/out/x.txt/inner.txt"), "the user's own x.txt/inner.txt\n");
    EXPECT_EQ(ReadFileBytes(root_ + "/out/y.txt"), "the archive's y\n");
    EXPECT_EQ(HiddenCopies(root_ + "/out"), std::vector<std::string>());
  }
}

// A run killed while it replaces a user's file leaves its hidden copy; the next run into the
// folder removes it and replaces the file whole.
TEST_F(TazloCKeep, ACopyLeftByAKilledRunGoesWithTheNextRun) {
  fs::create_directories(root_ + "/src");
  const std::string big(64 << 20, 'z');
  WriteFileBytes(root_ + "/src/big.bin", big);
  WriteFileBytes(root_ + "/src/a.txt", "first\n");
  // The members after big.bin keep its copy there a while longer: the copies take their names
  // when the run ends.
  fs::create_directories(root_ + "/src/later");
  for (int i = 0; i < 600; i++) WriteFileBytes(root_ + "/src/later/" + std::to_string(i) + ".txt", "later\n");
  ASSERT_EQ(Shell("cd src && tar -cf ../a.tar a.txt big.bin later"), 0);
  bool left = false;
  for (int round = 0; round < 5 && !left; ++round) {
    MakeUsersFolder("out", {"big.bin"});
    left = KillOnceACopyShows({"-x", "-do", "a.tar", "out"}, root_, root_ + "/out") &&
           !HiddenCopies(root_ + "/out").empty();
  }
  ASSERT_TRUE(left) << "no run was killed with its copy made";
  EXPECT_EQ(ReadFileBytes(root_ + "/out/big.bin"), "the user's own big.bin\n");
  RunResult run = RunTazloC({"-x", "-do", "a.tar", "out"}, root_);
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
