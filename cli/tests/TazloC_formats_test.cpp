// Archives made at test time by Debian's tools, read through the road the engine picks for
// them: ARJ volume sets, and tars inside gzip, bzip2 and xz files. Whatever the road, every
// file comes back whole and the run's answer says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::RunIn;
using testsupport::RunOutput;

class TazloCFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasEngine()) GTEST_SKIP() << "the engine Tazlo.so or the installation hive is not built";
    root_ = temp_.path();
    // Random bytes do not shrink, so the first file spans several 40 KB volumes and later
    // files start in later volumes.
    WriteFileBytes(root_ + "/src/one.bin", RandomBytes(120000, 1));
    WriteFileBytes(root_ + "/src/two.txt", Words(3000, 2));
    WriteFileBytes(root_ + "/src/three.bin", RandomBytes(50000, 3));
  }

  // Every source file is in out/ with the same bytes.
  void ExpectSameFiles(const std::string& out, const std::string& what) {
    for (const char* name : {"one.bin", "two.txt", "three.bin"}) {
      std::string path = root_ + "/" + out + "/" + name;
      ASSERT_TRUE(fs::exists(path)) << what << ": " << name;
      EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(root_ + "/src/" + name)) << what << ": " << name;
    }
  }

  testsupport::ScratchDir temp_;
  std::string root_;
};

struct ArjCase {
  const char* name;
  const char* options;     // for arj a
  const char* volumeGlob;  // the further volumes it must have made, "" for none
};

TEST_F(TazloCFormats, ArjSingleAndVolumeSetsComeBackWhole) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
  const ArjCase cases[] = {
      {"single", "", ""},
      {"volumes", "-v40k", "set.a0*"},
  };
  for (const ArjCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/out");
    RunIn(root_, "rm -f set.*");
    ASSERT_EQ(RunIn(root_ + "/src", std::string("arj a -y ") + c.options + " ../set.arj one.bin two.txt three.bin"
                                       " >/dev/null"),
              0);
    if (*c.volumeGlob) ASSERT_EQ(RunIn(root_, std::string("ls ") + c.volumeGlob + " >/dev/null"), 0);

    RunResult listed = RunTazloC({"-l", "set.arj"}, root_);
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    // The whole sizes, not the first volume's part.
    EXPECT_NE(listed.out.find(" 120000 "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("three.bin"), std::string::npos) << listed.out;

    RunResult tested = RunTazloC({"-t", "set.arj"}, root_);
    EXPECT_EQ(tested.exitCode, 0) << tested.out;

    RunResult extracted = RunTazloC({"-x", "set.arj", "out"}, root_);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(extracted.out.find("\r\nCompleted.\r\n"), std::string::npos) << extracted.out;
    ExpectSameFiles("out", c.name);
  }
}

// A volume missing from the set is a failure, never "Completed." with a short file.
TEST_F(TazloCFormats, ArjSetWithAMissingVolumeFails) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
  ASSERT_EQ(RunIn(root_ + "/src", "arj a -y -v40k ../set.arj one.bin two.txt three.bin >/dev/null"), 0);
  ASSERT_TRUE(fs::remove(root_ + "/set.a02"));
  RunResult extracted = RunTazloC({"-x", "set.arj", "out"}, root_);
  EXPECT_NE(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(extracted.out.find("\r\nCompleted.\r\n"), std::string::npos) << extracted.out;
  // The file that goes on in the missing volume is not written short.
  EXPECT_FALSE(fs::exists(root_ + "/out/one.bin")) << extracted.out;
}

struct TarCase {
  const char* archive;
  const char* make;  // run in the scratch folder
};

// A tar inside gzip, bzip2 or xz lists the tar's items with their own dates, and extracts
// them as the tree they were, whichever compressor holds it.
TEST_F(TazloCFormats, CompressedTarsListAndExtractTheirTree) {
  const TarCase cases[] = {
      {"t.tar.gz", "tar czf t.tar.gz src"},
      {"t.tgz", "tar czf t.tgz src"},
      {"t.tar.bz2", "tar cjf t.tar.bz2 src"},
      {"t.tar.xz", "tar cJf t.tar.xz src"},
      {"t.txz", "tar cJf t.txz src"},
  };
  ASSERT_EQ(RunIn(root_, "touch -d '2019-05-06 07:08:09' src/one.bin"), 0);
  for (const TarCase& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_EQ(RunIn(root_, c.make), 0);
    RunResult listed = RunTazloC({"-l", c.archive}, root_);
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_NE(listed.out.find("2019-05-06 07:08:09 _____       120000"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("src\\three.bin"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("1601-"), std::string::npos) << listed.out;

    RunResult tested = RunTazloC({"-t", c.archive}, root_);
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_NE(tested.out.find("three.bin"), std::string::npos) << tested.out;

    fs::remove_all(root_ + "/out");
    RunResult extracted = RunTazloC({"-x", c.archive, "out"}, root_);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(extracted.out.find("\r\nCompleted.\r\n"), std::string::npos) << extracted.out;
    ExpectSameFiles("out/src", c.archive);
    EXPECT_FALSE(fs::exists(root_ + "/out/t.tar")) << "the tar itself came out";
  }
}

}  // namespace
