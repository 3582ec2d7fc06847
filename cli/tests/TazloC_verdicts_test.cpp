// One verdict for what an archive holds, in every command: an entry read from a pipe keeps its
// data, a solid block that fails after its last file fails the run, a zip whose directory drops
// an entry's data is damaged, and kinds Tazlo does not read say so by their own code.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
constexpr uint32_t kCutShort = 0x40000055;
constexpr uint32_t kCannotBeMade = 0x40000053;
constexpr uint32_t kDiskFull = 0x70;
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
  // Every code a run printed, in order.
  static std::vector<std::string> Codes(const std::string& out) {
    std::vector<std::string> codes;
    for (size_t at = out.find("(0x"); at != std::string::npos; at = out.find("(0x", at + 1))
      codes.push_back(out.substr(at, 20));
    return codes;
  }
  // The command's arguments, with a target for -x.
  static std::vector<std::string> Args(const std::string& command, const std::string& archive) {
    std::vector<std::string> args = {command, archive};
    if (command == "-x") args.push_back("out");
    return args;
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

// A gzip file cut short anywhere is said as cut short, as `gzip -t` says "unexpected end of
// file": its data ends with the file. That holds for Deflate's stored blocks too (data that does
// not compress), which the 7-Zip library reads past the cut as if more followed, and then fails
// on the check. A changed byte is a failed check.
TEST_F(TazloCVerdicts, AGzipFileCutAnywhereIsSaidAsCutShort) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
  WriteFileBytes(Path("random.bin"), RandomBytes(300000, 4));
  WriteFileBytes(Path("text.txt"), Words(8000, 5));
  ASSERT_EQ(RunIn(work.path(), "gzip -k random.bin text.txt"), 0);
  for (const char* name : {"random.bin.gz", "text.txt.gz"}) {
    const std::string whole = ReadFileBytes(Path(name));
    const size_t size = whole.size();
    std::string flipped = whole;
    // Inside the stored data of the random file; inside the CRC of the text's trailer.
    const size_t at = std::string(name) == "random.bin.gz" ? size / 2 : size - 6;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    const struct {
      std::string what;
      std::string bytes;
      uint32_t code;
    } cases[] = {
        {"cut at 10%", whole.substr(0, size / 10), kCutShort},
        {"cut at 30%", whole.substr(0, size * 3 / 10), kCutShort},
        {"cut at 60%", whole.substr(0, size * 6 / 10), kCutShort},
        {"cut at 99%", whole.substr(0, size * 99 / 100), kCutShort},
        {"cut inside the trailer", whole.substr(0, size - 4), kCutShort},
        {"a changed byte", flipped, kChecksumFailed},
    };
    for (const auto& c : cases) {
      WriteFileBytes(Path("cut.gz"), c.bytes);
      ASSERT_NE(RunIn(work.path(), "gzip -t cut.gz 2> /dev/null"), 0) << "gzip passes it";
      for (const char* command : {"-t", "-x"}) {
        SCOPED_TRACE(std::string(name) + ", " + c.what + ", " + command);
        fs::remove_all(Path("out"));
        RunResult run = RunTazloC(Args(command, "cut.gz"), work.path());
        EXPECT_EQ(run.exitCode, kFailed) << run.out;
        EXPECT_EQ(Codes(run.out), std::vector<std::string>{Code(c.code)}) << run.out;
        // What came out is no whole copy: nothing is left of it.
        EXPECT_FALSE(fs::exists(Path("out/cut"))) << run.out;
      }
    }
  }
}

// LZW (.Z) keeps no check value: a compressed tar cut short is a cut wherever it is said, under
// the member the cut fell in as under the archive, never a failed check.
TEST_F(TazloCVerdicts, ACompressedTarOfUnixCompressCutShortIsSaidAsCutShort) {
  if (!HaveTool("compress")) GTEST_SKIP() << "compress is not installed";
  WriteFileBytes(Path("src/a.bin"), RandomBytes(200000, 8));
  WriteFileBytes(Path("src/b.txt"), Words(6000, 9));
  ASSERT_EQ(RunIn(work.path(), "tar -cf t.tar -C src a.bin b.txt && compress -c t.tar > t.tar.Z"), 0);
  const std::string whole = ReadFileBytes(Path("t.tar.Z"));
  for (const int percent : {10, 30, 60, 90, 99}) {
    WriteFileBytes(Path("cut.tar.Z"), whole.substr(0, whole.size() * percent / 100));
    for (const char* command : {"-t", "-x"}) {
      SCOPED_TRACE(std::to_string(percent) + "% " + command);
      fs::remove_all(Path("out"));
      RunResult run = RunTazloC(Args(command, "cut.tar.Z"), work.path());
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      const std::vector<std::string> codes = Codes(run.out);
      ASSERT_FALSE(codes.empty()) << run.out;
      for (const std::string& code : codes) EXPECT_EQ(code, Code(kCutShort)) << run.out;
    }
  }
}

// An item the system cannot make is said of that item, and the others come out: a symbolic link
// whose target is longer than the system takes for a path (4,096 bytes with its end), stored as
// a zip entry's data or in a tar's long link name. One just short of that is made.
TEST_F(TazloCVerdicts, ALinkWhoseTargetTheSystemCannotTakeIsAnItemThatCannotBeMade) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(RunIn(work.path(), "python3 -c " + testsupport::Quote(R"PY(
import io, tarfile, zipfile
def link(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = 0xA1FF0000
    return info, target
with zipfile.ZipFile('links.zip', 'w') as z:
    z.writestr(*link('long', 'a/' * 3000))
    z.writestr(*link('edge', 'b' * 4096))
    z.writestr(*link('fits', 'c' * 4095))
    z.writestr('after.txt', 'after\n')
with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, target in (('long', 'a/' * 3000), ('fits', 'c' * 4095)):
        info = tarfile.TarInfo(name)
        info.type = tarfile.SYMTYPE
        info.linkname = target
        t.addfile(info)
    info = tarfile.TarInfo('after.txt')
    info.size = 6
    t.addfile(info, io.BytesIO(b'after\n'))
)PY")),
            0);
  const struct {
    const char* archive;
    std::vector<std::string> refused;
  } cases[] = {{"links.zip", {"long", "edge"}}, {"links.tar", {"long"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(Path("out"));
    RunResult run = RunTazloC({"-x", c.archive, "out"}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(Codes(run.out), std::vector<std::string>(c.refused.size(), Code(kCannotBeMade))) << run.out;
    for (const std::string& name : c.refused) EXPECT_FALSE(fs::exists(fs::symlink_status(Path("out/" + name)))) << name;
    ASSERT_TRUE(fs::is_symlink(Path("out/fits"))) << run.out;
    EXPECT_EQ(fs::read_symlink(Path("out/fits")).string(), std::string(4095, 'c'));
    EXPECT_EQ(ReadFileBytes(Path("out/after.txt")), "after\n");
  }
}

// A full disk is said by the system's code for it, 0x70, whichever library writes: the 7-Zip
// library's road (zip, a compressed tar, a new archive), where the code comes back in its COM
// form, and the extraction library's (ARJ).
TEST_F(TazloCVerdicts, AFullDiskIsSaidByTheSystemsCodeOnEveryRoad) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
  WriteFileBytes(Path("big.bin"), RandomBytes(3 << 20, 10));
  ASSERT_EQ(RunIn(work.path(), "zip -q -0 big.zip big.bin && tar -czf big.tar.gz big.bin && "
                               "arj a -m0 big.arj big.bin > /dev/null"),
            0);
  const std::string small = Path("small");
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no small tmpfs here (mount needs root): " << strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::vector<std::string> runs[] = {
      {"-x", "big.zip", "small/out"},
      {"-x", "big.tar.gz", "small/out"},
      {"-x", "big.arj", "small/out"},
      {"-a", "big.bin", "small/new.zip"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1]);
    fs::remove_all(small + "/out");
    fs::remove(small + "/new.zip");
    RunResult run = RunTazloC(args, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(Codes(run.out), std::vector<std::string>{Code(kDiskFull)}) << run.out;
    EXPECT_FALSE(fs::exists(small + "/out/big.bin"));
    EXPECT_FALSE(fs::exists(small + "/new.zip"));
  }
}

}  // namespace
