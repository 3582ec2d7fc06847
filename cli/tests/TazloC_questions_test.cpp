// Where TazloC's questions read their answers: a run started with one of its standard
// descriptors closed never reads a descriptor of its own as its input.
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
constexpr int kCanceled = 3;

class TazloCQuestions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(HasEngine()); }
  std::string Path(const std::string& name) const { return work / name; }
  testsupport::ScratchDir work;
};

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

// A 7z whose names are encrypted: a wrong password, given or typed, is asked for again, three
// times in all, on every command that opens it.
TEST_F(TazloCQuestions, AWrongPasswordForEncryptedNamesIsAskedForAgain) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  WriteFileBytes(Path("src/a.txt"), "hidden names\n");
  ASSERT_EQ(RunIn(work / "src", "7z a -bd -psecret -mhe=on ../he.7z a.txt >/dev/null"), 0);
  const std::string prompt = "Enter password";
  const struct {
    std::vector<std::string> args;
    const char* input;
    int status;
    size_t asked;
  } cases[] = {
      {{"-t", "he.7z"}, "wrong\nsecret\n", kSuccess, 2},
      {{"-l", "he.7z"}, "wrong\nsecret\n", kSuccess, 2},
      {{"-x", "he.7z", "out"}, "wrong\nsecret\n", kSuccess, 2},
      {{"-t", "-p=wrong", "he.7z"}, "secret\n", kSuccess, 1},
      {{"-t", "he.7z"}, "one\ntwo\nthree\nsecret\n", 1, 3},  // three wrong ones end it
      {{"-t", "he.7z"}, "wrong\n", kCanceled, 2},              // the end of input cancels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " <" + c.input);
    fs::remove_all(Path("out"));
    const RunResult run = RunTazloC(c.args, work.path(), c.input);
    EXPECT_EQ(run.exitCode, c.status) << run.out;
    size_t asked = 0;
    for (size_t at = run.out.find(prompt); at != std::string::npos; at = run.out.find(prompt, at + 1)) asked++;
    EXPECT_EQ(asked, c.asked) << run.out;
    if (c.status == 1) EXPECT_NE(run.out.find("20004001"), std::string::npos) << run.out;
    if (c.args[0] == "-x") EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), "hidden names\n");
  }
}

}  // namespace
