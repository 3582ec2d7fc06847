// Tar archives through TazloC, plain and compressed, on both roads (the outside library's, and
// the extraction library's, which reads a tar with sparse members): damaged headers, sparse maps
// old and damaged, holes, and entries that are no files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TarTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;
using testsupport::TreeDifference;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;

// Old GNU sparse maps as GNU tar reads them: a last stretch that does not end on a block (GNU
// tar 1.13), a map that ends in a hole with no closing entry, and holes of a terabyte and more.
// Holes stay holes on disk (the file takes a few blocks), testing a hole costs nothing, and a
// file the file system cannot hold fails its item with no file left. The same inside gzip,
// bzip2 and xz, read as they decode with no temporary folder at all.
TEST(TazloCTar, OldGnuSparseMapsAreReadAndHolesStayHoles) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  const std::string after = TarMember("after.txt", '0', "after\n");
  const std::string end(1024, '\0');
  const std::string a(512, 'A'), b(100, 'B');
  const uint64_t tebibyte = 1ull << 40, huge = 1ull << 62;
  const struct {
    const char* what;
    std::string member;
    uint64_t size;
    std::string content;  // the file's bytes, when small enough to compare
    bool extracts;
  } cases[] = {
      {"unaligned last stretch", GnuSparseMember("s.bin", {{0, 512}, {1000, 100}}, 1100, a + b), 1100,
       a + std::string(488, '\0') + b, true},
      {"ends in a hole without a closing entry", GnuSparseMember("s.bin", {{0, 512}}, 5000, a), 5000,
       a + std::string(4488, '\0'), true},
      {"a terabyte of hole", GnuSparseMember("s.bin", {{0, 4}, {tebibyte - 4, 4}}, tebibyte, "headtail"), tebibyte,
       "", true},
      {"2^62 bytes of hole", GnuSparseMember("s.bin", {{0, 4}, {huge - 4, 4}}, huge, "headtail"), huge, "", false},
  };
  const struct {
    const char* suffix;
    const char* compress;
  } packings[] = {{"", ""}, {".gz", "gzip"}, {".bz2", "bzip2"}, {".xz", "xz"}};
  for (const auto& c : cases) {
    for (const auto& packing : packings) {
      SCOPED_TRACE(std::string(c.what) + " tar" + packing.suffix);
      if (*packing.compress && !HaveTool(packing.compress)) {
        printf("[ SKIPPED  ] tar%s: %s missing\n", packing.suffix, packing.compress);
        continue;
      }
      testsupport::ScratchDir work;
      const std::string archive = std::string("s.tar") + packing.suffix;
      WriteFileBytes(work.path() + "/s.tar", c.member + after + end);
      if (*packing.compress) {
        ASSERT_EQ(RunIn(work.path(), std::string(packing.compress) + " s.tar"), 0);
      }
      TemporaryFolderSetting noTemporaryFolder(work.path() + "/missing");
      RunResult listed = RunTazloC({"-l", archive}, work.path());
      EXPECT_EQ(listed.exitCode, kSuccess) << listed.out;
      EXPECT_EQ(ParseListed(ListedLine(listed.out, "s.bin")).size, static_cast<long long>(c.size)) << listed.out;
      RunResult tested = RunTazloC({"-t", archive}, work.path());
      EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
      RunResult run = RunTazloC({"-x", archive, "out"}, work.path());
      EXPECT_EQ(ReadFileBytes(work.path() + "/out/after.txt"), "after\n");
      if (!c.extracts) {
        EXPECT_EQ(run.exitCode, kFailed) << run.out;
        EXPECT_FALSE(Exists(work.path() + "/out/s.bin"));
        continue;
      }
      EXPECT_EQ(run.exitCode, kSuccess) << run.out;
      struct stat st {};
      ASSERT_EQ(stat((work.path() + "/out/s.bin").c_str(), &st), 0);
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size);
      EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
      if (!c.content.empty()) {
        EXPECT_EQ(ReadFileBytes(work.path() + "/out/s.bin"), c.content);
      }
    }
  }
}

// The first item line ("Testing... name", "Extracting... name") that a run's output says twice.
std::string RepeatedItemLine(const std::string& out) {
  std::set<std::string> seen;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if ((line.rfind("Testing... ", 0) == 0 || line.rfind("Extracting... ", 0) == 0) && !seen.insert(line).second)
      return line;
  return "";
}

// What a file holds, read past its holes: each run of bytes that are not zeros, at its offset.
// A terabyte of holes reads in a moment, and a file written out whole reads the same.
std::string BytesPastHoles(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "(cannot open)";
  std::vector<char> buffer(1 << 16);
  for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0; at = lseek(fd, at, SEEK_DATA)) {
    const off_t hole = lseek(fd, at, SEEK_HOLE);
    while (at < hole) {
      const ssize_t got = pread(fd, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got;) {
        if (buffer[i] == 0) {
          i++;
          continue;
        }
        ssize_t j = i;
        while (j < got && buffer[j] != 0) j++;
        out += std::to_string(at + i) + ":" + std::string(buffer.data() + i, j - i) + "\n";
        i = j;
      }
      at += got;
    }
  }
  close(fd);
  return out;
}

// A tree as it stands on disk, without reading holes: each entry's mode, time, size and bytes.
std::map<std::string, std::string> SparseTreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string line = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode)) line += " " + std::to_string(st.st_size) + "\n" + BytesPastHoles(entry.path());
    tree[entry.path().string().substr(root.size())] = line;
  }
  return tree;
}

// GNU sparse members as GNU tar writes them (old GNU, and pax 0.0, 0.1 and 1.0) inside gzip,
// bzip2 and xz, beside a hard link, a long name and set modes and times: with no temporary
// folder at all, testing and extracting work, a terabyte of hole stays a hole on disk, and the
// tree is the one "tar -xS" makes.
TEST(TazloCTar, SparseMembersInCompressedTarsNeedNoTemporarySpace) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("truncate")) GTEST_SKIP() << "GNU tar and truncate are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  const std::string longName = std::string(60, 'd') + "/" + std::string(120, 'n') + ".txt";
  fs::create_directories(src + "/tree/" + std::string(60, 'd'));
  WriteFileBytes(src + "/tree/plain.txt", "plain\n");
  WriteFileBytes(src + "/tree/" + longName, "long\n");
  const uint64_t tebibyte = 1ull << 40;
  ASSERT_EQ(RunIn(src + "/tree", "truncate -s 1T big && printf head | dd of=big conv=notrunc status=none && "
                                 "printf middle | dd of=big bs=1 seek=5000000000 conv=notrunc status=none && "
                                 "printf tail | dd of=big bs=1 seek=" + std::to_string(tebibyte - 4) +
                                 " conv=notrunc status=none && "
                                 "ln plain.txt hard.txt && chmod 600 plain.txt && chmod 751 big && "
                                 "touch -d '2002-03-04 05:06:07' big plain.txt " + longName + " && "
                                 "touch -d '2003-04-05 06:07:08' " + std::string(60, 'd') + " . "),
            0);
  const struct {
    const char* what;
    const char* options;
  } forms[] = {{"gnu", "--format=gnu"},
               {"pax0.0", "--format=posix --sparse-version=0.0"},
               {"pax0.1", "--format=posix --sparse-version=0.1"},
               {"pax1.0", "--format=posix --sparse-version=1.0"}};
  const struct {
    const char* suffix;
    const char* option;
    const char* tool;
  } packings[] = {{".tar.gz", "z", "gzip"}, {".tar.bz2", "j", "bzip2"}, {".tar.xz", "J", "xz"}};
  // Each form once, the compressions in turn: the map is read from the decoded tar, whatever
  // decoded it.
  for (size_t f = 0; f < std::size(forms); f++) {
    const auto& form = forms[f];
    const auto& packing = packings[f % std::size(packings)];
    const std::string archive = std::string(form.what) + packing.suffix;
    SCOPED_TRACE(archive);
    if (!HaveTool(packing.tool)) {
      printf("[ SKIPPED  ] %s: %s missing\n", archive.c_str(), packing.tool);
      continue;
    }
    ASSERT_EQ(RunIn(work.path(), std::string("tar --sparse ") + form.options + " -c" + packing.option + "f " +
                                     archive + " -C src tree"),
              0);
    const std::string peer = work.path() + "/peer-" + archive;
    ASSERT_EQ(RunIn(work.path(), "mkdir " + peer + " && tar -xSf " + archive + " -C " + peer), 0);
    const std::map<std::string, std::string> expected = SparseTreeOf(peer);
    fs::remove_all(peer);

    RunResult listed = RunTazloC({"-l", archive}, work.path());
    EXPECT_EQ(listed.exitCode, kSuccess) << listed.out;
    EXPECT_EQ(ParseListed(ListedLine(listed.out, "tree/big")).size, static_cast<long long>(tebibyte)) << listed.out;
    TemporaryFolderSetting noTemporaryFolder(work.path() + "/missing");
    RunResult tested = RunTazloC({"-t", archive}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
    const std::string out = work.path() + "/out-" + archive;
    RunResult run = RunTazloC({"-x", archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(TreeDifference(expected, SparseTreeOf(out)), "");
    struct stat st {};
    ASSERT_EQ(stat((out + "/tree/big").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
    fs::remove_all(out);
  }
}

// A GNU sparse member far into a compressed tar (past the head the open looks at): the members
// before it come out in one pass, it and the rest through the extraction library reading on from
// the same decoded stream, so nothing goes to a temporary folder and the tree is the one "tar
// -xS" makes. The member handed over has a long name (a record before its header) and a map
// in extension blocks; hard links behind it to a member before it and to one after it are second
// names of their files. A flaw at the compressed file's end leaves nothing behind, the members
// before the sparse one included.
TEST(TazloCTar, SparseMemberFarIntoACompressedTarNeedsNoTemporarySpace) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("truncate")) GTEST_SKIP() << "GNU tar and truncate are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/s");
  fs::create_directories(src + "/z");
  // Bytes that do not compress: the sparse member stands 5 MiB into the decoded tar.
  std::string noise(5 << 20, '\0');
  uint32_t x = 11;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteFileBytes(src + "/first.bin", noise);
  WriteFileBytes(src + "/plain.txt", "plain\n");
  WriteFileBytes(src + "/z/after.txt", "after\n");
  const uint64_t tebibyte = 1ull << 40;
  ASSERT_EQ(RunIn(src, "truncate -s 1T s/big && printf head | dd of=s/big conv=notrunc status=none && "
                       "printf tail | dd of=s/big bs=1 seek=" + std::to_string(tebibyte - 4) +
                       " conv=notrunc status=none && ln plain.txt s/hard.txt && chmod 640 s/big && "
                       "touch -d '2004-05-06 07:08:09' s/big z/after.txt s z"),
            0);
  // Forty stretches: more than the header's four pairs, so extension blocks follow it.
  const std::string longName = "l/" + std::string(120, 'n') + ".bin";
  fs::create_directories(src + "/l");
  ASSERT_EQ(RunIn(src, "truncate -s 64M " + longName + " && for i in $(seq 0 39); do printf x | dd of=" + longName +
                           " bs=1 seek=$((i * 1048576)) conv=notrunc status=none; done && ln plain.txt z/again.txt && "
                           "ln s/big z/big.again"),
            0);
  const struct {
    const char* suffix;
    const char* option;
    const char* tool;
  } packings[] = {{".tar.gz", "gzip -1", "gzip"}, {".tar.bz2", "bzip2 -1", "bzip2"}, {".tar.xz", "xz -0", "xz"}};
  // Each compression once, the forms in turn: the map is read from the decoded tar.
  for (size_t p = 0; p < std::size(packings); p++) {
    const char* form = p % 2 == 0 ? "gnu" : "posix";
    const auto& packing = packings[p];
    const std::string archive = std::string(form) + packing.suffix;
    SCOPED_TRACE(archive);
    if (!HaveTool(packing.tool)) {
      printf("[ SKIPPED  ] %s: %s missing\n", archive.c_str(), packing.tool);
      continue;
    }
    ASSERT_EQ(RunIn(work.path(), std::string("tar --sparse --format=") + form + " -I '" + packing.option + "' -cf " +
                                     archive + " -C src first.bin plain.txt l s z"),
              0);
    const std::string peer = work.path() + "/peer";
    ASSERT_EQ(RunIn(work.path(), "mkdir peer && tar -xSf " + archive + " -C peer"), 0);
    const auto expected = SparseTreeOf(peer);
    fs::remove_all(peer);

    TemporaryFolderSetting noTemporaryFolder(work.path() + "/missing");
    RunResult tested = RunTazloC({"-t", archive}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
    const std::string out = work.path() + "/out";
    RunResult run = RunTazloC({"-x", archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(TreeDifference(expected, SparseTreeOf(out)), "");
    struct stat st {};
    ASSERT_EQ(stat((out + "/s/big").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
    for (const auto& [link, member] : {std::pair<const char*, const char*>{"z/again.txt", "plain.txt"},
                                       {"z/big.again", "s/big"}}) {
      struct stat linked {}, named {};
      ASSERT_EQ(stat((out + "/" + link).c_str(), &linked), 0) << link;
      ASSERT_EQ(stat((out + "/" + member).c_str(), &named), 0) << member;
      EXPECT_EQ(linked.st_ino, named.st_ino) << link << " is not a second name of " << member;
    }
    fs::remove_all(out);

    // The compressed file's own check value, at its very end, no longer fits.
    std::string bytes = ReadFileBytes(work.path() + "/" + archive);
    bytes[bytes.size() - (std::string(packing.tool) == "gzip" ? 6 : 30)] ^= 0x40;
    WriteFileBytes(work.path() + "/bad" + packing.suffix, bytes);
    RunResult badTest = RunTazloC({"-t", "bad" + std::string(packing.suffix)}, work.path());
    EXPECT_EQ(badTest.exitCode, kFailed) << badTest.out;
    RunResult bad = RunTazloC({"-x", "bad" + std::string(packing.suffix), out}, work.path());
    EXPECT_EQ(bad.exitCode, kFailed) << bad.out;
    for (const char* name : {"first.bin", "plain.txt", "s/big", "s/hard.txt", "z/after.txt", "z/again.txt"})
      EXPECT_FALSE(Exists(out + "/" + name)) << name;
    EXPECT_FALSE(Exists(out + "/" + longName));
    fs::remove_all(out);
  }
}

// A compressed tar with GNU sparse members, read as it decodes, that is damaged past its first
// members (a check value, a flipped byte, a cut): listing, testing and extracting end in an error,
// and no file comes out of a damaged one, as on the other road of a compressed tar; of a cut one
// only the member whole before the cut.
TEST(TazloCTar, DamagedCompressedTarWithSparseMembersKeepsOnlyWhatACutLeftWhole) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  // Bytes that do not compress, so that the damage lies far behind the first headers.
  std::string noise(3 << 20, '\0');
  uint32_t x = 7;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteFileBytes(work.path() + "/src/noise.bin", noise);
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=gnu -czf s.tar.gz -C src holes.bin noise.bin plain.txt"), 0);
  const std::string packed = ReadFileBytes(work.path() + "/s.tar.gz");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"check value", [&] { std::string b = packed; b[b.size() - 6] ^= 0x40; return b; }()},
      {"flipped byte", [&] { std::string b = packed; b[b.size() - 100000] ^= 0x40; return b; }()},
      {"cut", packed.substr(0, packed.size() - 100000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(work.path() + "/bad.tar.gz", c.bytes);
    fs::remove_all(work.path() + "/out");
    for (const char* command : {"-l", "-t"}) {
      RunResult run = RunTazloC({command, "bad.tar.gz"}, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << command << "\n" << run.out;
    }
    RunResult run = RunTazloC({"-x", "bad.tar.gz", "out"}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    // A cut fails no check: the member before it came out whole, holes and all.
    const bool cut = std::string(c.what) == "cut";
    EXPECT_EQ(Exists(work.path() + "/out/holes.bin"), cut) << run.out;
    if (cut) {
      EXPECT_TRUE(ReadFileBytes(work.path() + "/out/holes.bin") == ReadFileBytes(work.path() + "/src/holes.bin"));
    }
    for (const char* name : {"noise.bin", "plain.txt"}) EXPECT_FALSE(Exists(work.path() + "/out/" + name)) << name;
  }
}

// Damage behind a GNU sparse member far into a compressed tar: the rest is read on from the
// decoded stream member by member, so the damage is met where it lies. Its error stands once,
// under the member being read when the decoding failed (bzip2 fails at the damaged block, which
// lies inside after2.bin), or after the last member when only the check value at the end fails
// (gzip); the members before it, the sparse one included, may be wrong too: none is left.
TEST(TazloCTar, DamageAfterAFarSparseMemberStandsOnceUnderTheMemberItHits) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("truncate"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and truncate are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/s");
  uint32_t x = 5;
  auto noise = [&x](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
  };
  // Past the extraction library's first look, so that the one pass hands over at s/big.
  WriteFileBytes(src + "/first.bin", noise(5 << 20));
  WriteFileBytes(src + "/plain.txt", "plain\n");
  WriteFileBytes(src + "/after1.bin", noise(2 << 20));
  WriteFileBytes(src + "/after2.bin", noise(2 << 20));
  WriteFileBytes(src + "/tail.txt", "tail\n");
  ASSERT_EQ(RunIn(src, "truncate -s 1G s/big && printf head | dd of=s/big conv=notrunc status=none"), 0);
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=gnu -cf t.tar -C src first.bin plain.txt s after1.bin "
                               "after2.bin tail.txt && gzip -k t.tar && bzip2 -9 -k t.tar"),
            0);
  const size_t tarSize = fs::file_size(work.path() + "/t.tar");
  // The member after2.bin holds the decoded bytes from about 7.35 MB to 9.45 MB; bzip2 -9 cuts
  // noise into blocks of about 900,000 bytes, so the one holding 8.5 MB lies inside it.
  const std::string bz2 = ReadFileBytes(work.path() + "/t.tar.bz2");
  std::string midBlock = bz2;
  midBlock[static_cast<size_t>(static_cast<double>(bz2.size()) * 8.5e6 / static_cast<double>(tarSize))] ^= 0x40;
  std::string checkValue = ReadFileBytes(work.path() + "/t.tar.gz");
  checkValue[checkValue.size() - 6] ^= 0x40;
  const struct {
    const char* what;
    const char* archive;
    std::string bytes;
    const char* under;  // the last member line before the error
  } cases[] = {
      {"a damaged block inside after2.bin", "bad.tar.bz2", midBlock, "after2.bin"},
      {"the check value at the end", "bad.tar.gz", checkValue, "tail.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(work.path() + "/" + c.archive, c.bytes);
    for (const char* command : {"-t", "-x"}) {
      fs::remove_all(work.path() + "/out");
      std::vector<std::string> args = {command, c.archive};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << command << "\n" << run.out;
      const size_t error = run.out.find("Error occured");
      ASSERT_NE(error, std::string::npos) << command << "\n" << run.out;
      EXPECT_EQ(run.out.find("Error occured", error + 1), std::string::npos) << "said twice\n" << run.out;
      // The last member named before the error is the one it belongs to.
      const size_t lastMember = run.out.rfind("... ", error);
      ASSERT_NE(lastMember, std::string::npos) << run.out;
      EXPECT_EQ(run.out.substr(lastMember + 4, run.out.find_first_of("\n", lastMember) - lastMember - 4), c.under)
          << command << "\n" << run.out;
      if (std::string(c.under) == "after2.bin") {
        EXPECT_EQ(run.out.find("tail.txt"), std::string::npos) << run.out;
      }
      for (const char* name : {"first.bin", "plain.txt", "s/big", "after1.bin", "after2.bin", "tail.txt"})
        EXPECT_FALSE(Exists(work.path() + "/out/" + name)) << command << " " << name;
    }
  }
}

// A compressed tar cut in the middle of a member, on every road (the outside library's in one
// pass and from its decoded copy, the extraction library's beside a GNU sparse member at the
// start, and the hand-over to it at a member far in): the listing shows the members up to the
// cut with an error, and extraction keeps the files that came whole before the cut and removes
// the one that was cut, with status 1, as tar does.
TEST(TazloCTar, CutCompressedTarKeepsTheWholeFilesBeforeTheCut) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  // Members that do not compress, so that a cut at a share of the file falls inside one.
  uint32_t x = 11;
  auto noise = [&x](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
  };
  const std::vector<std::string> members = {"m1.bin", "m2.bin", "m3.bin", "m4.bin", "m5.bin", "m6.bin"};
  for (const std::string& name : members) WriteFileBytes(work.path() + "/src/" + name, noise(60000));
  // Past the extraction library's first look, so that the outside library hands over there.
  WriteFileBytes(work.path() + "/src/far.bin", noise(5 << 20));
  const std::string files = "m1.bin m2.bin m3.bin m4.bin m5.bin m6.bin";
  const struct {
    const char* road;
    const char* make;  // run in the scratch folder; leaves t.tar.*
    double cutAt;      // share of the compressed file kept
  } roads[] = {
      {"no sparse member", "tar --format=gnu -cf t.tar -C src plain.txt m1.bin m2.bin m3.bin m4.bin m5.bin m6.bin", 0.5},
      {"sparse member first",
       "tar --format=gnu --sparse -cf t.tar -C src holes.bin m1.bin m2.bin m3.bin m4.bin m5.bin m6.bin", 0.5},
      {"sparse member far in",
       "tar --format=gnu --sparse -cf t.tar -C src far.bin holes.bin m1.bin m2.bin m3.bin m4.bin m5.bin m6.bin", 0.97},
  };
  for (const auto& road : roads) {
    ASSERT_EQ(RunIn(work.path(), std::string("rm -f t.tar* && ") + road.make +
                                     " && gzip -k t.tar && bzip2 -1 -k t.tar && xz -k t.tar"),
              0);
    for (const char* compressor : {"gz", "bz2", "xz"}) {
      const std::string what = std::string(road.road) + ", " + compressor;
      SCOPED_TRACE(what);
      const std::string packed = ReadFileBytes(work.path() + "/t.tar." + compressor);
      const std::string archive = std::string("cut.tar.") + compressor;
      WriteFileBytes(work.path() + "/" + archive, packed.substr(0, static_cast<size_t>(packed.size() * road.cutAt)));
      // What tar makes of it: the members it lists, the last of them the one cut.
      fs::remove_all(work.path() + "/peer");
      fs::create_directories(work.path() + "/peer");
      RunIn(work.path(), "tar -xf " + archive + " -C peer 2>/dev/null");
      std::vector<std::string> whole;
      std::string cut;
      for (const std::string& name : members) {
        if (!Exists(work.path() + "/peer/" + name)) break;
        if (ReadFileBytes(work.path() + "/peer/" + name) == ReadFileBytes(work.path() + "/src/" + name))
          whole.push_back(name);
        else
          cut = name;
      }
      ASSERT_FALSE(whole.empty());
      ASSERT_NE(cut, "") << "the cut does not fall inside a member";

      RunResult listed = RunTazloC({"-l", archive}, work.path());
      EXPECT_EQ(listed.exitCode, kFailed) << listed.out;
      EXPECT_NE(listed.out.find("Error occured"), std::string::npos) << listed.out;
      for (const std::string& name : whole) EXPECT_NE(ListedLine(listed.out, name), "") << name << "\n" << listed.out;
      EXPECT_EQ(ListedLine(listed.out, archive.substr(0, archive.rfind('.'))), "") << listed.out;
      RunResult tested = RunTazloC({"-t", archive}, work.path());
      EXPECT_EQ(tested.exitCode, kFailed) << tested.out;
      fs::remove_all(work.path() + "/out");
      RunResult extracted = RunTazloC({"-x", archive, "out"}, work.path());
      EXPECT_EQ(extracted.exitCode, kFailed) << extracted.out;
      // The tar is read once: each member is said once.
      EXPECT_EQ(RepeatedItemLine(tested.out), "") << tested.out;
      EXPECT_EQ(RepeatedItemLine(extracted.out), "") << extracted.out;
      for (const std::string& name : whole) EXPECT_TRUE(Exists(work.path() + "/out/" + name)) << name;
      // A decoder that hands out a block as it decodes it reaches further than tar's bzip2 may:
      // every file is whole, and the one cut is not there.
      for (const std::string& name : members) {
        if (Exists(work.path() + "/out/" + name)) {
          EXPECT_TRUE(ReadFileBytes(work.path() + "/out/" + name) == ReadFileBytes(work.path() + "/src/" + name)) << name;
        }
      }
      EXPECT_FALSE(Exists(work.path() + "/out/" + members.back()));
    }
  }
}

// A compressed tar whose stream fails its check at its end keeps nothing of it: its symbolic
// links go with its files, and then the folders the run made for them, the target too; a
// target folder that was there stays, empty.
TEST(TazloCTar, AStreamThatFailsItsCheckKeepsNoLinkAndNoFolderItMade) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/src/a.txt", Words(3000, 5));
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/sub && ln -s ../a.txt src/sub/link && "
                               "tar -czf t.tar.gz -C src a.txt sub"),
            0);
  const std::string packed = ReadFileBytes(work.path() + "/t.tar.gz");
  const struct {
    const char* what;
    size_t fromEnd;  // the byte changed, counted from the file's end
  } damages[] = {{"check value", 8}, {"size", 2}};
  for (const auto& damage : damages) {
    std::string bad = packed;
    bad[bad.size() - damage.fromEnd] ^= 0x55;
    WriteFileBytes(work.path() + "/bad.tar.gz", bad);
    ASSERT_NE(RunIn(work.path(), "gzip -t bad.tar.gz 2>/dev/null"), 0) << "gzip passes the damage";
    for (const char* target : {"out", "there"}) {
      SCOPED_TRACE(std::string(damage.what) + ", " + target);
      const std::string folder = work.path() + "/" + target;
      fs::remove_all(folder);
      if (std::string(target) == "there") fs::create_directories(folder);
      RunResult run = RunTazloC({"-x", "bad.tar.gz", target}, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/sub/link"))) << run.out;
      if (std::string(target) == "there") {
        EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder)) << run.out;
      } else {
        EXPECT_FALSE(fs::exists(folder)) << run.out;
      }
    }
  }
  EXPECT_EQ(ReadFileBytes(work.path() + "/src/a.txt"), Words(3000, 5));
}

// Unix compress has no check value: a byte flipped in a .tar.Z (which the LZW decoder passes
// over) first shows as a tar header that fails its checksum, after the member it struck came
// out whole with wrong bytes. Such damage removes every file, as a failed check does; a .tar.Z
// cut short keeps its whole files before the cut, and the one the cut falls in goes.
TEST(TazloCTar, DamagedTarZKeepsNoFileAndACutOneKeepsItsWholeFiles) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("compress")) GTEST_SKIP() << "GNU tar and compress are needed";
  testsupport::ScratchDir work;
  const std::vector<std::string> members = {"f1.txt", "f2.txt", "f3.txt", "f4.txt"};
  for (size_t i = 0; i < members.size(); i++)
    WriteFileBytes(work.path() + "/src/" + members[i], Words(2000, static_cast<unsigned>(i + 1)));
  // The same bytes on every run (no times or owners of this run), so that the flip below always
  // lands on the same code: one the LZW decoder takes, whose damage the tar's next header shows.
  ASSERT_EQ(RunIn(work.path(), "tar --format=gnu --mtime=@1000000000 --owner=0 --group=0 --numeric-owner "
                               "-cf t.tar -C src f1.txt f2.txt f3.txt f4.txt && compress -c t.tar > t.tar.Z"),
            0);
  const std::string packed = ReadFileBytes(work.path() + "/t.tar.Z");
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x55;
  WriteFileBytes(work.path() + "/flipped.tar.Z", flipped);
  WriteFileBytes(work.path() + "/cut.tar.Z", packed.substr(0, packed.size() * 4 / 5));

  for (const char* archive : {"flipped.tar.Z", "cut.tar.Z"}) {
    SCOPED_TRACE(archive);
    const bool cut = std::string(archive) == "cut.tar.Z";
    RunResult tested = RunTazloC({"-t", archive}, work.path());
    EXPECT_EQ(tested.exitCode, kFailed) << tested.out;
    fs::remove_all(work.path() + "/out");
    RunResult run = RunTazloC({"-x", archive, "out"}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    // The tar's damage, or the decoder's word on a code it could not take where it got there
    // before the pass stopped.
    EXPECT_NE(run.out.find("Error occured (0x"), std::string::npos) << run.out;
    size_t whole = 0;
    for (const std::string& name : members) {
      const std::string path = work.path() + "/out/" + name;
      if (!Exists(path)) continue;
      EXPECT_TRUE(ReadFileBytes(path) == ReadFileBytes(work.path() + "/src/" + name)) << name << " has wrong bytes";
      whole++;
    }
    if (cut) {
      EXPECT_GE(whole, 1u) << run.out;
      EXPECT_LT(whole, members.size()) << run.out;
    } else {
      EXPECT_EQ(whole, 0u) << run.out;
    }
  }
}

// Writes tar as bad.tar, and beside it in gzip, bzip2 and xz; runs -l, -t and -x (into out) on
// each. Every run fails with the damage named (the 7-Zip side calls it invalid data, the
// extraction library a damaged header); check then sees the archive, the command and the run.
void ExpectDamageOnEveryCompression(const std::string& folder, const std::string& tar, const std::string& trace,
                                    const std::function<void(const std::string&, const RunResult&)>& check) {
  WriteFileBytes(folder + "/bad.tar", tar);
  ASSERT_EQ(RunIn(folder, "rm -f bad.tar.* && gzip -k bad.tar && bzip2 -k bad.tar && xz -k bad.tar"), 0);
  for (const char* archive : {"bad.tar", "bad.tar.gz", "bad.tar.bz2", "bad.tar.xz"}) {
    for (const char* command : {"-l", "-t", "-x"}) {
      SCOPED_TRACE(std::string(archive) + " " + trace + " " + command);
      std::vector<std::string> args = {command, archive};
      if (std::string(command) == "-x") args.push_back("out");
      fs::remove_all(folder + "/out");
      RunResult run = RunTazloC(args, folder);
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      EXPECT_TRUE(run.out.find("Error occured (0x0000000020001008)") != std::string::npos ||
                  run.out.find("Error occured (0x00000000400000") != std::string::npos)
          << run.out;
      check(command, run);
    }
  }
}

// A header that fails its checksum ends the listing with an error on every road (beside a
// sparse member the extraction library reads the tar; inside a compressor the tar is read when
// the listing starts): the items before it are listed, a damaged pax record never comes out as
// a file of its own (PaxHeaders/...), and what follows it is not read from a wrong place.
TEST(TazloCTar, TarHeaderWithABadChecksumEndsTheListing) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src");
  std::string file(1 << 20, '\0');
  file.replace(0, 4, "head");
  WriteFileBytes(work.path() + "/src/holes.bin", file);
  WriteFileBytes(work.path() + "/src/a.txt", "a\n");
  WriteFileBytes(work.path() + "/src/b.txt", "b\n");
  ASSERT_EQ(RunIn(work.path() + "/src", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  for (const char* sparse : {"--sparse", ""}) {
    ASSERT_EQ(RunIn(work.path(), std::string("tar --format=posix ") + sparse + " -cf t.tar -C src holes.bin a.txt b.txt"),
              0);
    std::string tar = ReadFileBytes(work.path() + "/t.tar");
    // The pax header of a.txt: a byte of its name changed, its checksum left as it was.
    size_t at = tar.find("PaxHeaders/a.txt");
    ASSERT_NE(at, std::string::npos);
    at -= at % 512;
    tar[at + 90] = 'Q';
    ExpectDamageOnEveryCompression(work.path(), tar, sparse, [&](const std::string& command, const RunResult& run) {
      if (command == "-l") {
        EXPECT_NE(ListedLine(run.out, "holes.bin"), "") << run.out;
        EXPECT_EQ(ListedLine(run.out, "b.txt"), "") << run.out;
      }
      EXPECT_EQ(run.out.find("PaxHeaders"), std::string::npos) << run.out;
      if (command == "-x") {
        EXPECT_FALSE(Exists(work.path() + "/out/PaxHeaders"));
        EXPECT_FALSE(Exists(work.path() + "/out/b.txt"));
      }
    });
  }
}

// A pax record whose length does not hold it is an error on every road (the outside library's,
// and beside a sparse member the extraction library's; plain and inside each compressor), as
// GNU tar makes it one: the listing goes on, its member under the name its header gives, and
// the files beside it come out.
TEST(TazloCTar, MalformedPaxRecordIsAnError) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  const std::string longName(120, 'n');
  WriteFileBytes(work.path() + "/src/" + longName, "long\n");
  for (const char* sparse : {"--sparse", ""}) {
    ASSERT_EQ(RunIn(work.path(), std::string("tar --format=posix ") + sparse + " -cf t.tar -C src holes.bin " +
                                     longName + " plain.txt"),
              0);
    std::string tar = ReadFileBytes(work.path() + "/t.tar");
    // The long name's record: its length's first digit made larger, so that it runs past the
    // record's end.
    size_t at = tar.find(" path=" + longName);
    ASSERT_NE(at, std::string::npos);
    while (at > 0 && tar[at - 1] >= '0' && tar[at - 1] <= '9') at--;
    tar[at] = tar[at] == '9' ? '8' : '9';
    ExpectDamageOnEveryCompression(work.path(), tar, sparse, [&](const std::string& command, const RunResult& run) {
      if (command == "-l") {
        EXPECT_NE(ListedLine(run.out, "plain.txt"), "") << run.out;
      }
      if (command == "-x") {
        EXPECT_EQ(ReadFileBytes(work.path() + "/out/plain.txt"), "plain\n");
        EXPECT_TRUE(Exists(work.path() + "/out/holes.bin"));
      }
    });
  }
}

// Test and extraction agree on every item whatever the road: a PAX 1.0 map that overlaps, is
// out of order, runs past the file's end or places more bytes than the data holds fails that
// item in both (plain and inside gzip), and the file beside it comes out; so does an old GNU
// map past the file's end. A tar inside gzip that cannot be read (a byte inserted in its first
// header) is an error, never the raw tar handed out as a file with status 0.
TEST(TazloCTar, TestAndExtractAgreeOnDamagedSparseMembers) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=posix --sparse-version=1.0 -cf p.tar -C src holes.bin plain.txt"),
            0);
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=gnu -cf g.tar -C src holes.bin plain.txt"), 0);
  const std::string pax = ReadFileBytes(work.path() + "/p.tar"), gnu = ReadFileBytes(work.path() + "/g.tar");
  const std::string map = "3\n0\n4096\n1499136\n4096\n2097152\n0\n";
  ASSERT_NE(pax.find(map), std::string::npos) << "GNU tar wrote another map";
  const struct {
    const char* what;
    std::string tar;
    bool plainComesOut;  // the tar is read item by item
  } cases[] = {
      {"overlapping", std::string(pax).replace(pax.find(map), map.size(), "3\n0\n4096\n0000100\n4096\n2097152\n0\n"), true},
      {"out of order", std::string(pax).replace(pax.find(map), map.size(), "3\n1499136\n4096\n0\n4096\n2097152\n0\n"), true},
      {"past the end", std::string(pax).replace(pax.find(map), map.size(), "3\n0\n4096\n9499136\n4096\n2097152\n0\n"), true},
      {"more than the data", std::string(pax).replace(pax.find(map), map.size(), "3\n0\n4096\n1499136\n5096\n2097152\n0\n"),
       true},
      // The second stretch's offset in the header, past the real size (the checksum made anew):
      // plain or compressed, the extraction library reads such a tar item by item.
      {"old GNU map past the end",
       [&gnu] {
         std::string t = gnu;
         t.replace(386 + 24, 11, "77777777777");
         t.replace(148, 8, "        ");
         unsigned sum = 0;
         for (size_t i = 0; i < 512; i++) sum += static_cast<unsigned char>(t[i]);
         char number[16];
         snprintf(number, sizeof number, "%06o", sum);
         t.replace(148, 8, std::string(number) + std::string(1, '\0') + " ");
         return t;
       }(),
       true},
      {"a byte inserted in the first header", std::string(1, '\0') + pax, false},
  };
  for (const auto& c : cases) {
    WriteFileBytes(work.path() + "/bad.tar", c.tar);
    ASSERT_EQ(RunIn(work.path(), "rm -f bad.tar.gz && gzip -k bad.tar"), 0);
    for (const char* archive : {"bad.tar", "bad.tar.gz"}) {
      const std::string what = std::string(c.what) + " " + archive;
      RunResult tested = RunTazloC({"-t", archive}, work.path());
      fs::remove_all(work.path() + "/out");
      RunResult run = RunTazloC({"-x", archive, "out"}, work.path());
      EXPECT_EQ(tested.exitCode, kFailed) << what << "\n" << tested.out;
      EXPECT_EQ(run.exitCode, kFailed) << what << "\n" << run.out;
      EXPECT_FALSE(Exists(work.path() + "/out/holes.bin")) << what;
      EXPECT_FALSE(Exists(work.path() + "/out/bad.tar")) << what;
      if (c.plainComesOut) {
        EXPECT_EQ(ReadFileBytes(work.path() + "/out/plain.txt"), "plain\n") << what;
      } else if (std::string(archive) == "bad.tar.gz") {
        // A compressed tar that cannot be read whole is an error in its listing too.
        RunResult listed = RunTazloC({"-l", archive}, work.path());
        EXPECT_EQ(listed.exitCode, kFailed) << what << "\n" << listed.out;
      }
    }
  }
}

// A pax 0.1 sparse map whose count does not match its numbers (GNU tar: "Malformed extended
// header: invalid GNU.sparse.map") is a header the reader refuses: the listing fails as the
// test and the extraction do, plain and compressed. The file beside it comes out.
TEST(TazloCTar, ARefusedSparseMapFailsTheListingToo) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("xz")) GTEST_SKIP() << "GNU tar, gzip and xz are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=posix --sparse-version=0.1 -cf p.tar -C src holes.bin plain.txt"),
            0);
  std::string tar = ReadFileBytes(work.path() + "/p.tar");
  const std::string count = "GNU.sparse.numblocks=3\n";
  ASSERT_NE(tar.find(count), std::string::npos) << "GNU tar wrote another map";
  tar.replace(tar.find(count), count.size(), "GNU.sparse.numblocks=4\n");
  WriteFileBytes(work.path() + "/bad.tar", tar);
  ASSERT_EQ(RunIn(work.path(), "gzip -k bad.tar && xz -k bad.tar"), 0);
  for (const char* archive : {"bad.tar", "bad.tar.gz", "bad.tar.xz"}) {
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work.path() + "/out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", archive, "out"}, work.path())
                                                   : RunTazloC({command, archive}, work.path());
      SCOPED_TRACE(std::string(archive) + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, kFailed);
      EXPECT_NE(run.out.find("Error occured (0x"), std::string::npos);
      if (std::string(command) == "-x") {
        EXPECT_EQ(ReadFileBytes(work.path() + "/out/plain.txt"), "plain\n");
        EXPECT_FALSE(Exists(work.path() + "/out/holes.bin"));
      }
    }
  }
}

// A pax 1.0 map headed by a comment line ("#!gnu-sparse-format", as some writers put it) is
// read as bsdtar reads it, on both roads: plain (the extraction library) and inside gzip or
// compress (the 7-Zip side). The listing gives the file's size, the test passes, and the file
// comes out whole with its holes left as holes.
TEST(TazloCTar, Pax10MapWithACommentLineIsRead) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("compress"))
    GTEST_SKIP() << "GNU tar, gzip and compress are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=posix --sparse-version=1.0 -cf p.tar -C src holes.bin plain.txt"),
            0);
  std::string tar = ReadFileBytes(work.path() + "/p.tar");
  const std::string map = "3\n0\n4096\n1499136\n4096\n2097152\n0\n", comment = "#!gnu-sparse-format\n";
  const size_t at = tar.find(map);
  ASSERT_NE(at, std::string::npos) << "GNU tar wrote another map";
  ASSERT_EQ(at % 512, 0u);
  tar.insert(at, comment);
  tar.erase(at + 512, comment.size());  // out of the block's padding
  WriteFileBytes(work.path() + "/c.tar", tar);
  ASSERT_EQ(RunIn(work.path(), "gzip -k c.tar && compress -c c.tar > c.tar.Z"), 0);
  const std::string holes = ReadFileBytes(work.path() + "/src/holes.bin");
  for (const char* archive : {"c.tar", "c.tar.gz", "c.tar.Z"}) {
    SCOPED_TRACE(archive);
    RunResult listed = RunTazloC({"-l", archive}, work.path());
    EXPECT_EQ(listed.exitCode, kSuccess) << listed.out;
    EXPECT_EQ(ParseListed(ListedLine(listed.out, "holes.bin")).size, static_cast<long long>(holes.size())) << listed.out;
    RunResult tested = RunTazloC({"-t", archive}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
    fs::remove_all(work.path() + "/out");
    RunResult run = RunTazloC({"-x", archive, "out"}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_TRUE(ReadFileBytes(work.path() + "/out/holes.bin") == holes);
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/plain.txt"), "plain\n");
    struct stat st {};
    ASSERT_EQ(stat((work.path() + "/out/holes.bin").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
  }
}

// A Solaris ACL ('A'), a type tar does not know, comes out as a file, as GNU tar writes it, and
// the file of its name that follows takes its place; a volume label ('V') is never written; a
// folder entry whose name a file of this run took takes its place, as tar makes it. With a sparse
// member in front too (a road of its own once; the same reader now).
TEST(TazloCTar, MetadataEntriesAndAFolderOverAFile) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  const std::string end(1024, '\0');
  const std::string acl = std::string("16\0user::rw-,group::r--,other::r--\0", 35);
  const std::string withAcl = TarMember("f.txt", 'A', acl) + TarMember("f.txt", '0', "content\n") +
                              TarMember("label", 'V', "");
  const std::string folderOverFile =
      TarMember("x", '0', "file\n") + TarMember("x/", '5', "") + TarMember("y.txt", '0', "y\n");
  const std::string sparse = GnuSparseMember("s.bin", {{0, 4}}, 5000, "head");
  for (const std::string& front : {std::string(), sparse}) {
    const std::string road = front.empty() ? "plain" : "sparse member in front";
    testsupport::ScratchDir work;
    WriteFileBytes(work.path() + "/acl.tar", front + withAcl + end);
    WriteFileBytes(work.path() + "/folder.tar", front + folderOverFile + end);
    for (const char* command : {"-t", "-x"}) {
      std::vector<std::string> args = {command, "acl.tar"};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << road << " " << command << "\n" << run.out;
      args[1] = "folder.tar";
      if (std::string(command) == "-x") args.back() = "out2";
      run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << road << " " << command << "\n" << run.out;
    }
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/f.txt"), "content\n") << road;
    EXPECT_FALSE(Exists(work.path() + "/out/label")) << road;
    EXPECT_TRUE(fs::is_directory(work.path() + "/out2/x")) << road;
    EXPECT_EQ(ReadFileBytes(work.path() + "/out2/y.txt"), "y\n") << road;
  }
}

}  // namespace

// An xz file may hold several streams one after another, with zero padding between them (xz
// reads them all as one); damage inside the second stream fails the run and keeps nothing.
TEST(TazloCTar, XzOfSeveralStreamsIsReadWholeAndDamageInItFails) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("xz")) GTEST_SKIP() << "GNU tar and xz are needed";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src/d");
  for (int i = 0; i < 40; i++)
    WriteFileBytes(work.path() + "/src/d/f" + std::to_string(i) + ".txt", std::string(20000 + i, 'a' + i % 26));
  // The tar is made the same on every run (order, time, owner, mode), so the damaged copy below is
  // too: its decoding, before xz's check finds the fault, repeats the header of an earlier member
  // (d/f32.txt), which the extraction meets as its own file, not as one that was there before.
  ASSERT_EQ(RunIn(work.path(), "tar --sort=name --mtime=@1700003600 --owner=0 --group=0 --numeric-owner "
                               "--mode=go-w -cf t.tar -C src d && head -c 300000 t.tar | xz -0 > two.tar.xz && "
                               "printf '\\0\\0\\0\\0\\0\\0\\0\\0' >> two.tar.xz && "
                               "tail -c +300001 t.tar | xz -0 >> two.tar.xz && mkdir peer && "
                               "tar -xJf two.tar.xz -C peer"),
            0);
  const std::string out = work.path() + "/out";
  RunResult run = RunTazloC({"-x", "two.tar.xz", out}, work.path());
  EXPECT_EQ(run.exitCode, kSuccess) << run.out;
  EXPECT_EQ(RunIn(work.path(), "diff -r peer out"), 0);
  fs::remove_all(out);

  std::string bytes = ReadFileBytes(work.path() + "/two.tar.xz");
  bytes[bytes.size() - 200] ^= 0x10;
  WriteFileBytes(work.path() + "/bad.tar.xz", bytes);
  ASSERT_NE(RunIn(work.path(), "xz -t bad.tar.xz 2>/dev/null"), 0);
  RunResult bad = RunTazloC({"-x", "bad.tar.xz", out}, work.path());
  EXPECT_EQ(bad.exitCode, kFailed) << bad.out;
  EXPECT_EQ(RunIn(work.path(), "test -z \"$(find out -type f)\""), 0) << "a file of a damaged stream was kept";

  // Padding comes in groups of four zero bytes, between the streams and after the last, as xz
  // checks it.
  const struct {
    const char* name;
    const char* make;
    bool sound;
  } paddings[] = {
      {"FourAtTheEnd", "cat two.tar.xz && printf '\\0\\0\\0\\0'", true},
      {"ThreeAtTheEnd", "cat two.tar.xz && printf '\\0\\0\\0'", false},
      {"SevenBetween", "head -c 300000 t.tar | xz -0 && printf '\\0\\0\\0\\0\\0\\0\\0' && tail -c +300001 t.tar | xz -0",
       false},
  };
  for (const auto& padding : paddings) {
    SCOPED_TRACE(padding.name);
    ASSERT_EQ(RunIn(work.path(), "(" + std::string(padding.make) + ") > padded.tar.xz"), 0);
    ASSERT_EQ(RunIn(work.path(), "xz -t padded.tar.xz 2>/dev/null") == 0, padding.sound);
    const std::string padded = work.path() + "/padded-" + padding.name;
    RunResult run = RunTazloC({"-x", "padded.tar.xz", padded}, work.path());
    EXPECT_EQ(run.exitCode, padding.sound ? kSuccess : kFailed) << run.out;
    if (padding.sound) {
      EXPECT_EQ(RunIn(work.path(), "diff -r peer " + testsupport::Quote(padded)), 0);
    }
  }
}

// A member that a tar holds twice (an update appended with tar -r) meets the file this run wrote
// for its first copy. With no option it replaces that file with no question, as tar extracts it;
// -do, -ds and -da treat it as any file: -do replaces it, -ds keeps the first copy, -da keeps
// both. A file of the user's at that name is asked about (with no answer on the input the run is
// canceled), replaced by -do, kept by -ds, and kept beside both copies by -da. Plain or
// compressed alike.
TEST(TazloCTar, MemberStoredTwiceMeetsTheFileThisRunWroteAsTheModeSays) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("xz")) GTEST_SKIP() << "GNU tar, gzip and xz are needed";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src/d");
  WriteFileBytes(work.path() + "/src/d/x.txt", "first\n");
  WriteFileBytes(work.path() + "/src/d/y.txt", "between\n");
  ASSERT_EQ(RunIn(work.path(), "tar -cf twice.tar -C src d && echo second > src/d/x.txt && "
                               "tar -rf twice.tar -C src d/x.txt && test \"$(tar -tf twice.tar | grep -c x.txt)\" = 2 && "
                               "gzip -k twice.tar && xz -k twice.tar"),
            0);
  const struct {
    const char* mode;  // "" for none
    bool usersFile;    // "mine" stands at d/x.txt before the run
    int status;
    std::map<std::string, std::string> named;  // the files of d/ named x… afterwards
  } cases[] = {
      {"", false, kSuccess, {{"x.txt", "second\n"}}},
      {"", true, 3, {{"x.txt", "mine\n"}}},
      {"-do", false, kSuccess, {{"x.txt", "second\n"}}},
      {"-do", true, kSuccess, {{"x.txt", "second\n"}}},
      {"-ds", false, kSuccess, {{"x.txt", "first\n"}}},
      {"-ds", true, kSuccess, {{"x.txt", "mine\n"}}},
      {"-da", false, kSuccess, {{"x.txt", "first\n"}, {"x (2).txt", "second\n"}}},
      {"-da", true, kSuccess, {{"x.txt", "mine\n"}, {"x (2).txt", "first\n"}, {"x (3).txt", "second\n"}}},
  };
  int run = 0;
  for (const auto& c : cases) {
    for (const char* archive : {"twice.tar", "twice.tar.gz", "twice.tar.xz"}) {
      SCOPED_TRACE(std::string(archive) + " " + c.mode + (c.usersFile ? " over the user's file" : ""));
      const std::string out = work.path() + "/out" + std::to_string(run++);
      if (c.usersFile) WriteFileBytes(out + "/d/x.txt", "mine\n");
      std::vector<std::string> args = {"-x", archive, out};
      if (*c.mode) args.insert(args.begin() + 1, c.mode);
      RunResult result = RunTazloC(args, work.path());
      EXPECT_EQ(result.exitCode, c.status) << result.out;
      // Only a file that was there before the run is asked about, and only with no mode.
      EXPECT_EQ(result.out.find("already exists") != std::string::npos, c.usersFile && !*c.mode) << result.out;
      std::map<std::string, std::string> named;
      for (const auto& entry : fs::directory_iterator(out + "/d"))
        if (entry.path().filename().string()[0] == 'x') named[entry.path().filename()] = ReadFileBytes(entry.path());
      EXPECT_EQ(named, c.named);
      if (c.status == kSuccess) {
        EXPECT_EQ(ReadFileBytes(out + "/d/y.txt"), "between\n");
      }
    }
  }
}

// Each member of a plain tar comes out with what its own headers hold, and only that: its mode
// and modification time, the access time a pax record of its own names (a global record names
// it for no member), a hard link as a second name of its member's file, a symbolic link with
// its target. The files are whole and stamped once the run has ended.
TEST(TazloCTar, EachMemberComesOutWithWhatItsOwnHeadersHold) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/d");
  for (int i = 0; i < 100; i++) WriteFileBytes(src + "/d/f" + std::to_string(i), std::string(i * 37, 'x'));
  WriteFileBytes(src + "/plain.txt", "plain\n");
  WriteFileBytes(src + "/tool", "#!/bin/sh\n");
  ASSERT_EQ(RunIn(src, "chmod 640 plain.txt && chmod 751 tool && ln plain.txt hard.txt && ln -s tool link && "
                       "touch -d '2002-03-04 05:06:07' plain.txt tool d/* && "
                       "touch -a -d '2001-02-03 04:05:06' plain.txt"),
            0);
  struct stat before {};
  ASSERT_EQ(stat((src + "/plain.txt").c_str(), &before), 0);
  const struct {
    const char* archive;
    const char* options;
    bool atime;  // the member's own record names its access time
  } cases[] = {
      {"gnu.tar", "--format=gnu", false},
      {"ustar.tar", "--format=ustar", false},
      {"pax.tar", "--format=posix", true},
      {"global.tar", "--format=posix --pax-option=delete=atime,delete=ctime,atime=1000000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // Each archive gets the access time as set: reading the file for the one before moved it.
    ASSERT_EQ(RunIn(work.path(), "touch -a -d '2001-02-03 04:05:06' src/plain.txt && tar " + std::string(c.options) +
                                     " -cf " + c.archive + " -C src ."),
              0);
    const std::string out = work.path() + "/out-" + c.archive;
    RunResult run = RunTazloC({"-x", c.archive, out}, work.path());
    ASSERT_EQ(run.exitCode, kSuccess) << run.out;
    struct stat plain {}, hard {}, tool {}, link {};
    ASSERT_EQ(stat((out + "/plain.txt").c_str(), &plain), 0);
    ASSERT_EQ(stat((out + "/hard.txt").c_str(), &hard), 0);
    ASSERT_EQ(stat((out + "/tool").c_str(), &tool), 0);
    ASSERT_EQ(lstat((out + "/link").c_str(), &link), 0);
    EXPECT_EQ(plain.st_mode & 07777, 0640u);
    EXPECT_EQ(tool.st_mode & 07777, 0751u);
    EXPECT_EQ(plain.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(tool.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(plain.st_atim.tv_sec == before.st_atim.tv_sec, c.atime);
    EXPECT_EQ(hard.st_ino, plain.st_ino);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(fs::read_symlink(out + "/link").string(), "tool");
    for (int i = 0; i < 100; i++) {
      const std::string file = out + "/d/f" + std::to_string(i);
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec) << file;
      EXPECT_EQ(st.st_size, i * 37) << file;
    }
  }
}

// A compressed tar whose tar cannot be read whole (a byte changed inside the compressed data, or
// a file cut short) lists the entries whose headers decode before the damage, as `tar tf` lists
// them before its own error, with the error and status 1; the error alone where nothing of the
// tar decodes; never the compressed file's own item, as though it were the content. Testing and
// extracting fail too: of a cut file the files whole before the cut come out, of a damaged one
// none (the file's check values vouch for nothing that came out of it).
TEST(TazloCTar, CompressedTarThatCannotBeReadListsWhatCameBeforeTheDamage) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz") || !HaveTool("compress"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2, xz and compress are needed";
  testsupport::ScratchDir work;
  std::string names;
  ASSERT_TRUE(testsupport::MakeDamageTestTars(work.path(), &names));
  ASSERT_EQ(RunIn(work.path(), "mkdir peer && tar -xf t.tar -C peer"), 0);
  auto flipped = [&](const std::string& name, double share) {
    std::string bytes = ReadFileBytes(work.path() + "/" + name);
    bytes[static_cast<size_t>(bytes.size() * share)] ^= 0x5A;
    return bytes;
  };
  // Three bytes of ones: codes past the end of the table, which the 7-Zip library's decoder
  // finds wrong (it passes over most flipped bits of a .Z).
  auto ones = [&](const std::string& name) {
    std::string bytes = ReadFileBytes(work.path() + "/" + name);
    return bytes.replace(bytes.size() / 2, 3, "\xFF\xFF\xFF");
  };
  auto cut = [&](const std::string& name, double share) {
    const std::string bytes = ReadFileBytes(work.path() + "/" + name);
    return bytes.substr(0, static_cast<size_t>(bytes.size() * share));
  };
  const struct {
    std::string name;
    std::string bytes;
    bool damaged;  // else cut short
    size_t atLeast;  // entries listed before the damage, at the least
    const char* code = "0x0000000020001008";
  } cases[] = {
      {"several.tar.gz", flipped("t.tar.gz", 2.0 / 3), true, 3},
      {"several.tar.xz", flipped("t.tar.xz", 2.0 / 3), true, 3},
      {"several.tar.bz2", flipped("t.tar.bz2", 2.0 / 3), true, 3},
      // The extraction library decodes no tar inside a .Z: the 7-Zip library's copy is read.
      {"several.tar.Z", ones("t.tar.Z"), true, 3},
      {"cut.tar.gz", cut("t.tar.gz", 2.0 / 3), false, 3, "0x0000000040000055"},
      {"cut.tar.xz", cut("t.tar.xz", 2.0 / 3), false, 3, "0x0000000040000055"},
      // gzip checks its data only at its end, where the tar has been read whole.
      {"middle.tar.gz", flipped("two.tar.gz", 0.5), true, 2},
      {"middle.tar.xz", flipped("two.tar.xz", 0.5), true, 1},
      {"middle.tar.bz2", flipped("two.tar.bz2", 0.5), true, 0},
      {"head.tar.bz2", ReadFileBytes(work.path() + "/two.tar.bz2").substr(0, 6), false, 0, "0x0000000040000055"},
      // Cut inside its only block: nothing of the tar decodes.
      {"inside.tar.bz2", cut("two.tar.bz2", 0.5), false, 0, "0x0000000040000055"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(work.path() + "/" + c.name, c.bytes);
    // What GNU tar lists before its error.
    std::vector<std::string> expected;
    std::istringstream peer(testsupport::RunOutput(work.path(), "tar tf " + c.name + " 2>/dev/null"));
    for (std::string line; std::getline(peer, line);) expected.push_back(line);
    SCOPED_TRACE(c.name);
    ASSERT_GE(expected.size(), c.atLeast);
    const std::string standIn = c.name.substr(0, c.name.rfind('.'));

    RunResult listed = RunTazloC({"-l", c.name}, work.path());
    SCOPED_TRACE(listed.out);
    EXPECT_EQ(listed.exitCode, kFailed);
    EXPECT_NE(listed.out.find("Error occured (" + std::string(c.code) + ")"), std::string::npos);
    std::vector<std::string> paths;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
      if (line.ends_with(".txt") && line.size() > 52) paths.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(listed.out.find(standIn + "\n"), std::string::npos);
    EXPECT_EQ(listed.out.find("1601-01-01"), std::string::npos);

    RunResult tested = RunTazloC({"-t", c.name}, work.path());
    EXPECT_EQ(tested.exitCode, kFailed) << tested.out;
    EXPECT_NE(tested.out.find("Error occured (0x"), std::string::npos) << tested.out;

    const std::string out = work.path() + "/out-" + c.name;
    RunResult run = RunTazloC({"-x", c.name, out}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    // Of a cut file, every file before the one the cut falls in; of a damaged one, nothing.
    std::map<std::string, std::string> whole;
    if (!c.damaged) {
      const std::map<std::string, std::string> all = testsupport::TreeOf(work.path() + "/peer");
      for (size_t i = 0; i + 1 < expected.size(); i++) whole["/" + expected[i]] = all.at("/" + expected[i]);
    }
    EXPECT_EQ(TreeDifference(whole, testsupport::TreeOf(out)), "") << run.out;
  }
}

// A GNU volume label names the archive: no flaw, so nothing is said of it (GNU tar says nothing).
// Data after a gzip stream's end is said by what decodes the stream: the test and the extraction,
// and the listing of a tar inside it, which is read whole; a plain .gz is listed from its header
// and trailer, and its listing says nothing of it.
TEST(TazloCTar, AVolumeLabelIsNoFlawAndDataAfterAGzipIsSaidWhereTheStreamIsDecoded) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/src/f.txt", "content\n");
  ASSERT_EQ(RunIn(work.path(), "tar --label=MYVOL -cf vol.tar -C src f.txt && gzip -k vol.tar && "
                               "gzip -c src/f.txt > f.txt.gz && cp vol.tar.gz junk.tar.gz"),
            0);
  const std::string junk = "JUNK after the end";
  WriteFileBytes(work.path() + "/junk.gz", ReadFileBytes(work.path() + "/f.txt.gz") + junk);
  WriteFileBytes(work.path() + "/junk.tar.gz", ReadFileBytes(work.path() + "/vol.tar.gz") + junk);
  const char* afterEnd = "Warning (0x0000000020005001)";
  const struct {
    const char* name;
    const char* listingSays;
    const char* runSays;
  } cases[] = {{"vol.tar", "", ""},
               {"vol.tar.gz", "", ""},
               {"junk.gz", "", afterEnd},
               {"junk.tar.gz", afterEnd, afterEnd}};
  for (const auto& c : cases) {
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work.path() + "/out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", c.name, "out"}, work.path())
                                                   : RunTazloC({command, c.name}, work.path());
      SCOPED_TRACE(std::string(c.name) + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, kSuccess);
      const char* said = std::string(command) == "-l" ? c.listingSays : c.runSays;
      if (*said) EXPECT_NE(run.out.find(said), std::string::npos);
      else EXPECT_EQ(run.out.find("(0x"), std::string::npos);
      if (std::string(command) == "-x") {
        EXPECT_EQ(ReadFileBytes(work.path() + "/out/f.txt"), "content\n");
        EXPECT_FALSE(Exists(work.path() + "/out/MYVOL"));
      }
    }
  }
}

// A volume label (tar -V) names the archive, never an item: -l neither lists nor counts it, and
// -t tests and -x writes the member files alone, plain and inside gzip, bzip2, xz and compress.
TEST(TazloCTar, AVolumeLabelIsNoItemOnAnyCommandInAnyShape) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  for (const char* tool : {"tar", "gzip", "bzip2", "xz", "compress"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is needed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir src && echo alpha > src/a.txt && echo beta > src/b.txt && "
                               "tar -V 'Backup 7' -cf t.tar -C src a.txt b.txt && gzip -k t.tar && bzip2 -k t.tar && "
                               "xz -k t.tar && compress -c t.tar > t.tar.Z"),
            0);
  for (const char* shape : {"t.tar", "t.tar.gz", "t.tar.bz2", "t.tar.xz", "t.tar.Z"}) {
    SCOPED_TRACE(shape);
    const RunResult list = RunTazloC({"-l", shape}, work.path());
    EXPECT_EQ(list.exitCode, kSuccess) << list.out;
    // The item lines stand between the two rules; the totals follow the second.
    const size_t first = list.out.find("\n---");
    const size_t second = first == std::string::npos ? first : list.out.find("\n---", first + 4);
    ASSERT_NE(second, std::string::npos) << list.out;
    std::vector<std::string> names;
    std::istringstream lines(list.out.substr(list.out.find('\n', first + 1) + 1, second - list.out.find('\n', first + 1)));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"})) << list.out;
    EXPECT_NE(list.out.find(" 0 folders 2 files\n"), std::string::npos) << list.out;

    const RunResult test = RunTazloC({"-t", shape}, work.path());
    EXPECT_EQ(test.exitCode, kSuccess) << test.out;
    EXPECT_NE(test.out.find("Testing... a.txt\nTesting... b.txt\n\nCompleted."), std::string::npos) << test.out;
    EXPECT_EQ(test.out.find("Backup"), std::string::npos) << test.out;

    fs::remove_all(work.path() + "/out");
    const RunResult extract = RunTazloC({"-x", shape, "out"}, work.path());
    EXPECT_EQ(extract.exitCode, kSuccess) << extract.out;
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(work.path() + "/out"))
      written.insert(fs::relative(entry.path(), work.path() + "/out").string());
    EXPECT_EQ(written, (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/b.txt"), "beta\n");
  }
}

// The bytes this process and the children it has waited for have read so far.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A listing of a plain compressed file reads what it shows, the header and the trailer, never
// the whole stream (a 300 MB .gz lists as fast as a small one); testing reads it all. A gzip
// file damaged in its middle therefore lists cleanly and fails its test.
TEST(TazloCTar, ListingAPlainCompressedFileReadsItsHeadersNotItsData) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz") || !HaveTool("compress"))
    GTEST_SKIP() << "gzip, bzip2, xz and compress are needed";
  if (BytesRead() < 0) GTEST_SKIP() << "this system keeps no count of the bytes a process reads";
  testsupport::ScratchDir work;
  // Noise does not compress: each file is about as large as the data.
  constexpr size_t kSize = 8 << 20;
  WriteFileBytes(work.path() + "/data", RandomBytes(kSize, 7));
  ASSERT_EQ(RunIn(work.path(), "gzip -1 -k data && bzip2 -1 -k data && xz -0 -k data && compress -c data > data.Z"), 0);
  for (const char* name : {"data.gz", "data.bz2", "data.xz", "data.Z"}) {
    SCOPED_TRACE(name);
    long long before = BytesRead();
    RunResult listed = RunTazloC({"-l", name}, work.path());
    const long long listing = BytesRead() - before;
    EXPECT_EQ(listed.exitCode, kSuccess) << listed.out;
    EXPECT_NE(ListedLine(listed.out, "data"), "") << listed.out;
    EXPECT_LT(listing, static_cast<long long>(kSize / 4)) << "the listing read the data";
    before = BytesRead();
    RunResult tested = RunTazloC({"-t", name}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
    EXPECT_GT(BytesRead() - before, static_cast<long long>(kSize / 2)) << "the test did not read the data";
  }
  std::string damaged = ReadFileBytes(work.path() + "/data.gz");
  damaged[damaged.size() / 2] ^= 0x5A;
  WriteFileBytes(work.path() + "/damaged.gz", damaged);
  RunResult listed = RunTazloC({"-l", "damaged.gz"}, work.path());
  EXPECT_EQ(listed.exitCode, kSuccess) << listed.out;
  EXPECT_EQ(listed.out.find("(0x"), std::string::npos) << listed.out;
  RunResult tested = RunTazloC({"-t", "damaged.gz"}, work.path());
  EXPECT_EQ(tested.exitCode, kFailed) << tested.out;
}

// A pax record is malformed by its framing (its length, the '=', the newline), a global one as a
// member's, as GNU tar makes it ("Malformed extended header"); never by the bytes of its value
// (extended attributes hold any bytes) or a time the reader cannot use, which GNU tar and bsdtar
// take. Every file comes out either way.
TEST(TazloCTar, PaxRecordsAreMalformedByTheirFramingOnly) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("gzip") || !HaveTool("xz")) GTEST_SKIP() << "gzip and xz are needed";
  const std::string end(1024, '\0');
  const std::string binary("\x00\x01\x02\xff\x80\n =\x00", 9);
  const struct {
    const char* name;
    std::string records;
    char type;
    bool malformed;
    std::string between = "";  // members between a.txt and b.txt
  } cases[] = {
      {"xattr", PaxRecord("SCHILY.xattr.security.ima", binary) +
                    PaxRecord("SCHILY.xattr.security.capability", std::string("\x01\x00\x00\x02\x00\x20", 6)),
       'x', false},
      {"mtime", PaxRecord("mtime", "1234567890.123456789xyz"), 'x', false},
      {"global", PaxRecord("comment", "made here"), 'g', false},
      {"global-length", "99 comment=hello\n", 'g', true},
      {"global-no-equals", "16 commenthello\n", 'g', true},
      {"global-no-newline", "17 comment=hello ", 'g', true},
      {"global-length-not-a-number", "1x comment=hello\n", 'g', true},
      {"member-length", "99 comment=hello\n", 'x', true},
      // Only a record's own key says a member's size: a value that reads " size=" does not.
      {"size-in-a-value", PaxRecord("comment", "x size=0"), 'x', true, TarMember("GlobalHead", 'g', "99 comment=x\n")},
  };
  testsupport::ScratchDir work;
  for (const auto& c : cases) {
    const std::string name = std::string(c.name) + ".tar";
    WriteFileBytes(work.path() + "/" + name,
                   TarMember(c.type == 'g' ? "GlobalHead" : "PaxHeaders/a.txt", c.type, c.records) +
                       TarMember("a.txt", '0', "alpha\n") + c.between + TarMember("b.txt", '0', "beta\n") + end);
    ASSERT_EQ(RunIn(work.path(), "gzip -k " + name + " && xz -k " + name), 0);
    for (const std::string& archive : {name, name + ".gz", name + ".xz"}) {
      for (const char* command : {"-l", "-t", "-x"}) {
        fs::remove_all(work.path() + "/out");
        RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", archive, "out"}, work.path())
                                                     : RunTazloC({command, archive}, work.path());
        SCOPED_TRACE(archive + " " + command + "\n" + run.out);
        EXPECT_EQ(run.exitCode, c.malformed ? kFailed : kSuccess);
        if (c.malformed) EXPECT_NE(run.out.find("Error occured (0x0000000020001008)"), std::string::npos);
        else EXPECT_EQ(run.out.find("(0x"), std::string::npos);
        if (std::string(command) == "-x") {
          EXPECT_EQ(ReadFileBytes(work.path() + "/out/a.txt"), "alpha\n");
          EXPECT_EQ(ReadFileBytes(work.path() + "/out/b.txt"), "beta\n");
        }
      }
    }
  }
}

// A tar whose only record is a pax global header (libarchive's tar_empty_pax.tar.Z is one) holds
// no member: every command passes on it with an empty list, plain and inside every compressor,
// as GNU tar and bsdtar take it.
TEST(TazloCTar, ATarOfAGlobalHeaderAloneIsEmptyNotDamaged) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz") || !HaveTool("compress"))
    GTEST_SKIP() << "gzip, bzip2, xz and compress are needed";
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/empty.tar",
                 TarMember("GlobalHead", 'g', PaxRecord("comment", "hello world")) + std::string(1024, '\0'));
  ASSERT_EQ(RunIn(work.path(), "gzip -k empty.tar && bzip2 -k empty.tar && xz -k empty.tar && "
                               "compress -c empty.tar > empty.tar.Z"),
            0);
  for (const char* archive : {"empty.tar", "empty.tar.gz", "empty.tar.bz2", "empty.tar.xz", "empty.tar.Z"}) {
    if (HaveTool("tar")) EXPECT_EQ(RunIn(work.path(), std::string("tar -tf ") + archive + " >/dev/null"), 0) << archive;
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work.path() + "/out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", archive, "out"}, work.path())
                                                   : RunTazloC({command, archive}, work.path());
      SCOPED_TRACE(std::string(archive) + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, kSuccess);
      EXPECT_EQ(run.out.find("(0x"), std::string::npos);
      if (std::string(command) == "-l") EXPECT_NE(run.out.find(" 0 folders 0 files"), std::string::npos);
    }
  }
}

// A tar without its end blocks looks as one cut at a member's boundary does: listing, testing
// and extracting fail, plain and inside every compressor, whatever it holds (a pax global
// header alone too), saying it is cut short where a member is there, and every whole member comes
// out.
TEST(TazloCTar, ATarWithoutItsEndBlocksFailsPlainAndCompressed) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/global.tar", TarMember("GlobalHead", 'g', PaxRecord("comment", "hello world")));
  // One member's header and its data block: the end blocks cut away.
  ASSERT_EQ(RunIn(work.path(), "echo alpha > a.txt && tar --format=ustar -cf whole.tar a.txt && "
                               "head -c 1024 whole.tar > member.tar && "
                               "for t in global member; do gzip -k $t.tar && bzip2 -k $t.tar && xz -k $t.tar; done"),
            0);
  for (const char* stem : {"global", "member"}) {
    for (const char* suffix : {"", ".gz", ".bz2", ".xz"}) {
      const std::string archive = std::string(stem) + ".tar" + suffix;
      for (const char* command : {"-l", "-t", "-x"}) {
        fs::remove_all(work.path() + "/out");
        RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", archive, "out"}, work.path())
                                                     : RunTazloC({command, archive}, work.path());
        SCOPED_TRACE(archive + " " + command + "\n" + run.out);
        EXPECT_EQ(run.exitCode, kFailed);
        // A compressed one that holds no member at all is said as damaged data.
        const bool holdsNothing = std::string(stem) == "global" && *suffix;
        EXPECT_NE(run.out.find(holdsNothing ? "Error occured (0x0000000020001008)" : "Error occured (0x0000000040000055)"),
                  std::string::npos);
        EXPECT_EQ(run.out.find("Completed."), std::string::npos);
        if (std::string(command) == "-x" && std::string(stem) == "member")
          EXPECT_EQ(ReadFileBytes(work.path() + "/out/a.txt"), "alpha\n");
      }
    }
  }
}

// GNU tar's own extended attributes (--xattrs: SCHILY.xattr records of any bytes, a global header
// with --xattrs-include) are sound: every command passes and the tree comes out as it went in.
TEST(TazloCTar, GnuTarExtendedAttributesAreSound) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/d");
  WriteFileBytes(src + "/a.txt", "alpha\n");
  WriteFileBytes(src + "/d/b.bin", std::string("\0\1\2", 3));
  const std::string binary("va\x01\xff\0 =\n", 8);
  if (setxattr((src + "/a.txt").c_str(), "user.test", binary.data(), binary.size(), 0) != 0 ||
      setxattr((src + "/d/b.bin").c_str(), "user.other", "x", 1, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user extended attributes";
  const auto expected = testsupport::TreeOf(src);
  ASSERT_EQ(RunIn(work.path(),
                  "tar --xattrs --format=posix -cf posix.tar -C src . && "
                  "tar --xattrs --xattrs-include='*' -cf include.tar -C src . && gzip -k posix.tar include.tar"),
            0);
  for (const char* archive : {"posix.tar", "include.tar", "posix.tar.gz", "include.tar.gz"}) {
    for (const char* command : {"-l", "-t"}) {
      RunResult run = RunTazloC({command, archive}, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << archive << " " << command << "\n" << run.out;
      EXPECT_EQ(run.out.find("(0x"), std::string::npos) << archive << " " << command << "\n" << run.out;
    }
    const std::string out = work.path() + "/out-" + archive;
    RunResult run = RunTazloC({"-x", archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << archive << "\n" << run.out;
    EXPECT_EQ(TreeDifference(expected, testsupport::TreeOf(out)), "") << archive;
  }
}

namespace {

// Whether a run of TazloC with these arguments loaded the 7-Zip library (the loader says which
// files it opens when asked).
bool LoadsTheSevenZipLibrary(const std::vector<std::string>& args, const std::string& cwd, RunResult* run) {
  setenv("LD_DEBUG", "files", 1);
  *run = RunTazloC(args, cwd);
  unsetenv("LD_DEBUG");
  return run->out.find("/7z.so") != std::string::npos;
}

}  // namespace

// A plain tar of a few members or of many is read by the extraction library's tar reader, without
// the 7-Zip library, which costs more to load than such a run. The tree is the one tar makes:
// files, folders, a hard link, a symbolic link, modes, and times to the tenth of a microsecond
// with a pax access time.
TEST(TazloCTar, APlainTarComesOutAsTarMakesItWhicheverReaderTakesIt) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed";
  testsupport::ScratchDir work;
  const struct {
    const char* name;
    int extra;  // small files besides the few below
    bool loads;
  } cases[] = {{"few", 3, false}, {"many", 400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = work.path() + "/" + c.name;
    fs::create_directories(src + "/d/e");
    WriteFileBytes(src + "/d/a.txt", "alpha\n");
    WriteFileBytes(src + "/d/e/tool", "#!/bin/sh\n");
    for (int i = 0; i < c.extra; i++) WriteFileBytes(src + "/d/s" + std::to_string(i), std::string(i % 700, 'x'));
    ASSERT_EQ(RunIn(src, "chmod 751 d/e/tool && ln d/a.txt d/hard.txt && ln -s e/tool d/link && "
                         "touch -d '2003-04-05 06:07:08.123456789' d/a.txt d/e/tool && "
                         "touch -a -d '2001-02-03 04:05:06.5' d/a.txt && "
                         "tar --format=posix -cf ../" + std::string(c.name) + ".tar d"),
              0);
    const std::string archive = std::string(c.name) + ".tar";
    const std::string ours = work.path() + "/ours-" + c.name, theirs = work.path() + "/theirs-" + c.name;
    fs::create_directories(theirs);
    ASSERT_EQ(RunIn(work.path(), "tar -xf " + archive + " -C " + theirs), 0);
    RunResult run;
    EXPECT_EQ(LoadsTheSevenZipLibrary({"-x", archive, ours}, work.path(), &run), c.loads);
    ASSERT_EQ(run.exitCode, kSuccess) << run.out;
    // Looked at before anything reads the file, which moves its access time.
    struct stat a {}, hard {}, tool {}, link {};
    ASSERT_EQ(stat((ours + "/d/a.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((ours + "/d/hard.txt").c_str(), &hard), 0);
    ASSERT_EQ(stat((ours + "/d/e/tool").c_str(), &tool), 0);
    ASSERT_EQ(lstat((ours + "/d/link").c_str(), &link), 0);
    EXPECT_EQ(hard.st_ino, a.st_ino);
    EXPECT_EQ(tool.st_mode & 07777, 0751u);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(fs::read_symlink(ours + "/d/link").string(), "e/tool");
    EXPECT_EQ(a.st_mtim.tv_sec, 1049522828);
    EXPECT_EQ(a.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(a.st_atim.tv_sec, 981173106);
    EXPECT_EQ(a.st_atim.tv_nsec, 500000000);
    EXPECT_EQ(TreeDifference(testsupport::TreeOf(theirs), testsupport::TreeOf(ours)), "");
  }
}

// A plain tar cut inside a header (a download that stopped anywhere, not on a block) is cut short
// on every command, as one cut where its end blocks belong; the member before the cut comes out.
TEST(TazloCTar, APlainTarCutInsideAHeaderIsCutShortOnEveryCommand) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed";
  testsupport::ScratchDir work;
  // a.txt's header and data block, then 100 bytes of b.txt's header.
  ASSERT_EQ(RunIn(work.path(), "echo alpha > a.txt && echo beta > b.txt && tar --format=ustar -cf whole.tar a.txt b.txt && "
                               "head -c 1124 whole.tar > cut.tar"),
            0);
  for (const char* command : {"-l", "-t", "-x"}) {
    fs::remove_all(work.path() + "/out");
    RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", "cut.tar", "out"}, work.path())
                                                 : RunTazloC({command, "cut.tar"}, work.path());
    SCOPED_TRACE(std::string(command) + "\n" + run.out);
    EXPECT_EQ(run.exitCode, kFailed);
    EXPECT_NE(run.out.find("Error occured (0x0000000040000055)"), std::string::npos);
    EXPECT_EQ(run.out.find("Error occured (0x0000000020001008)"), std::string::npos);
  }
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/a.txt"), "alpha\n");
}
