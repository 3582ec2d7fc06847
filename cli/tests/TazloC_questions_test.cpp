// Where TazloC's questions read their answers: a run started with one of its standard
// descriptors closed never reads a descriptor of its own as its input, and a wrong password for
// an archive with encrypted names is asked for again as one for an entry is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClosedDescriptors.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kCanceled = 3;

class TazloCQuestions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(HasEngine()); }
  std::string Path(const std::string& name) const { return work / name; }
  testsupport::ScratchDir work;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// `TazloC -x a.tar out` over a file at an entry's name, with 0, 1 or 2 closed: the question reads
// the end of input (0 closed) or the answer given, and the user's file keeps its bytes.
TEST_F(TazloCQuestions, ClosedStandardDescriptorsNeitherHangNorFeedTheQuestion) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  WriteFileBytes(Path("src/x.txt"), "the archive's copy\n");
  ASSERT_EQ(RunIn(work / "src", "tar -cf ../a.tar x.txt"), 0);
  const struct {
    int closed;
    const char* input;
    int status;
    const char* said;  // in what the open one of 1 and 2 shows, when anything
  } cases[] = {
      {0, "", kCanceled, "Canceled."},  // the end of input cancels
      {1, "n\n", kSuccess, ""},         // skipped
      {2, "n\n", kSuccess, "Completed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("descriptor " + std::to_string(c.closed) + " closed");
    fs::remove_all(Path("out"));
    WriteFileBytes(Path("out/x.txt"), "the user's own\n");
    const testsupport::ClosedRun run = testsupport::RunWithDescriptorClosed(
        {kTazloC, "-x", "a.tar", "out"}, work.path(), c.closed, c.input,
        {"TAZLO_REGISTRY_DIR", "LSAN_OPTIONS=print_suppressions=0:suppressions=" + LeakSuppressions()});
    EXPECT_FALSE(run.killed) << "the question waited for an answer that never comes\n" << run.output;
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(ReadFileBytes(Path("out/x.txt")), "the user's own\n");
  }
}

// A 7z made with encrypted names: a wrong password (typed, or given with -p=) is asked for again,
// on every command, and a right one then opens it; three wrong passwords fail it.
TEST_F(TazloCQuestions, AWrongPasswordForEncryptedNamesIsAskedForAgain) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  WriteFileBytes(Path("src/one.txt"), "first\n");
  ASSERT_EQ(RunIn(work / "src", "7z a -bd -mhe=on -psecret ../he.7z one.txt > /dev/null"), 0);
  const struct {
    std::vector<std::string> args;
    const char* input;
    int status;
    size_t asked;
  } cases[] = {
      {{"-t", "he.7z"}, "wrong\nsecret\n", kSuccess, 2},
      {{"-l", "he.7z"}, "wrong\nsecret\n", kSuccess, 2},
      {{"-x", "he.7z", "out"}, "wrong\nwrong\nsecret\n", kSuccess, 3},
      {{"-t", "-p=wrong", "he.7z"}, "secret\n", kSuccess, 1},
      {{"-t", "he.7z"}, "a\nb\nc\n", kFailed, 3},
      // Three passwords in all, as for an entry: the one given, then two asked for.
      {{"-t", "-p=wrong", "he.7z"}, "a\nb\nc\n", kFailed, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " answering " + c.input);
    fs::remove_all(Path("out"));
    RunResult run = RunTazloC(c.args, work.path(), c.input);
    EXPECT_EQ(run.exitCode, c.status) << run.out;
    EXPECT_EQ(Count(run.out, "Enter password"), c.asked) << run.out;
    if (c.status == kFailed) {
      EXPECT_NE(run.out.find("(0x0000000020004001)"), std::string::npos) << run.out;
    }
    if (c.args[0] == "-x") {
      EXPECT_EQ(ReadFileBytes(Path("out/one.txt")), "first\n");
    }
  }
}

}  // namespace
