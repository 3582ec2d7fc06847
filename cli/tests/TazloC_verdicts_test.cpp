// One verdict for what an archive holds, in every command: an entry read from a pipe keeps its
// data, a solid block that fails after its last file fails the run, a zip whose directory drops
// an entry's data is damaged, and kinds Tazlo does not read say so by their own code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
// The codes as the console prints them.
constexpr uint32_t kChecksumFailed = 0x20004002;
constexpr uint32_t kDamaged = 0x20001008;
constexpr uint32_t kHeadersFlaw = 0x20005002;
constexpr uint32_t kKindNotRead = 0x20001001;

// Each test ends within its own deadline: a hung program fails it rather than waiting for ctest.
class TazloCVerdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasEngine());
    alarm(240);
  }
  void TearDown() override { alarm(0); }
  std::string Path(const std::string& name) const { return work / name; }
  // The bytes of a file, with one flipped at offset.
  void Flip(const std::string& name, size_t offset) {
    std::string bytes = ReadFileBytes(Path(name));
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x55);
    WriteFileBytes(Path(name), bytes);
  }
  static std::string Code(uint32_t code) {
    char text[40];
    snprintf(text, sizeof(text), "(0x%016X)", code);
    return text;
  }
  testsupport::ScratchDir work;
};

// zip and 7z record an entry read from standard input with the pipe's mode: it is still a file
// holding what the pipe gave, through the console as through the engine.
TEST_F(TazloCVerdicts, AnEntryReadFromAPipeIsWrittenAsAFileWithItsData) {
  if (!HaveTool("zip") || !HaveTool("7z")) GTEST_SKIP() << "zip or 7z is not installed";
  const std::string data = Words(120, 62);
  WriteFileBytes(Path("data.txt"), data);
  ASSERT_EQ(RunIn(work.path(), "cat data.txt | zip -q pipe.zip - && cat data.txt | 7z a -bd -si pipe.7z > /dev/null"), 0);
  for (const char* archive : {"pipe.zip", "pipe.7z"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(Path("out"));
    RunResult run = RunTazloC({"-x", archive, "out"}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(Path("out"))) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(made[0])));
    EXPECT_EQ(ReadFileBytes(made[0]), data);
  }
}

// A 7z with encrypted headers whose solid block fails to decode after its last file (its end
// marker damaged): every file checks, yet testing and extracting fail, as 7z fails it.
TEST_F(TazloCVerdicts, ASolidBlockThatFailsAfterItsLastFileFailsTheRun) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  // The block's end marker alone in the last cipher block: its packed LZMA2 stream is 1 byte
  // past a multiple of 16, which the sizes of the files below find.
  uint64_t packed = 0;
  for (int i = 0; i < 200 && packed % 16 != 1; i++) {
    WriteFileBytes(Path("src/one.txt"), Words(40 + i, 6));
    WriteFileBytes(Path("src/two.txt"), "tail\n");
    ASSERT_EQ(RunIn(work / "src", "rm -f ../plain.7z && 7z a -bd -ms=on ../plain.7z one.txt two.txt > /dev/null"), 0);
    ASSERT_EQ(RunIn(work.path(), "7z l -slt plain.7z | sed -n 's/^Packed Size = \\([0-9]\\+\\)$/\\1/p' | head -1 > size"),
              0);
    packed = std::stoull(ReadFileBytes(Path("size")));
  }
  ASSERT_EQ(packed % 16, 1u);
  ASSERT_EQ(RunIn(work / "src", "7z a -bd -ms=on -mhe=on -psecret ../he.7z one.txt two.txt > /dev/null"), 0);
  Flip("he.7z", 32 + (packed + 15) / 16 * 16 - 1);
  ASSERT_NE(RunIn(work.path(), "7z t -psecret he.7z > /dev/null 2>&1"), 0) << "7z passes the damage";
  RunResult test = RunTazloC({"-t", "-p=secret", "he.7z"}, work.path());
  EXPECT_EQ(test.exitCode, kFailed) << test.out;
  EXPECT_NE(test.out.find(Code(kChecksumFailed)), std::string::npos) << test.out;
  RunResult extract = RunTazloC({"-x", "-p=secret", "he.7z", "out"}, work.path());
  EXPECT_EQ(extract.exitCode, kFailed) << extract.out;
  // The files themselves came out whole before the damage.
  EXPECT_EQ(ReadFileBytes(Path("out/one.txt")), ReadFileBytes(Path("src/one.txt")));
  EXPECT_EQ(ReadFileBytes(Path("out/two.txt")), "tail\n");
}

// A zip whose central directory calls an entry with data a folder would drop that data: the
// archive is damaged in the listing, the test and the extraction. A local header that names
// the entry otherwise than the directory (in any byte) is a warning, the directory's name standing.
TEST_F(TazloCVerdicts, AZipDirectoryThatDropsDataIsDamageAndANameItDisagreesOnIsAWarning) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  WriteFileBytes(Path("src/a.txt"), Words(40, 7));
  ASSERT_EQ(RunIn(work / "src", "zip -q ../sound.zip a.txt"), 0);
  const testsupport::ZipDirectoryMismatches zips =
      testsupport::MismatchZipDirectory(ReadFileBytes(Path("sound.zip")), 'b');  // "b.txt"
  ASSERT_FALSE(zips.attribute.empty());
  WriteFileBytes(Path("attribute.zip"), zips.attribute);
  WriteFileBytes(Path("slash.zip"), zips.slash);
  WriteFileBytes(Path("renamed.zip"), zips.renamed);
  // A name that differs in a byte outside printable ASCII differs all the same.
  WriteFileBytes(Path("byte.zip"), testsupport::MismatchZipDirectory(ReadFileBytes(Path("sound.zip")), '\xFF').renamed);
  const struct {
    const char* archive;
    int status;
    uint32_t code;
  } cases[] = {
      {"sound.zip", kSuccess, 0},
      {"attribute.zip", kFailed, kDamaged},
      {"slash.zip", kFailed, kDamaged},
      {"byte.zip", kSuccess, kHeadersFlaw},
      {"renamed.zip", kSuccess, kHeadersFlaw},
  };
  for (const auto& c : cases) {
    for (const char* command : {"-l", "-t", "-x"}) {
      SCOPED_TRACE(std::string(c.archive) + " " + command);
      fs::remove_all(Path("out"));
      std::vector<std::string> args = {command, c.archive};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, c.status) << run.out;
      if (c.code != 0) {
        EXPECT_NE(run.out.find(Code(c.code)), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.out.find("(0x"), std::string::npos) << run.out;
      }
      // The entry the directory calls a folder is made as nothing, neither folder nor file.
      if (c.code == kDamaged) EXPECT_FALSE(fs::exists(Path("out/a.txt")) || fs::exists(Path("out/a.tx")));
    }
  }
  EXPECT_EQ(ReadFileBytes(Path("out/b.txt")), ReadFileBytes(Path("src/a.txt")));
}

// Kinds of archive Tazlo does not read give the code for a kind not read, never damage: a
// Debian package, cpio in its three forms, a zip whose central directory is encrypted, zstd
// around a tar (pzstd's opens with a skippable frame) or alone.
TEST_F(TazloCVerdicts, KindsNotReadAreSaidSo) {
  if (!HaveTool("dpkg-deb") || !HaveTool("bsdtar")) GTEST_SKIP() << "dpkg-deb or bsdtar is not installed";
  WriteFileBytes(Path("pkg/usr/share/x/f"), "hi\n");
  WriteFileBytes(Path("pkg/DEBIAN/control"),
                 "Package: x\nVersion: 1\nArchitecture: all\nMaintainer: a <a@b.c>\nDescription: x\n");
  ASSERT_EQ(RunIn(work.path(), "dpkg-deb -b pkg x.deb > /dev/null 2>&1"), 0);
  for (const char* kind : {"newc", "odc", "bin"})
    ASSERT_EQ(RunIn(work / "pkg", std::string("bsdtar --format ") + kind + " -cf ../" + kind + ".cpio usr"), 0);
  std::vector<std::string> archives = {Path("x.deb"), Path("newc.cpio"), Path("odc.cpio"), Path("bin.cpio")};
  if (HaveTool("zstd") && HaveTool("pzstd")) {
    ASSERT_EQ(RunIn(work.path(), "tar -cf x.tar -C pkg usr && zstd -q x.tar -o x.tar.zst && "
                                 "pzstd -q -p 2 x.tar -o p.tar.zst && zstd -q pkg/usr/share/x/f -o f.zst"),
              0);
    for (const char* name : {"x.tar.zst", "p.tar.zst", "f.zst"}) archives.push_back(Path(name));
  }
  const std::string encryptedDirectory = "zip-strong/deflate_solid_aes256_strong_ecd.zip";
  if (testsupport::SamplesFor("the encrypted central directory", encryptedDirectory))
    archives.push_back(testsupport::FoundSamples() + encryptedDirectory);
  for (const std::string& archive : archives) {
    for (const char* command : {"-l", "-t", "-x"}) {
      SCOPED_TRACE(archive + " " + command);
      std::vector<std::string> args = {command, "-p=1", archive};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      EXPECT_NE(run.out.find(Code(kKindNotRead)), std::string::npos) << run.out;
      EXPECT_FALSE(fs::exists(Path("out")));
    }
  }
}

}  // namespace
