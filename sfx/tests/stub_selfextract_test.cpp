// Self-extractors as users meet them: written by TazloC -a -sfx (or put together from the stub
// and a peer's archive, the layout the writer gives), run as programs.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "SevenZipTestArchive.h"
#include "ClosedDescriptors.h"
#include "SfxTrailerBytes.h"
#include "UnicodeNames.h"
#include "ZipTestWriter.h"

using testsupport::Quote;
namespace fs = std::filesystem;

namespace {

const std::string kStub = TAZLO_BIN_DIR "/TazloSfx";
// The same program built with the hooks that make its windows answer themselves.
const std::string kHooksStub = TAZLO_SFX_TEST_HOOKS_STUB;
const std::string kTazloC = TAZLO_BIN_DIR "/TazloC";
using sfx_trailer::kTrailerOffset;
constexpr UInt32 kSfxZip = 12;  // the trailer's format word of a zip

bool HaveZipHandler() {
  sevenzip_test::RegisterAll();
  for (int i = 0; i < GetNumberOfArcs(); i++)
    if (GetArc(i)->Name == std::u16string(u"zip")) return true;
  return false;
}

std::string PutTogether(const std::string &archive, bool silent, UInt32 format = 0, const std::string &stub = kStub) {
  return sfx_trailer::SelfExtractor(testsupport::ReadFileBytes(stub), archive, silent, format);
}

// Where the silent word of a written self-extractor lies.
size_t SilentWordOffset(const std::string &exe) {
  size_t pos = kTrailerOffset + 92;
  for (int text = 0; text < 2; text++) {
    UInt32 count;
    memcpy(&count, exe.data() + pos, 4);
    pos += 4 + count;
  }
  return pos;
}

void WriteProgram(const std::string &path, const std::string &bytes) {
  testsupport::WriteFileBytes(path, bytes);
  chmod(path.c_str(), 0755);
}

// Runs a self-extractor without a terminal and without a display; its exit code.
int RunSfx(const std::string &program) {
  return testsupport::Run("env -u DISPLAY -u WAYLAND_DISPLAY setsid " + Quote(program) + " </dev/null >/dev/null 2>&1");
}

// Every file and folder below root with its bytes and mode, names relative to root.
std::map<std::string, std::pair<std::string, unsigned>> Snapshot(const std::string &root,
                                                                 const std::string &skip = "") {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == skip) continue;
    struct stat st;
    lstat(it->path().c_str(), &st);
    const bool file = S_ISREG(st.st_mode);
    out[rel] = {file ? testsupport::ReadFileBytes(it->path()) : std::string(), file ? (unsigned)(st.st_mode & 07777) : 0u};
  }
  return out;
}

struct Source {
  testsupport::ScratchDir dir;
  Source() {
    fs::create_directories(dir / "src/tree/sub/deeper");
    fs::create_directories(dir / "src/tree/empty");
    testsupport::WriteFileBytes(dir / "src/tree/words.txt", WordsAndNoise(400000, 7));
    testsupport::WriteFileBytes(dir / "src/tree/sub/noise.bin", PatternBytes(90000, 5));
    testsupport::WriteFileBytes(dir / "src/tree/sub/deeper/zero", "");
    fs::copy_file("/bin/true", dir / "src/tree/tool");  // an executable for the branch filters
    chmod((dir / "src/tree/tool").c_str(), 0750);
    chmod((dir / "src/tree/words.txt").c_str(), 0604);
  }
};

bool HaveWriter() { return fs::exists(kTazloC) && fs::exists(kStub); }

// TazloC -a ... -sfx; the written program's bytes, empty when it failed.
std::string WriteWithTazloC(const Source &src, const std::vector<std::string> &options, const std::string &name) {
  std::string command = "env -u TAZLO_REGISTRY_DIR ASAN_OPTIONS=detect_leaks=0 " + Quote(kTazloC) + " -a";
  for (const std::string &o : options) command += " " + Quote(o);
  command += " -sfx tree " + Quote(src.dir / name) + " </dev/null >/dev/null 2>&1";
  if (testsupport::RunIn(src.dir / "src", command) != 0) return "";
  return testsupport::ReadFileBytes(src.dir / (name + ".exe"));
}

// A program on a pseudo-terminal: waits for each prompt and types its answer, or sends it a
// signal.
struct PtyRun {
  int ExitCode = -1;  // 128 when a signal ended it
  int Signal = 0;
  std::string Output;
};

struct PtySay {
  std::string Prompt;
  std::string Answer;
  int Signal = 0;  // sent in place of the answer
};

// cwd: the folder it starts in (empty: the test's own); environment: "NAME=value" settings.
PtyRun RunOnPty(const std::string &program, const std::vector<PtySay> &dialogue, const std::string &cwd = "",
                const std::vector<std::string> &environment = {}) {
  PtyRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slaveName = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const std::string &setting : environment) putenv(strdup(setting.c_str()));
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), (char *)nullptr);
    _exit(127);
  }
  size_t step = 0, searchFrom = 0;
  bool closed = false;
  // Read until the program's side of the terminal is gone; a program that is still there after
  // four minutes (a question nobody answers) is ended below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof(buf));
      if (n > 0) run.Output.append(buf, (size_t)n);
      else closed = true;  // the program's side of the terminal is gone
    }
    // Each prompt is looked for behind the previous answer.
    const size_t at = step < dialogue.size() ? run.Output.find(dialogue[step].Prompt, searchFrom) : std::string::npos;
    if (at != std::string::npos) {
      run.Output += "<answered>";
      searchFrom = run.Output.size();
      // Ctrl+C and Ctrl+D alone, as a user presses them; any other answer as a line.
      const bool control = dialogue[step].Answer == "\x03" || dialogue[step].Answer == "\x04";
      const std::string answer = dialogue[step].Answer + (control ? "" : "\n");
      if (dialogue[step].Signal != 0) kill(pid, dialogue[step].Signal);
      else if (write(master, answer.data(), answer.size()) < 0) break;
      step++;
    }
  }
  int status = 0;
  for (int waited = 0; waited < 300; waited++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      close(master);
      return run;
    }
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  return run;
}

struct WriterCase {
  const char *Name;
  bool Zip;
  std::vector<std::string> Options;
  const char *Password;
};

TEST(SfxSelfExtract, WrittenByTazloCExtractWithModes) {
  ASSERT_TRUE(HaveWriter()) << "TazloC or TazloSfx is not built";
  Source src;
  const WriterCase cases[] = {
      {"7z-lzma", false, {"-f=7z"}, ""},
      {"7z-lzma2", false, {"-f=7z", "-cm=LZMA2", "-mt=2"}, ""},
      {"7z-ppmd", false, {"-f=7z", "-cm=PPMD"}, ""},
      {"7z-bzip2", false, {"-f=7z", "-cm=BZip2"}, ""},
      {"7z-solid", false, {"-f=7z", "-solid"}, ""},
      {"7z-bcj2", false, {"-f=7z", "-cl=5"}, ""},  // the top level puts executables through BCJ2
      {"7z-aes-headers", false, {"-f=7z", "-crypt=AES256", "-p=pw", "-he"}, "pw"},
      {"zip-deflate", true, {}, ""},
      {"zip-deflate64", true, {"-cm=Deflate64"}, ""},
      {"zip-bzip2", true, {"-cm=BZip2"}, ""},
      {"zip-lzma", true, {"-cm=LZMA"}, ""},
      {"zip-ppmd", true, {"-cm=PPMD"}, ""},
      {"zip-aes", true, {"-crypt=AES256", "-p=pw"}, "pw"},
      {"zip-zipcrypto", true, {"-crypt=ZipCrypto", "-p=pw"}, "pw"},
  };
  const auto expected = Snapshot(src.dir / "src");
  for (const WriterCase &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Zip) ASSERT_TRUE(HaveZipHandler()) << "the zip handler is not registered";
    if (c.Password[0] && !c.Zip) ASSERT_TRUE(sevenzip_test::HaveSevenZipAes()) << "the 7zAES decryptor is not registered";
    std::string exe = WriteWithTazloC(src, c.Options, c.Name);
    ASSERT_GT(exe.size(), kTrailerOffset);
    if (std::string(c.Name) == "7z-bcj2") {
      const size_t at = exe.find(std::string("7z\xBC\xAF\x27\x1C", 6), kTrailerOffset);
      ASSERT_NE(at, std::string::npos);
      testsupport::WriteFileBytes(src.dir / "bcj2.7z", exe.substr(at));
      EXPECT_EQ(testsupport::Run("7zz l -slt " + Quote(src.dir / "bcj2.7z") + " | grep -q 'Method = BCJ2'"), 0);
    }
    const std::string target = src.dir / (std::string("out-") + c.Name);
    fs::create_directories(target);
    if (c.Password[0]) {
      // The silent form asks nothing, so the password comes through the terminal form.
      WriteProgram(src.dir / (std::string("setup-") + c.Name), exe);
      const PtyRun run =
          RunOnPty(src.dir / (std::string("setup-") + c.Name), {{"extract to [", target}, {"password", c.Password}});
      EXPECT_EQ(run.ExitCode, 1) << run.Output;
      EXPECT_TRUE(Snapshot(target) == expected);
      continue;
    }
    exe[SilentWordOffset(exe)] = 1;
    WriteProgram(target + "/setup", exe);
    EXPECT_EQ(RunSfx(target + "/setup"), 1);
    EXPECT_TRUE(Snapshot(target, "setup") == expected);
  }
}

TEST(SfxSelfExtract, TerminalAnswersFolderOverwriteAndPassword) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  Source src;
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 ../t.7z tree >/dev/null"), 0);
  WriteProgram(src.dir / "setup", PutTogether(testsupport::ReadFileBytes(src.dir / "t.7z"), false));
  const std::string target = src.dir / "dest";
  fs::create_directories(target + "/tree");
  testsupport::WriteFileBytes(target + "/tree/words.txt", "old and longer than nothing");
  const PtyRun run = RunOnPty(src.dir / "setup", {{"extract to [", target}, {"[s]kip, [o]verwrite", "o"}});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_EQ(testsupport::ReadFileBytes(target + "/tree/words.txt"), testsupport::ReadFileBytes(src.dir / "src/tree/words.txt"));

  // Skip for every file: nothing changes and nothing more is asked.
  testsupport::WriteFileBytes(target + "/tree/words.txt", "kept");
  const PtyRun skipped = RunOnPty(src.dir / "setup", {{"extract to [", target}, {"[s]kip, [o]verwrite", "S"}});
  EXPECT_EQ(skipped.ExitCode, 1) << skipped.Output;
  EXPECT_EQ(skipped.Output.find("[s]kip", skipped.Output.find("[s]kip") + 1), std::string::npos) << skipped.Output;
  EXPECT_EQ(testsupport::ReadFileBytes(target + "/tree/words.txt"), "kept");

  // A relative folder is refused in the user's language, naming it, and asked again with the
  // default it had before; nothing is made for it.
  const struct {
    const char *Language;
    const char *Refusal;
  } refusals[] = {
      {"LANG=C.UTF-8", "The path is not valid. Type it again."},
      // "잘못된 경로입니다."
      {"LANG=ko_KR.UTF-8", "\xec\x9e\x98\xeb\xaa\xbb\xeb\x90\x9c \xea\xb2\xbd\xeb\xa1\x9c\xec\x9e\x85\xeb\x8b\x88\xeb\x8b\xa4."},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.Language);
    const bool korean = std::string(r.Language).find("ko_KR") != std::string::npos;
    const std::string question = korean ? "\xec\x95\x95\xec\xb6\x95 \xed\x92\x80 \xec\x9c\x84\xec\xb9\x98 [" : "extract to [";
    // The question (its default is the folder the program starts in) is waited for whole: it is
    // written in pieces, and an answer typed at its first piece would be echoed inside it.
    const std::string whole = question + src.dir.path() + "]: ";
    const PtyRun run = RunOnPty(src.dir / "setup", {{whole, "relative/dir"}, {whole, "\x03"}}, src.dir.path(),
                                {r.Language, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const size_t refused = run.Output.find(std::string("relative/dir: ") + r.Refusal);
    EXPECT_NE(refused, std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(whole, refused), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(src.dir / "relative"));
  }

  ASSERT_TRUE(sevenzip_test::HaveSevenZipAes()) << "the 7zAES decryptor is not registered";
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 -psecret -mhe=on ../p.7z tree >/dev/null"), 0);
  WriteProgram(src.dir / "psetup", PutTogether(testsupport::ReadFileBytes(src.dir / "p.7z"), false));
  const PtyRun password =
      RunOnPty(src.dir / "psetup", {{"extract to [", src.dir / "pdest"}, {"password", "secret"}});
  EXPECT_EQ(password.ExitCode, 1) << password.Output;
  EXPECT_EQ(password.Output.find("secret"), std::string::npos);  // never echoed
  EXPECT_TRUE(Snapshot(src.dir / "pdest") == Snapshot(src.dir / "src"));
}

// Ctrl+C during the run and at its questions cancels (status 0); SIGTERM and SIGHUP clean up
// as Ctrl+C does and then end the program by their signal. No partly written file stays, and a
// file the question was about keeps its bytes.
TEST(SfxSelfExtract, CtrlCAndStopSignalsCancelAndLeaveNoPartialFile) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  ASSERT_TRUE(sevenzip_test::HaveSevenZipAes()) << "the 7zAES decryptor is not registered";
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "src");
  // Incompressible data through the slowest decoder: the run lasts long enough to be interrupted.
  ASSERT_EQ(testsupport::Run("head -c 16000000 /dev/urandom > " + Quote(dir / "src/big.bin")), 0);
  ASSERT_EQ(testsupport::RunIn(dir / "src", "7zz a -bd -bso0 -m0=PPMd:mem=16m ../c.7z big.bin >/dev/null"), 0);
  testsupport::WriteFileBytes(dir / "src/small.txt", "small");
  ASSERT_EQ(testsupport::RunIn(dir / "src", "7zz a -bd -bso0 -psecret -mhe=on ../p.7z small.txt >/dev/null"), 0);
  const std::string slow = PutTogether(testsupport::ReadFileBytes(dir / "c.7z"), false);
  const std::string locked = PutTogether(testsupport::ReadFileBytes(dir / "p.7z"), false);
  struct Case {
    const char *Name;
    const std::string &Program;
    const char *Existing;  // big.bin already in the target; null: none
    PtySay Stop;
    int ExitCode, Signal;
  };
  const Case cases[] = {
      // The progress names the file once it is being written.
      {"ctrl-c while extracting", slow, nullptr, {"big.bin", "\x03"}, 0, 0},
      {"sigterm while extracting", slow, nullptr, {"big.bin", "", SIGTERM}, 128, SIGTERM},
      {"sighup while extracting", slow, nullptr, {"big.bin", "", SIGHUP}, 128, SIGHUP},
      {"ctrl-c at the overwrite question", slow, "old", {"[s]kip, [o]verwrite", "\x03"}, 0, 0},
      {"sigterm at the overwrite question", slow, "old", {"[s]kip, [o]verwrite", "", SIGTERM}, 128, SIGTERM},
      {"ctrl-c at the password question", locked, nullptr, {"password", "\x03"}, 0, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // Boxes by number: the paths the program prints must not hold the prompts looked for.
    const std::string box = dir / std::to_string(n++);
    fs::create_directories(box + "/dest");
    if (c.Existing != nullptr) testsupport::WriteFileBytes(box + "/dest/big.bin", c.Existing);
    WriteProgram(box + "/setup", c.Program);
    const PtyRun run = RunOnPty(box + "/setup", {{"extract to [", box + "/dest"}, c.Stop});
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_EQ(run.Signal, c.Signal);
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(box + "/dest")) left.insert(entry.path().filename());
    EXPECT_EQ(left, c.Existing != nullptr ? std::set<std::string>{"big.bin"} : std::set<std::string>{});
    if (c.Existing != nullptr) EXPECT_EQ(testsupport::ReadFileBytes(box + "/dest/big.bin"), c.Existing);
  }
}

// Every question stops alike (Ctrl+C, "c" or "C", the end of input, SIGTERM after cleaning up),
// the folder and password questions too, and a stopped run leaves none of the folders it made.
// Ctrl+C and Cancel are the user's cancel (status 0); the end of input (Ctrl+D) leaves the
// question unanswered and the run failed (status 2). Either is said. A run that fails as a
// password was wrong three times leaves none of its folders either.
TEST(SfxSelfExtract, EveryQuestionCancelsAlikeAndLeavesNothingItMade) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  ASSERT_TRUE(HaveZipHandler()) << "the zip handler is not registered";
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  Source src;
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 ../t.7z tree >/dev/null"), 0);
  // Names in the clear, data encrypted: the password is asked once the first file's folders exist.
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 -tzip -psecret ../z.zip tree >/dev/null"), 0);
  // One file, encrypted, two folders down: a wrong password each time fails it at once.
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 -tzip -psecret ../one.zip tree/words.txt >/dev/null"),
            0);
  const std::string plain = PutTogether(testsupport::ReadFileBytes(src.dir / "t.7z"), false);
  const std::string locked = PutTogether(testsupport::ReadFileBytes(src.dir / "z.zip"), false, kSfxZip);
  const std::string lockedOne = PutTogether(testsupport::ReadFileBytes(src.dir / "one.zip"), false, kSfxZip);
  const char *const cancelled = "Cancelled.";
  const char *const noAnswer = "No answer: the input ended.";
  struct Case {
    const char *Name;
    const std::string &Program;
    bool Existing;  // the target holds tree/words.txt already
    std::vector<PtySay> Dialogue;  // after the folder question was answered, when it is
    int ExitCode, Signal;
    const char *Said;  // on standard error at the end; null: nothing looked for
  };
  const Case cases[] = {
      {"ctrl-c at the folder question", plain, false, {{"extract to [", "\x03"}}, 0, 0, cancelled},
      {"end of input at the folder question", plain, false, {{"extract to [", "\x04"}}, 2, 0, noAnswer},
      {"sigterm at the folder question", plain, false, {{"extract to [", "", SIGTERM}}, 128, SIGTERM, nullptr},
      {"ctrl-c at the password question", locked, false, {{"extract to [", "@"}, {"password", "\x03"}}, 0, 0, cancelled},
      {"c at the password question", locked, false, {{"extract to [", "@"}, {"password", "c"}}, 0, 0, cancelled},
      {"C at the password question", locked, false, {{"extract to [", "@"}, {"password", "C"}}, 0, 0, cancelled},
      {"end of input at the password question", locked, false, {{"extract to [", "@"}, {"password", "\x04"}}, 2, 0,
       noAnswer},
      {"three wrong passwords",
       lockedOne,
       false,
       {{"extract to [", "@"}, {"password", "bad"}, {"password", "bad"}, {"password", "bad"}},
       2,
       0,
       "words.txt: The password is wrong."},
      {"cancel at the overwrite question", plain, true, {{"extract to [", "@"}, {"[s]kip, [o]verwrite", "c"}}, 0, 0,
       cancelled},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string box = src.dir / ("box" + std::to_string(n++));
    fs::create_directories(box);
    WriteProgram(box + "/setup", c.Program);
    // A target that does not exist yet, two levels deep; or one that holds a file of the archive.
    const std::string target = box + (c.Existing ? "/dest" : "/new/deeper");
    if (c.Existing) testsupport::WriteFileBytes(target + "/tree/words.txt", "old");
    std::vector<PtySay> dialogue = c.Dialogue;
    for (PtySay &say : dialogue)
      if (say.Answer == "@") say.Answer = target;
    const PtyRun run = RunOnPty(box + "/setup", dialogue);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_EQ(run.Signal, c.Signal);
    if (c.Said != nullptr) EXPECT_NE(run.Output.find(c.Said), std::string::npos) << run.Output;
    if (c.Existing) {
      EXPECT_EQ(testsupport::ReadFileBytes(target + "/tree/words.txt"), "old");
      continue;
    }
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(box)) left.insert(entry.path().filename());
    EXPECT_EQ(left, std::set<std::string>{"setup"});
  }
}

// Answers piped in (a script's `echo /dir | ./setup`, with no terminal) are read as typed ones: the
// folder line, then the overwrite answers. A question the input ends before is left unanswered:
// the run stops as a cancel does, says so and fails (status 2); "c" is the user's cancel (status
// 0), said too. Nothing is ever written beside the program in place of the folder piped in.
TEST(SfxSelfExtract, AnswersFromAPipe) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  Source src;
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 ../t.7z tree >/dev/null"), 0);
  const std::string program = PutTogether(testsupport::ReadFileBytes(src.dir / "t.7z"), false);
  const std::string words = testsupport::ReadFileBytes(src.dir / "src/tree/words.txt");
  const char *const kNoAnswer = "No answer: the input ended.";
  struct Case {
    const char *Name;
    std::string Input;     // "@" stands for the target folder
    bool Existing;         // the target holds tree/words.txt ("old") already
    int ExitCode;
    const char *Said;      // on standard error; null: neither cancel text
    bool Replaced;         // words.txt holds the archive's bytes afterwards
  };
  const Case cases[] = {
      {"the folder", "@\n", false, 1, nullptr, true},
      {"the folder without a line end", "@", false, 1, nullptr, true},
      {"the folder and overwrite for every file", "@\nO\n", true, 1, nullptr, true},
      {"the folder and skip", "@\ns\n", true, 1, nullptr, false},
      {"an answer that is none, then skip", "@\nmaybe\ns\n", true, 1, nullptr, false},
      {"no answer at the overwrite question", "@\n", true, 2, kNoAnswer, false},
      {"cancel at the overwrite question", "@\nc\n", true, 0, "Cancelled.", false},
      {"a relative folder, then nothing", "relative\n", false, 2, kNoAnswer, false},
      {"cancel at the folder question", "c\n", false, 0, "Cancelled.", false},
      {"nothing", "", false, 2, kNoAnswer, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string box = src.dir / ("box" + std::to_string(n++));
    const std::string target = box + "/dest";
    fs::create_directories(box);
    WriteProgram(box + "/setup", program);
    if (c.Existing) testsupport::WriteFileBytes(target + "/tree/words.txt", "old");
    std::string input = c.Input;
    if (input[0] == '@') input.replace(0, 1, target);
    testsupport::WriteFileBytes(box + ".in", input);
    const std::string errors = box + ".err";
    const int code = testsupport::RunIn(
        box, "cat " + Quote(box + ".in") + " | env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 LC_ALL= LANGUAGE= setsid " +
                 Quote(box + "/setup") + " >/dev/null 2>" + Quote(errors));
    const std::string said = testsupport::ReadFileBytes(errors);
    EXPECT_EQ(code, c.ExitCode) << said;
    for (const char *text : {kNoAnswer, "Cancelled."})
      EXPECT_EQ(said.find(text) != std::string::npos, c.Said != nullptr && std::string(c.Said) == text) << said;
    if (c.Existing || c.Replaced)
      EXPECT_TRUE(testsupport::ReadFileBytes(target + "/tree/words.txt") == (c.Replaced ? words : "old"));
    // Never beside the program, nor in the relative folder refused.
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(box)) left.insert(entry.path().filename());
    const std::set<std::string> expected = {"dest", "setup"};
    EXPECT_EQ(left, (c.Existing || c.Replaced) ? expected : std::set<std::string>{"setup"});
  }
}

// Started with one of its standard descriptors closed over its own folder, which holds one of its
// files: its own file never stands where the answers are read (there a stored entry that begins
// with "O" would answer "overwrite every file"). With no input at all the folder offered is taken
// and the overwrite question fails unanswered; answers given are read as always. The user's file
// keeps its bytes.
TEST(SfxSelfExtract, ClosedStandardDescriptorsNeverReadItsOwnFile) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  testsupport::ScratchDir work;
  ASSERT_TRUE(testsupport::WriteFileBytes(work / "src/tree/words.txt", "O\nO\nO\n"));
  ASSERT_EQ(testsupport::RunIn(work / "src", "zip -q -0 -r ../t.zip tree"), 0);
  const std::string program = PutTogether(testsupport::ReadFileBytes(work / "t.zip"), false, kSfxZip);
  const struct {
    int Closed;
    const char *Input;  // the folder offered, then skip
    int ExitCode;
  } cases[] = {{0, "", 2}, {1, "\ns\n", 1}, {2, "\ns\n", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE("descriptor " + std::to_string(c.Closed) + " closed");
    const std::string box = work / ("closed" + std::to_string(c.Closed));
    fs::create_directories(box);
    WriteProgram(box + "/setup", program);
    testsupport::WriteFileBytes(box + "/tree/words.txt", "old");
    const testsupport::ClosedRun run = testsupport::RunWithDescriptorClosed(
        {box + "/setup"}, box, c.Closed, c.Input, {"DISPLAY", "WAYLAND_DISPLAY", "LANG=C.UTF-8", "LC_ALL", "LANGUAGE"});
    EXPECT_FALSE(run.killed) << run.output;
    EXPECT_EQ(run.status, c.ExitCode) << run.output;
    // On standard error, when it is open.
    if (c.Closed != 2) {
      EXPECT_NE(run.output.find(c.Closed == 0 ? "No answer" : "[s]kip"), std::string::npos) << run.output;
    }
    EXPECT_EQ(testsupport::ReadFileBytes(box + "/tree/words.txt"), "old");
  }
}

// The texts follow the user's language: Korean under a Korean locale, English for every other
// one (no other translation is carried), C and POSIX included.
TEST(SfxSelfExtract, TextsFollowTheUsersLanguage) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  Source src;
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 ../t.7z tree >/dev/null"), 0);
  WriteProgram(src.dir / "setup", PutTogether(testsupport::ReadFileBytes(src.dir / "t.7z"), false));
  const struct {
    std::vector<std::string> Environment;
    const char *Question;
  } cases[] = {
      {{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, "extract to ["},
      {{"LANG=de_DE.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, "extract to ["},
      {{"LANG=ko_KR.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, "\xec\x95\x95\xec\xb6\x95 \xed\x92\x80 \xec\x9c\x84\xec\xb9\x98 ["},
      {{"LANG=en_US.UTF-8", "LC_ALL=ko_KR.UTF-8", "LC_MESSAGES=", "LANGUAGE="}, "\xec\x95\x95\xec\xb6\x95 \xed\x92\x80"},
      {{"LANG=ko_KR.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=fr:en:ko"}, "extract to ["},
      {{"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=ko"}, "extract to ["},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Environment[0] + " " + c.Environment[1] + " " + c.Environment[3]);
    const std::string target = src.dir / ("out" + std::to_string(n++));
    const PtyRun run = RunOnPty(src.dir / "setup", {{c.Question, target}}, "", c.Environment);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
  }
}

TEST(SfxSelfExtract, DamagedOrTruncatedExitWithFailureAndWriteNothingOutside) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  Source src;
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 -ms=off ../t.7z tree >/dev/null"), 0);
  const std::string whole = PutTogether(testsupport::ReadFileBytes(src.dir / "t.7z"), true);
  std::string flipped = whole;
  flipped[kTrailerOffset + 300 + 2000] ^= 0x5A;
  struct Case {
    const char *Name;
    std::string Bytes;
  };
  const Case cases[] = {
      // A cut inside the stub's own code is the system loader's business, not the program's.
      {"cut-in-trailer", whole.substr(0, kTrailerOffset + 50)},
      {"cut-in-archive", whole.substr(0, whole.size() - 5000)},
      {"flipped-data", flipped},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string box = src.dir / (std::string("box-") + c.Name);
    fs::create_directories(box + "/target");
    WriteProgram(box + "/target/setup", c.Bytes);
    EXPECT_EQ(RunSfx(box + "/target/setup"), 2);
    // Nothing beside the target folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(box), fs::directory_iterator()), 1);
  }
}

TEST(SfxSelfExtract, HostileNamesAndLinksStayInside) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  testsupport::ScratchDir dir, elsewhere;
  fs::create_directories(dir / "src/sub");
  testsupport::WriteFileBytes(dir / "src/up.txt", "up");
  testsupport::WriteFileBytes(dir / "src/abs.txt", "abs");
  testsupport::WriteFileBytes(dir / "src/sub/in.txt", "in");
  const std::string archive = dir / "h.7z";
  ASSERT_EQ(testsupport::RunIn(dir / "src", "7zz a -bd -bso0 ../h.7z up.txt abs.txt sub >/dev/null"), 0);
  ASSERT_EQ(testsupport::Run("7zz rn -bso0 " + Quote(archive) + " up.txt ../../up.txt >/dev/null"), 0);
  ASSERT_EQ(testsupport::Run("7zz rn -bso0 " + Quote(archive) + " abs.txt " + Quote(elsewhere / "abs.txt") + " >/dev/null"), 0);
  const std::string box = dir / "box";
  fs::create_directories(box + "/target");
  // A link already in the target, pointing away.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (box + "/target/sub").c_str()), 0);
  WriteProgram(box + "/target/setup", PutTogether(testsupport::ReadFileBytes(archive), true));
  EXPECT_EQ(RunSfx(box + "/target/setup"), 2);  // items were refused
  EXPECT_FALSE(fs::exists(dir / "up.txt"));
  EXPECT_FALSE(fs::exists(box + "/up.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "abs.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "in.txt"));
  EXPECT_EQ(testsupport::ReadFileBytes(box + "/target" + elsewhere.path() + "/abs.txt"), "abs");
}

// A silent self-extractor in its own folder, run with the environment given; its exit code and
// what it wrote to the terminal's error output.
std::pair<int, std::string> RunSilent(const std::string &program, const std::string &environment = "",
                                      const std::string &limits = "") {
  const std::string errors = program + ".stderr";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " sh -c " +
                              Quote(limits + "exec setsid " + Quote(program)) + " </dev/null >/dev/null 2>" + Quote(errors);
  const int code = testsupport::Run(command);
  return {code, testsupport::ReadFileBytes(errors)};
}

// Zips made by Info-ZIP carry no UTF-8 flag: their names (and ZipCrypto passwords) are read by
// the rule the rest of the system uses.
TEST(SfxSelfExtract, InfoZipNamesAndPasswordsByTheUsersCodePage) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  testsupport::ScratchDir dir;
  const std::string folder = "\xed\x8f\xb4\xeb\x8d\x94_\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80";  // 폴더_フォルダ
  const std::string file = "\xed\x8c\x8c\xec\x9d\xbc.txt";                                               // 파일.txt
  const std::string cp949 = "\xc7\xd1\xb1\xdb.txt";  // 한글.txt in code page 949
  const std::string hangul = "\xed\x95\x9c\xea\xb8\x80.txt";
  fs::create_directories(dir / ("src/" + folder));
  testsupport::WriteFileBytes(dir / ("src/" + folder + "/" + file), "utf-8 name");
  testsupport::WriteFileBytes(dir / ("src/" + cp949), "code page name");
  ASSERT_EQ(testsupport::RunIn(dir / "src", "zip -qr ../names.zip " + Quote(folder) + " " + Quote(cp949)), 0);
  const std::string made = testsupport::ReadFileBytes(dir / "names.zip");
  ASSERT_GT(made.size(), 8u);
  ASSERT_EQ(made[7] & 0x08, 0) << "zip set the UTF-8 flag";

  const struct {
    const char *Name;
    const char *Environment;
    std::string CodePageFile;  // how the code-page name lands
  } cases[] = {
      {"korean", "LANG=ko_KR.UTF-8 LC_ALL= LC_CTYPE=", hangul},
      {"override", "LC_ALL=en_US.UTF-8 TAZLO_CODEPAGE=949", hangul},
      {"english", "LC_ALL=en_US.UTF-8 TAZLO_CODEPAGE=", "\xe2\x95\x9f\xe2\x95\xa4\xe2\x96\x92\xe2\x96\x88.txt"},  // 437
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string box = dir / c.Name;
    fs::create_directories(box);
    WriteProgram(box + "/setup", PutTogether(testsupport::ReadFileBytes(dir / "names.zip"), true, kSfxZip));
    const auto [code, errors] = RunSilent(box + "/setup", c.Environment);
    EXPECT_EQ(code, 1) << errors;
    EXPECT_EQ(testsupport::ReadFileBytes(box + "/" + folder + "/" + file), "utf-8 name");
    EXPECT_EQ(testsupport::ReadFileBytes(box + "/" + c.CodePageFile), "code page name");
  }

  // A ZipCrypto password typed on a UTF-8 terminal, as Info-ZIP took it.
  const std::string password = "\xeb\xb9\x84\xeb\xb0\x80\xeb\xb2\x88\xed\x98\xb8";  // 비밀번호
  ASSERT_EQ(testsupport::RunIn(dir / "src", "zip -qr -P " + Quote(password) + " ../locked.zip " + Quote(folder)), 0);
  WriteProgram(dir / "psetup", PutTogether(testsupport::ReadFileBytes(dir / "locked.zip"), false, kSfxZip));
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const PtyRun run = RunOnPty(dir / "psetup", {{"extract to [", dir / "pdest"}, {"password", password}});
  unsetenv("LC_ALL");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_EQ(testsupport::ReadFileBytes(dir / ("pdest/" + folder + "/" + file)), "utf-8 name");
}

// Names past the Basic Multilingual Plane come out whole from a zip and a 7z, whether TazloC or
// a peer wrote the archive: stored UTF-16 pairs and 4-byte UTF-8 both become one character.
TEST(SfxSelfExtract, NamesPastTheBmpComeOutWhole) {
  ASSERT_TRUE(HaveWriter()) << "TazloC or TazloSfx is not built";
  testsupport::ScratchDir dir;
  testsupport::WriteUnicodeNames(dir / "src/tree");
  const auto expected = testsupport::UnicodeNameFiles("tree/");
  const std::string tazloC = "env -u TAZLO_REGISTRY_DIR ASAN_OPTIONS=detect_leaks=0 " + Quote(kTazloC);
  const struct {
    const char *Name;
    const char *Tool;  // the peer that writes the archive, or null for TazloC
    std::string Make;  // run in src/, writes ../<Name> (TazloC: ../<Name>.exe)
    UInt32 Format;
  } cases[] = {
      {"tazlo-zip", nullptr, tazloC + " -a -sfx tree ../tazlo-zip", kSfxZip},
      {"tazlo-7z", nullptr, tazloC + " -a -f=7z -sfx tree ../tazlo-7z", 0},
      {"p7-zip", "7z", "7z a -tzip -bd -bso0 ../p7-zip tree", kSfxZip},
      {"p7-7z", "7z", "7z a -t7z -bd -bso0 ../p7-7z tree", 0},
      {"info-zip", "zip", "zip -qr ../info-zip tree", kSfxZip},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Tool && !testsupport::HaveTool(c.Tool)) continue;
    ASSERT_EQ(testsupport::RunIn(dir / "src", "LANG=C.UTF-8 " + c.Make + " </dev/null >/dev/null 2>&1"), 0);
    std::string exe;
    if (c.Tool) {
      const std::string archive = dir / c.Name;
      std::string made = archive;
      for (const char *ext : {".zip", ".7z"})
        if (!fs::exists(made)) made = archive + ext;
      exe = PutTogether(testsupport::ReadFileBytes(made), true, c.Format);
    } else {
      exe = testsupport::ReadFileBytes(dir / (std::string(c.Name) + ".exe"));
      ASSERT_GT(exe.size(), kTrailerOffset);
      exe[SilentWordOffset(exe)] = 1;
    }
    const std::string box = dir / (std::string("out-") + c.Name);
    fs::create_directories(box);
    WriteProgram(box + "/setup", exe);
    const auto [code, errors] = RunSilent(box + "/setup");
    EXPECT_EQ(code, 1) << errors;
    auto files = testsupport::FilesBelow(box);
    files.erase("setup");
    files.erase("setup.stderr");
    EXPECT_EQ(files, expected);
  }
}

// A self-extractor goes to other machines: it needs the C library (and the GCC support library
// that comes with it) and nothing else, not even the C++ runtime.
TEST(SfxSelfExtract, RunsWithOnlyTheCLibraryBesideIt) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  if (testsupport::Run("unshare -r -m sh -c 'mount --rbind /proc /proc && chroot / true'") != 0) GTEST_SKIP() << "no user namespaces for a bare root";
  const std::string needed = testsupport::RunOutput("/", "objdump -p " + Quote(kStub) + " | awk '/NEEDED/ {print $2}' | sort");
  EXPECT_EQ(needed, "ld-linux-x86-64.so.2\nlibc.so.6\nlibgcc_s.so.1\n");
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "src");
  testsupport::WriteFileBytes(dir / "src/a.txt", WordsAndNoise(50000, 2));
  ASSERT_EQ(testsupport::RunIn(dir / "src", "zip -q ../a.zip a.txt"), 0);
  // A root that holds the loader, the C library and the program.
  const std::string root = dir / "root";
  for (const char *library : {"/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/libc.so.6",
                              "/lib/x86_64-linux-gnu/libgcc_s.so.1"}) {
    fs::create_directories(root + fs::path(library).parent_path().string());
    fs::copy_file(fs::canonical(library), root + library);
  }
  fs::create_directories(root + "/box");
  WriteProgram(root + "/box/setup", PutTogether(testsupport::ReadFileBytes(dir / "a.zip"), true, kSfxZip));
  // The program finds itself through /proc, which every system has.
  fs::create_directories(root + "/proc");
  const std::string inside = "mount --rbind /proc " + Quote(root + "/proc") + " && exec env -i \"$(command -v chroot)\" " + Quote(root) + " /box/setup";
  EXPECT_EQ(testsupport::Run("unshare -r -m sh -c " + Quote(inside) + " </dev/null"), 1);  // done
  EXPECT_TRUE(testsupport::ReadFileBytes(root + "/box/a.txt") == testsupport::ReadFileBytes(dir / "src/a.txt"));
}

// A full disk in the middle of a run: the item's partial file is removed and the item is listed
// with the system's text; the items after it are still extracted.
TEST(SfxSelfExtract, WriteFailureRemovesThePartialFileAndListsIt) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "src");
  testsupport::WriteFileBytes(dir / "src/big.bin", PatternBytes(400000, 3));
  testsupport::WriteFileBytes(dir / "src/small.txt", "small");
  ASSERT_EQ(testsupport::RunIn(dir / "src", "zip -q -0 ../w.zip big.bin small.txt"), 0);
  fs::create_directories(dir / "box");
  WriteProgram(dir / "box/setup", PutTogether(testsupport::ReadFileBytes(dir / "w.zip"), true, kSfxZip));
  // Writes past 100 KiB fail as on a full disk (EFBIG): the program ignores the signal that a
  // file size limit sends, whether or not its parent did.
  for (const char *limits : {"trap '' XFSZ; ulimit -f 100; ", "ulimit -f 100; "}) {
    SCOPED_TRACE(limits);
    fs::remove(dir / "box/small.txt");
    const auto [code, errors] = RunSilent(dir / "box/setup", "", limits);
    EXPECT_EQ(code, 2) << errors;
    EXPECT_FALSE(fs::exists(dir / "box/big.bin"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "box/small.txt"), "small");
    EXPECT_NE(errors.find(std::string("big.bin: ") + strerror(ENOSPC)), std::string::npos) << errors;
  }
}

// The terminal and silent forms show the texts the window shows, never error names or codes.
TEST(SfxSelfExtract, SilentFormListsTextsAndShortEntriesFail) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is missing";
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "src");
  testsupport::WriteFileBytes(dir / "src/up.txt", "up");
  ASSERT_EQ(testsupport::RunIn(dir / "src", "7zz a -bd -bso0 ../h.7z up.txt >/dev/null"), 0);
  ASSERT_EQ(testsupport::Run("7zz rn -bso0 " + Quote(dir / "h.7z") + " up.txt ../../up.txt >/dev/null"), 0);
  fs::create_directories(dir / "hostile");
  WriteProgram(dir / "hostile/setup", PutTogether(testsupport::ReadFileBytes(dir / "h.7z"), true));
  const auto [code, errors] = RunSilent(dir / "hostile/setup", "LANG=ko_KR.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=");
  EXPECT_EQ(code, 2);
  // "보안 설정으로 압축을 해제할 수 없습니다."
  EXPECT_NE(errors.find("up.txt: \xeb\xb3\xb4\xec\x95\x88 \xec\x84\xa4\xec\xa0\x95"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("ERROR_MSG"), std::string::npos) << errors;
  // In English for any other language.
  const auto [english, englishErrors] = RunSilent(dir / "hostile/setup", "LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=");
  EXPECT_EQ(english, 2);
  EXPECT_NE(englishErrors.find("Errors: 1"), std::string::npos) << englishErrors;
  EXPECT_NE(englishErrors.find("up.txt: Not extracted: the security settings forbid it."), std::string::npos)
      << englishErrors;

  // A stored entry whose headers both declare 0xFFFFFFFF bytes and that holds 8: its data is
  // missing, as peers report, and no short file stays behind.
  std::string zip = zip_test_writer::MakeZip("short.txt", 0, "12345678", "12345678");
  const size_t central = zip.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  for (size_t at : {size_t(18), size_t(22), central + 20, central + 24}) zip.replace(at, 4, "\xff\xff\xff\xff");
  testsupport::WriteFileBytes(dir / "short.zip", zip);
  EXPECT_NE(testsupport::Run("7z t " + Quote(dir / "short.zip") + " >/dev/null 2>&1"), 0);
  fs::create_directories(dir / "short");
  WriteProgram(dir / "short/setup", PutTogether(zip, true, kSfxZip));
  const auto [shortCode, shortErrors] = RunSilent(dir / "short/setup", "LANG=ko_KR.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=");
  EXPECT_EQ(shortCode, 2) << shortErrors;
  EXPECT_FALSE(fs::exists(dir / "short/short.txt"));
  // "잘못된 데이터입니다."
  EXPECT_NE(shortErrors.find("short.txt: \xec\x9e\x98\xeb\xaa\xbb\xeb\x90\x9c"), std::string::npos) << shortErrors;
}

}  // namespace

namespace {

// The windowed form under a virtual display: each window a user can meet, kept as a picture
// beside the tests. In the test build of the program every window answers itself with its
// default button: the offered folder, an empty password (so the wrong password is told),
// "Skip", OK. The shipped program has no such hook.
TEST(SfxSelfExtract, GtkFormShowsEachWindow) {
  ASSERT_TRUE(fs::exists(kStub) && fs::exists(kHooksStub)) << "the build makes " << kStub << " and " << kHooksStub;
  EXPECT_EQ(testsupport::ReadFileBytes(kStub).find("TAZLO_SFX_SCREENSHOTS"), std::string::npos);
  EXPECT_NE(testsupport::ReadFileBytes(kHooksStub).find("TAZLO_SFX_SCREENSHOTS"), std::string::npos);
  // The trailer goes at a fixed offset: a program that reaches past it would be overwritten.
  ASSERT_LT(fs::file_size(kHooksStub), kTrailerOffset);
  if (!testsupport::HaveTool("7zz") || !testsupport::HaveTool("xvfb-run")) GTEST_SKIP() << "7zz or xvfb-run is missing";
  if (testsupport::Run("ldconfig -p | grep -q libgtk-3.so.0") != 0) GTEST_SKIP() << "GTK 3 is not installed";
  Source src;
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 ../t.7z tree >/dev/null"), 0);
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 -psecret -mhe=on ../p.7z tree >/dev/null"), 0);
  ASSERT_EQ(testsupport::RunIn(src.dir / "src", "7zz a -bd -bso0 -ms=off ../n.7z tree >/dev/null"), 0);
  const std::string plain = PutTogether(testsupport::ReadFileBytes(src.dir / "t.7z"), false, 0, kHooksStub);
  std::string damaged = PutTogether(testsupport::ReadFileBytes(src.dir / "n.7z"), false, 0, kHooksStub);
  damaged[kTrailerOffset + 300 + 2000] ^= 0x5A;
  const std::string words = testsupport::ReadFileBytes(src.dir / "src/tree/words.txt");
  struct Case {
    const char *Name;
    std::string Program;
    const char *WordsBefore;  // already in the target folder; null: none
    int ExitCode;
    std::set<std::string> Pictures;  // every window the run shows
    bool Piped = false;              // the folder piped in: the questions go to the pipe, no window
  };
  const Case cases[] = {
      {"plain", plain, nullptr, 1, {"folder", "progress"}},
      {"existing", plain, "older", 1, {"folder", "progress", "overwrite"}},
      {"encrypted", PutTogether(testsupport::ReadFileBytes(src.dir / "p.7z"), false, 0, kHooksStub), nullptr, 2,
       {"folder", "progress", "password", "message"}},
      {"damaged", damaged, nullptr, 2, {"folder", "progress", "errors"}},
      {"piped", plain, nullptr, 1, {}, true},
  };
  // One display for all runs, one after the other: a display's start costs more than a run.
  std::string script;
  for (const Case &c : cases) {
    const std::string box = src.dir / c.Name;
    fs::create_directories(box + "/tree");
    fs::create_directories(box + ".shots");
    if (c.WordsBefore != nullptr) testsupport::WriteFileBytes(box + "/tree/words.txt", c.WordsBefore);
    WriteProgram(box + "/setup", c.Program);
    const std::string input = c.Piped ? "echo " + Quote(box + "/into") + " | " : "";
    script += input + "TAZLO_SFX_SCREENSHOTS=" + Quote(box + ".shots") + " timeout 120 " + Quote(box + "/setup") +
              (c.Piped ? "" : " </dev/null") + " >/dev/null 2>&1; echo $? > " + Quote(box + ".rc") + "\n";
  }
  testsupport::WriteFileBytes(src.dir / "run.sh", script);
  testsupport::Run("timeout 500 xvfb-run -a sh " + Quote(src.dir / "run.sh") + " </dev/null >/dev/null 2>&1");

  const std::string shots = TAZLO_TEST_DIR "/sfx_gtk_screenshots";
  fs::remove_all(shots);
  fs::create_directories(shots);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string box = src.dir / c.Name;
    EXPECT_EQ(testsupport::ReadFileBytes(box + ".rc"), std::to_string(c.ExitCode) + "\n");
    std::set<std::string> shown;
    for (const auto &entry : fs::directory_iterator(box + ".shots")) {
      shown.insert(entry.path().stem());
      EXPECT_GT(fs::file_size(entry.path()), 1000u) << entry.path();
      // Each window kept once, from the first run that showed it.
      const std::string kept = shots + "/" + entry.path().filename().string();
      if (!fs::exists(kept)) fs::copy_file(entry.path(), kept);
    }
    EXPECT_EQ(shown, c.Pictures);
  }
  // The folder window offered the program's own folder, and the tree landed there; "Skip"
  // kept the file already there; the wrong password wrote nothing.
  EXPECT_EQ(testsupport::ReadFileBytes(src.dir / "plain/tree/words.txt"), words);
  EXPECT_EQ(testsupport::ReadFileBytes(src.dir / "existing/tree/words.txt"), "older");
  EXPECT_EQ(testsupport::ReadFileBytes(src.dir / "existing/tree/sub/noise.bin"),
            testsupport::ReadFileBytes(src.dir / "src/tree/sub/noise.bin"));
  EXPECT_TRUE(fs::is_empty(src.dir / "encrypted/tree"));
  EXPECT_EQ(testsupport::ReadFileBytes(src.dir / "piped/into/tree/words.txt"), words);
  EXPECT_TRUE(fs::is_empty(src.dir / "piped/tree"));
}

}  // namespace

namespace {

// Links that stay inside are made as links, one that leaves is refused; permissions and folder
// times come back as they were archived (a folder stored read-only still takes its entries).
TEST(SfxSelfExtract, LinksModesAndFolderTimesComeBackAsArchived) {
  ASSERT_TRUE(fs::exists(kStub)) << kStub;
  for (const char *tool : {"zip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  const mode_t oldMask = umask(022);
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "src/tree/locked");
  testsupport::WriteFileBytes(dir / "src/tree/run.sh", "#!/bin/sh\n");
  testsupport::WriteFileBytes(dir / "src/tree/locked/in.txt", "in\n");
  ASSERT_EQ(testsupport::RunIn(dir / "src/tree", "chmod 755 run.sh && ln -s run.sh start && ln -s ../../x evil && "
                                                 "chmod 555 locked && touch -d '2003-04-05 06:07:08' locked ."),
            0);
  const struct {
    const char *name;
    const char *make;
    UInt32 format;
  } cases[] = {{"l.zip", "cd src && zip -qry ../l.zip tree", kSfxZip}, {"l.7z", "cd src && 7z a -snl -bd ../l.7z tree >/dev/null", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(testsupport::RunIn(dir.path(), c.make), 0);
    const std::string box = dir / (std::string("box-") + c.name);
    fs::create_directories(box);
    WriteProgram(box + "/setup", PutTogether(testsupport::ReadFileBytes(dir / c.name), true, c.format));
    EXPECT_EQ(RunSfx(box + "/setup"), 2);  // the link leaving the folder was refused
    fs::remove(box + "/setup");
    EXPECT_EQ(fs::read_symlink(box + "/tree/start"), "run.sh");
    EXPECT_FALSE(fs::is_symlink(box + "/tree/evil"));
    EXPECT_FALSE(fs::exists(box + "/tree/evil"));
    // Everything else is as it was archived (7z x refuses the leaving link too, but leaves a
    // folder stored read-only writable).
    auto expected = testsupport::TreeOf(dir / "src");
    expected.erase("/tree/evil");
    EXPECT_EQ(testsupport::TreeDifference(expected, testsupport::TreeOf(box)), "");
    struct stat st {};
    ASSERT_EQ(stat((box + "/tree/locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    fs::permissions(box + "/tree/locked", fs::perms::owner_all, fs::perm_options::add);
  }
  fs::permissions(dir / "src/tree/locked", fs::perms::owner_all, fs::perm_options::add);
  umask(oldMask);
}

}  // namespace
