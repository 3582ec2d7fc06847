// Archives made at test time by Debian's tools, read through the road the engine picks for
// them: ARJ volume sets, and tars inside gzip, bzip2 and xz files. Whatever the road, every
// file comes back whole and the run's answer says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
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
    ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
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
      EXPECT_TRUE(ReadFileBytes(path) == ReadFileBytes(root_ + "/src/" + name)) << what << ": " << name;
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
    EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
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
  EXPECT_EQ(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
  // The file that goes on in the missing volume is not written short.
  EXPECT_FALSE(fs::exists(root_ + "/out/one.bin")) << extracted.out;
}

// The listing's text of a time, as the console shows it (local time).
std::string ListedTime(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// arj on Unix stores a file's time as Unix time and its mode as a Unix mode (host OS UNIX): the
// listing shows that time, and extraction gives the files their time and permissions, as
// `arj v` and lsar read them.
TEST_F(TazloCFormats, ArjFromUnixKeepsItsTimesAndModes) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
  WriteFileBytes(root_ + "/unix/run.sh", "#!/bin/sh\n");
  WriteFileBytes(root_ + "/unix/conf.txt", "secret\n");
  ASSERT_EQ(RunIn(root_ + "/unix",
                  "chmod 0755 run.sh && chmod 0640 conf.txt && touch -d '2024-05-06 07:08:09' run.sh conf.txt && "
                  "arj a -y ../unix.arj run.sh conf.txt >/dev/null"),
            0);
  struct stat source {};
  ASSERT_EQ(stat((root_ + "/unix/run.sh").c_str(), &source), 0);
  const std::string when = ListedTime(source.st_mtime);
  RunResult listed = RunTazloC({"-l", "unix.arj"}, root_);
  EXPECT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_NE(listed.out.find(when + " _____           10           10 run.sh"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(when + " _____            7            7 conf.txt"), std::string::npos) << listed.out;
  RunResult tested = RunTazloC({"-t", "unix.arj"}, root_);
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  RunResult extracted = RunTazloC({"-x", "unix.arj", "out"}, root_);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  for (const auto& [name, mode] : {std::pair<const char*, unsigned>{"run.sh", 0755}, {"conf.txt", 0640}}) {
    struct stat out {};
    ASSERT_EQ(stat((root_ + "/out/" + name).c_str(), &out), 0) << name;
    EXPECT_EQ(out.st_mode & 07777, mode) << name;
    EXPECT_EQ(out.st_mtime, source.st_mtime) << name;
  }

  // A sample made on Unix: 2008-10-06 21:50:52 UTC, as `arj v` shows it.
  const std::string sample = testsupport::FoundSamples() + "arj/bla.unix.arj";
  if (!fs::exists(sample)) GTEST_SKIP() << "the found samples are missing: no " << sample;
  RunResult found = RunTazloC({"-l", sample}, root_);
  EXPECT_EQ(found.exitCode, 0) << found.out;
  EXPECT_NE(found.out.find(ListedTime(1223329852) + " _____           30           30 test1.xml"), std::string::npos)
      << found.out;
}

// A plain .bz2 or .Z stores no size: the listing leaves the size column empty (as `7z l` does),
// never 0, which reads as an empty file; the packed column is the file. The data is all there.
TEST_F(TazloCFormats, APlainBzip2OrCompressFileListsNoSize) {
  const struct {
    const char* archive;
    const char* make;  // run in src/
  } cases[] = {
      {"two.txt.bz2", "bzip2 -c two.txt > ../two.txt.bz2"},
      {"two.txt.Z", "compress -c two.txt > ../two.txt.Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!HaveTool(std::string(c.make).substr(0, std::string(c.make).find(' ')))) continue;
    ASSERT_EQ(RunIn(root_ + "/src", c.make), 0);
    const std::string packed = std::to_string(fs::file_size(root_ + "/" + c.archive));
    RunResult listed = RunTazloC({"-l", c.archive}, root_);
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    const std::string row = " _____ " + std::string(12, ' ') + " " + std::string(12 - packed.size(), ' ') + packed + " two.txt\n";
    EXPECT_NE(listed.out.find(row), std::string::npos) << listed.out;
    // Nor a total of sizes, which would read as 0.
    EXPECT_NE(listed.out.find(std::string(38, ' ') + " " + std::string(12 - packed.size(), ' ') + packed + "  0 folders 1 files"),
              std::string::npos)
        << listed.out;
    fs::remove_all(root_ + "/out");
    RunResult extracted = RunTazloC({"-x", c.archive, "out"}, root_);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_TRUE(ReadFileBytes(root_ + "/out/two.txt") == ReadFileBytes(root_ + "/src/two.txt"));
  }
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
    EXPECT_NE(listed.out.find("src/three.bin"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("1601-"), std::string::npos) << listed.out;

    RunResult tested = RunTazloC({"-t", c.archive}, root_);
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_NE(tested.out.find("three.bin"), std::string::npos) << tested.out;

    fs::remove_all(root_ + "/out");
    RunResult extracted = RunTazloC({"-x", c.archive, "out"}, root_);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
    ExpectSameFiles("out/src", c.archive);
    EXPECT_FALSE(fs::exists(root_ + "/out/t.tar")) << "the tar itself came out";
  }
}

// Extracting or testing all of a compressed tar reads it in one pass: it needs no temporary
// copy of the tar, so it works where there is no temporary folder at all.
TEST_F(TazloCFormats, WholeCompressedTarsNeedNoTemporarySpace) {
  TemporaryFolderSetting none(root_ + "/no-such-folder");
  for (const char* archive : {"t.tar.gz", "t.tar.bz2", "t.tar.xz"}) {
    SCOPED_TRACE(archive);
    const char* flag = std::string(archive).find("xz") != std::string::npos   ? "J"
                       : std::string(archive).find("bz2") != std::string::npos ? "j"
                                                                               : "z";
    ASSERT_EQ(RunIn(root_, std::string("tar c") + flag + "f " + archive + " src"), 0);
    fs::remove_all(root_ + "/out");
    RunResult extracted = RunTazloC({"-x", archive, "out"}, root_);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    ExpectSameFiles("out/src", archive);
    RunResult tested = RunTazloC({"-t", archive}, root_);
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_NE(tested.out.find("one.bin"), std::string::npos) << tested.out;
  }
}

struct DamagedTarCase {
  const char* name;
  const char* make;  // run in the scratch folder on t.tar.gz
};

// A damaged compressed file is never "Completed.", whether the damage cuts the tar short or
// only shows in the compressor's own check at the very end.
TEST_F(TazloCFormats, DamagedCompressedTarsFail) {
  const DamagedTarCase cases[] = {
      {"cut", "head -c 150000 t.tar.gz > d.tar.gz"},
      // The gzip trailer's CRC-32 (the eight bytes before the size), flipped.
      {"trailer", "cp t.tar.gz d.tar.gz && at=$(($(stat -c %s d.tar.gz) - 8)) && "
                  "b=$(od -An -tu1 -j $at -N1 d.tar.gz) && printf \"\\\\$(printf %o $((255 - b)))\" | "
                  "dd of=d.tar.gz bs=1 seek=$at conv=notrunc 2>/dev/null"},
      // A byte inside the first file's data (random bytes: stored, so the stream still decodes).
      {"middle", "cp t.tar.gz d.tar.gz && printf '\\377' | dd of=d.tar.gz bs=1 seek=60000 conv=notrunc 2>/dev/null"},
  };
  ASSERT_EQ(RunIn(root_, "tar czf t.tar.gz src"), 0);
  for (const DamagedTarCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunIn(root_, c.make), 0);
    ASSERT_NE(RunIn(root_, "gzip -t d.tar.gz 2>/dev/null"), 0);
    for (const char* command : {"-t", "-x"}) {
      fs::remove_all(root_ + "/out");
      RunResult run = RunTazloC({command, "d.tar.gz", "out"}, root_);
      EXPECT_EQ(run.exitCode, 1) << command << "\n" << run.out;
      EXPECT_EQ(run.out.find("\nCompleted.\n"), std::string::npos) << command << "\n" << run.out;
    }
    // Nothing read from a stream that failed its check stays on disk; a cut fails no check,
    // and what came whole before it stays.
    const bool cut = std::string(c.name) == "cut";
    if (fs::exists(root_ + "/out")) {
      for (const auto& entry : fs::recursive_directory_iterator(root_ + "/out")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_TRUE(cut) << entry.path();
        const std::string source = root_ + "/" + fs::relative(entry.path(), root_ + "/out").string();
        EXPECT_TRUE(ReadFileBytes(entry.path().string()) == ReadFileBytes(source)) << entry.path();
      }
    }
  }
}

// A compressed file whose name says tar but that holds no tar comes out as the one file.
TEST_F(TazloCFormats, CompressedFileThatHoldsNoTarComesOutWhole) {
  // Without a stored name the item takes the archive's: plain.tar.
  ASSERT_EQ(RunIn(root_, "gzip -n -c src/two.txt > plain.tgz"), 0);
  RunResult extracted = RunTazloC({"-x", "plain.tgz", "out"}, root_);
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_TRUE(ReadFileBytes(root_ + "/out/plain.tar") == ReadFileBytes(root_ + "/src/two.txt")) << extracted.out;
}

// A compressor's file stores no time for its one item (xz, bzip2, a bzip2 cut short; a gzip
// made with -n): the date column stays empty, as 7z shows it, never 1601-01-01.
TEST_F(TazloCFormats, AnItemWithoutAStoredTimeListsNoDate) {
  for (const char* tool : {"xz", "bzip2", "gzip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(RunIn(root_, "xz -c src/two.txt > plain.xz && bzip2 -c src/two.txt > plain.bz2 && "
                         "head -c 3000 plain.bz2 > cut.bz2 && gzip -c src/two.txt > stamped.gz"),
            0);
  const struct {
    const char* archive;
    bool dated;
  } cases[] = {{"plain.xz", false}, {"plain.bz2", false}, {"cut.bz2", false}, {"stamped.gz", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string out = RunTazloC({"-l", c.archive}, root_).out;
    EXPECT_EQ(out.find("1601-"), std::string::npos) << out;
    // The item's line: its date, or as many blanks, before the attributes.
    const size_t line = out.find('\n', out.find("---\n")) + 1;
    ASSERT_NE(line, std::string::npos + 1) << out;
    EXPECT_EQ(out.compare(line, 20, std::string(20, ' ')) == 0, !c.dated) << out;
  }
}

// A 7z made from a pipe stores its one item without a name: it comes out as the archive's name
// without its extension (p7, as 7z names it), so that extracting it beside the archive, the
// window's default target, writes all its bytes and leaves the archive as it was.
TEST_F(TazloCFormats, ANamelessSevenZipItemComesOutBesideItsArchive) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(RunIn(root_, "7z a -si p7.7z < src/three.bin > /dev/null"), 0);
  const std::string archive = ReadFileBytes(root_ + "/p7.7z");
  RunResult listed = RunTazloC({"-l", "p7.7z"}, root_);
  EXPECT_NE(listed.out.find(" p7\n"), std::string::npos) << listed.out;
  RunResult extracted = RunTazloC({"-x", "p7.7z", "."}, root_);
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_TRUE(ReadFileBytes(root_ + "/p7") == ReadFileBytes(root_ + "/src/three.bin")) << extracted.out;
  EXPECT_TRUE(ReadFileBytes(root_ + "/p7.7z") == archive);
}

}  // namespace
