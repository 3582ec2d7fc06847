// Links, sparse members, damaged items and data after the end, through TazloC on archives made
// at test time by the peers (zip -y, 7z -snl, GNU tar, genisoimage -R, gzip, bzip2) and by small
// writers: one answer on both back ends, and a status that says whether everything came out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LzhTestWriter.h"
#include "RarTestWriter.h"
#include "TarTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::RunIn;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
// The per-item answer for a link that is not made because it leaves the target folder, and
// for a hard link that names nothing the archive holds before it.
const char kLinkRefused[] = "Error occured (0x000000004000005A)";
const char kNoMember[] = "Error occured (0x000000004000005B)";
const char kDataAfterEnd[] = "Warning (0x0000000020005001)";
const char kHeadersWarning[] = "Warning (0x0000000020005002)";
const char kCompleted[] = "\nCompleted.\n";

// A source folder with a file, a link to it and a link that leaves the folder.
void MakeLinkedSource(const std::string& root) {
  fs::create_directories(root + "/src");
  WriteFileBytes(root + "/src/a.txt", "hello\n");
  fs::create_symlink("a.txt", root + "/src/link");
  fs::create_symlink("../outside.txt", root + "/src/evil");
}

struct LinkCase {
  const char* archive;
  const char* make;  // run in the work folder; empty: a RAR from the test writer
  const char* tool;
  bool made;  // whether the back end makes a link that stays inside
};

// A link whose target stays inside the target folder is made as a link; one that leaves it is
// an error for its item, never a file holding its target's name (or an empty file). The files
// beside them come out, the status says not everything did, and the listing shows each link as
// a link with no content, on both back ends.
TEST(TazloCLinks, LinksInsideAreMadeAndLinksLeavingAreRefused) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  const LinkCase cases[] = {
      {"l.zip", "cd src && zip -qy ../l.zip a.txt link evil", "zip", true},
      {"l.7z", "cd src && 7z a -snl -bd ../l.7z a.txt link evil >/dev/null", "7z", true},
      {"l.tar", "tar -cf l.tar -C src a.txt link evil", "tar", true},
      {"l.iso", "genisoimage -quiet -R -o l.iso src", "genisoimage", true},
      // Beside a Joliet tree, which holds a link as an empty file (genisoimage) or not at all
      // (xorriso): the Rock Ridge tree is read.
      {"lj.iso", "genisoimage -quiet -R -J -o lj.iso src", "genisoimage", true},
      {"lx.iso", "xorriso -as mkisofs -quiet -R -J -o lx.iso src 2>/dev/null", "xorriso", true},
      // The same image inside Unix compress and gzip: read by the same rule as the plain image.
      {"lj.iso.Z", "genisoimage -quiet -R -J -o lj.iso src && compress -c lj.iso > lj.iso.Z", "compress", true},
      {"lj.iso.gz", "genisoimage -quiet -R -J -o lj.iso src && gzip -c lj.iso > lj.iso.gz", "genisoimage", true},
      {"l.rar", "", "", true},
      {"l.lzh", "", "", true},
  };
  for (const LinkCase& c : cases) {
    if (*c.tool && !HaveTool(c.tool)) {
      printf("[ SKIPPED  ] %s: %s missing\n", c.archive, c.tool);
      continue;
    }
    testsupport::ScratchDir work;
    MakeLinkedSource(work.path());
    if (*c.make) {
      ASSERT_EQ(RunIn(work.path(), c.make), 0) << c.make;
    } else if (std::string(c.archive) == "l.rar") {
      WriteFileBytes(work.path() + "/l.rar", rartest::MakeRar({{"a.txt", "hello\n", 3, 0100644},
                                                               {"link", "a.txt", 3, 0120777},
                                                               {"evil", "../outside.txt", 3, 0120777}}));
    } else {
      // LHA's own form (no Debian package writes LZH): lhasa reads these entries as links.
      WriteFileBytes(work.path() + "/l.lzh", testsupport::BuildLzh({{"", "a.txt", "hello\n", "-lh0-", 0100644},
                                                                   {"", "link|a.txt", "", "-lhd-", 0120777},
                                                                   {"evil|..", "outside.txt", "", "-lhd-", 0120777}}));
      if (HaveTool("lha")) {
        std::string peer = testsupport::RunOutput(work.path(), "lha -lv l.lzh");
        EXPECT_NE(peer.find("evil|../outside.txt\nlrwxrwxrwx"), std::string::npos) << peer;
      }
    }
    RunResult listed = RunTazloC({"-l", c.archive}, work.path());
    EXPECT_EQ(listed.exitCode, kSuccess) << c.archive << "\n" << listed.out;
    for (const char* link : {"link", "evil"}) {
      // The attribute column marks it, and it has no content of its own.
      ListedItem item = ParseListed(ListedLine(listed.out, link));
      EXPECT_EQ(item.attributes.substr(0, 1), "L") << c.archive << ": " << link << "\n" << listed.out;
      EXPECT_EQ(item.size, 0) << c.archive << ": " << link;
    }
    ListedItem file = ParseListed(ListedLine(listed.out, "a.txt"));
    EXPECT_EQ(file.attributes.substr(0, 1), "_") << c.archive;
    EXPECT_EQ(file.size, 6) << c.archive;

    RunResult extracted = RunTazloC({"-x", c.archive, "out"}, work.path());
    EXPECT_EQ(extracted.exitCode, kFailed) << c.archive << "\n" << extracted.out;
    EXPECT_EQ(extracted.out.find(kCompleted), std::string::npos) << c.archive;
    size_t refusals = 0;
    for (size_t at = extracted.out.find(kLinkRefused); at != std::string::npos;
         at = extracted.out.find(kLinkRefused, at + 1))
      ++refusals;
    EXPECT_EQ(refusals, c.made ? 1u : 2u) << c.archive << "\n" << extracted.out;
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/a.txt"), "hello\n") << c.archive;
    if (c.made) {
      EXPECT_TRUE(fs::is_symlink(work.path() + "/out/link")) << c.archive;
      EXPECT_EQ(fs::read_symlink(work.path() + "/out/link"), "a.txt") << c.archive;
    } else {
      EXPECT_FALSE(Exists(work.path() + "/out/link")) << c.archive;
    }
    EXPECT_FALSE(Exists(work.path() + "/out/evil")) << c.archive;
    EXPECT_FALSE(Exists(work.path() + "/outside.txt")) << c.archive;
  }
}

// A hard link gets the content of the member it names; one that names anything the archive
// does not hold before it (outside it, absolute, missing) is an error for that item.
TEST(TazloCLinks, TarHardLinksTakeTheirMembersContent) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src/sub");
  WriteFileBytes(work.path() + "/src/sub/a.txt", "shared content\n");
  fs::create_hard_link(work.path() + "/src/sub/a.txt", work.path() + "/src/twin");
  ASSERT_EQ(RunIn(work.path(), "tar -cf gnu.tar -C src sub twin"), 0);
  RunResult gnu = RunTazloC({"-x", "gnu.tar", "out"}, work.path());
  EXPECT_EQ(gnu.exitCode, kSuccess) << gnu.out;
  EXPECT_NE(gnu.out.find(kCompleted), std::string::npos) << gnu.out;
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/twin"), "shared content\n");
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/sub/a.txt"), "shared content\n");

  WriteFileBytes(work.path() + "/hostile.tar",
                 TarMember("in.txt", '0', "inside\n") + TarMember("up", '1', "", "../outside.txt") +
                     TarMember("abs", '1', "", "/etc/hostname") + TarMember("missing", '1', "", "nope.txt") +
                     TarMember("dotted", '1', "", "./in.txt") +
                     // Members whose names are not ASCII, or not UTF-8 at all, are found by their links too.
                     TarMember("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80.txt", '0', "wide\n") +
                     TarMember("wide", '1', "", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80.txt") +
                     TarMember("raw\xff.txt", '0', "raw\n") + TarMember("raw", '1', "", "raw\xff.txt") +
                     std::string(1024, '\0'));
  RunResult hostile = RunTazloC({"-x", "hostile.tar", "out2"}, work.path());
  EXPECT_EQ(hostile.exitCode, kFailed) << hostile.out;
  size_t errors = 0;
  for (size_t at = hostile.out.find(kLinkRefused); at != std::string::npos; at = hostile.out.find(kLinkRefused, at + 1))
    ++errors;
  // A hard link names a member, not a place: one outside the tree names a member not there.
  EXPECT_EQ(errors, 0u) << hostile.out;
  size_t noMember = 0;
  for (size_t at = hostile.out.find(kNoMember); at != std::string::npos; at = hostile.out.find(kNoMember, at + 1))
    ++noMember;
  EXPECT_EQ(noMember, 3u) << hostile.out;
  EXPECT_EQ(ReadFileBytes(work.path() + "/out2/dotted"), "inside\n");
  EXPECT_EQ(ReadFileBytes(work.path() + "/out2/wide"), "wide\n");
  EXPECT_EQ(ReadFileBytes(work.path() + "/out2/raw"), "raw\n");
  for (const char* refused : {"up", "abs", "missing"}) EXPECT_FALSE(Exists(work.path() + "/out2/" + refused)) << refused;
  EXPECT_FALSE(Exists(work.path() + "/outside.txt"));

  // A name met twice, the second member renamed by -da: a later link to the name takes the
  // latest member, as tar's link does.
  WriteFileBytes(work.path() + "/twice.tar", TarMember("d/dup.txt", '0', "first\n") +
                                                 TarMember("d/dup.txt", '0', "second\n") +
                                                 TarMember("twin", '1', "", "d/dup.txt") + std::string(1024, '\0'));
  RunResult twice = RunTazloC({"-x", "-da", "twice.tar", "out3"}, work.path());
  EXPECT_EQ(twice.exitCode, kSuccess) << twice.out;
  EXPECT_EQ(ReadFileBytes(work.path() + "/out3/d/dup.txt"), "first\n");
  EXPECT_EQ(ReadFileBytes(work.path() + "/out3/twin"), "second\n");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work.path() + "/out3"))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, 3u);
}

// Read in one pass, a tar of thousands of members keeps every member it wrote for the hard
// links that come later, early or late, each finding the content of its own member.
TEST(TazloCLinks, TarHardLinksFindTheirMembersAmongThousands) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  auto name = [](int i) {
    char text[64];
    snprintf(text, sizeof text, "d%02d/a-member-with-a-longer-name-%04d.txt", i % 37, i);
    return std::string(text);
  };
  const int kMembers = 3000;
  std::string tar;
  for (int i = 0; i < kMembers; i++) {
    tar += TarMember(name(i), '0', name(i));
    // One link early, while few members are noted; the rest after all of them.
    if (i == 10) tar += TarMember("early", '1', "", name(7));
  }
  for (int i : {0, 1499, kMembers - 1}) tar += TarMember("late-" + std::to_string(i), '1', "", name(i));
  tar += TarMember("none", '1', "", name(kMembers));
  WriteFileBytes(work.path() + "/many.tar", tar + std::string(1024, '\0'));
  RunResult run = RunTazloC({"-x", "many.tar", "out"}, work.path());
  EXPECT_EQ(run.exitCode, kFailed) << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
  EXPECT_NE(run.out.find(kNoMember), std::string::npos);
  EXPECT_FALSE(Exists(work.path() + "/out/none"));
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/early"), name(7));
  for (int i : {0, 1499, kMembers - 1})
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/late-" + std::to_string(i)), name(i)) << i;
}

// A hard link whose member this run wrote comes out as GNU tar and bsdtar make it: one file
// with two names, on every shape of tar read in one pass (plain, inside gzip, bzip2 or xz, behind
// a GNU sparse member). A member this run did not write (the existing file was kept) is never
// linked to: the link's name gets the archive's content as a file of its own, read again from
// the archive, and the user's file keeps its bytes and its one name.
TEST(TazloCLinks, TarHardLinksAreOneFileWithTwoNames) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src/sub");
  WriteFileBytes(work.path() + "/src/sub/a.txt", "shared content\n");
  fs::create_hard_link(work.path() + "/src/sub/a.txt", work.path() + "/src/twin");
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  const std::string holes = ReadFileBytes(work.path() + "/src/holes.bin");
  fs::create_hard_link(work.path() + "/src/holes.bin", work.path() + "/src/holes-twin");
  const char* makes[] = {"tar -cf h.tar -C src sub twin", "tar -czf h.tar.gz -C src sub twin",
                         "tar -cjf h.tar.bz2 -C src sub twin", "tar -cJf h.tar.xz -C src sub twin",
                         // A GNU sparse member, and a second name of it, plain and compressed.
                         "tar -S -cf hs.tar -C src holes.bin sub twin holes-twin",
                         "tar -S -czf hs.tar.gz -C src holes.bin sub twin holes-twin"};
  for (const char* make : makes) ASSERT_EQ(RunIn(work.path(), make), 0) << make;
  auto inode = [](const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? std::make_pair(st.st_ino, st.st_nlink) : std::make_pair(ino_t{0}, nlink_t{0});
  };
  for (const char* archive : {"h.tar", "h.tar.gz", "h.tar.bz2", "h.tar.xz", "hs.tar", "hs.tar.gz"}) {
    SCOPED_TRACE(archive);
    const std::string out = work.path() + "/out-" + archive;
    RunResult run = RunTazloC({"-x", archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(ReadFileBytes(out + "/twin"), "shared content\n");
    EXPECT_EQ(inode(out + "/twin").first, inode(out + "/sub/a.txt").first);
    EXPECT_EQ(inode(out + "/twin").second, 2u);

    // The member's name holds a file of the user's, which is kept.
    const std::string kept = work.path() + "/kept-" + archive;
    const bool sparse = std::string(archive).rfind("hs.", 0) == 0;
    WriteFileBytes(kept + "/sub/a.txt", "mine\n");
    if (sparse) WriteFileBytes(kept + "/holes.bin", "my holes\n");
    run = RunTazloC({"-x", "-ds", archive, kept}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_NE(run.out.find(kCompleted), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kNoMember), std::string::npos) << run.out;
    EXPECT_EQ(ReadFileBytes(kept + "/sub/a.txt"), "mine\n");
    EXPECT_EQ(ReadFileBytes(kept + "/twin"), "shared content\n");
    EXPECT_EQ(inode(kept + "/sub/a.txt").second, 1u);
    EXPECT_EQ(inode(kept + "/twin").second, 1u);
    EXPECT_NE(inode(kept + "/twin").first, inode(kept + "/sub/a.txt").first);
    if (sparse) {
      EXPECT_EQ(ReadFileBytes(kept + "/holes.bin"), "my holes\n");
      EXPECT_TRUE(ReadFileBytes(kept + "/holes-twin") == holes) << "the sparse member's content, holes and all";
      EXPECT_EQ(inode(kept + "/holes-twin").second, 1u);
    }

    // A test reads every member once, the link included, and writes nothing.
    RunResult tested = RunTazloC({"-t", archive}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
    EXPECT_NE(tested.out.find(kCompleted), std::string::npos) << tested.out;
  }
}

// A named pipe comes out as a named pipe, and a device entry is never made (nor an empty file in
// its place): an error names it, and the status says not everything came out. A pipe keeps its
// stored time. On every road:
// the 7-Zip side item by item and in one pass, and the extraction library behind a GNU sparse
// member.
TEST(TazloCLinks, PipesAreMadeAndDevicesAreRefused) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("python3")) GTEST_SKIP() << "GNU tar, gzip and python3 are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  // tarfile writes device entries without the privilege that making the devices needs.
  const std::string append = "python3 -c 'import io, sys, tarfile\n"
                             "t = tarfile.open(sys.argv[1], \"a\", format=tarfile.GNU_FORMAT)\n"
                             "f = tarfile.TarInfo(\"f.txt\"); f.size = 3; t.addfile(f, io.BytesIO(b\"hi\\n\"))\n"
                             "for name, kind in ((\"pipe\", tarfile.FIFOTYPE), (\"chr\", tarfile.CHRTYPE), "
                             "(\"blk\", tarfile.BLKTYPE)):\n"
                             "  e = tarfile.TarInfo(name); e.type = kind; e.mode = 0o640; e.devmajor = 1; e.devminor = 3; e.mtime = 1500000000; "
                             "t.addfile(e)\n"
                             "l = tarfile.TarInfo(\"twin\"); l.type = tarfile.LNKTYPE; l.linkname = \"pipe\"; t.addfile(l)\n"
                             "t.close()' ";
  ASSERT_EQ(RunIn(work.path(), "tar -cf s.tar -C src plain.txt && " + append + "s.tar && gzip -k s.tar"), 0);
  ASSERT_EQ(RunIn(work.path(), "tar -S -cf ss.tar -C src holes.bin && " + append + "ss.tar && gzip ss.tar"), 0);
  const char kDevice[] = "Error occured (0x000000004000005C)";
  for (const char* archive : {"s.tar", "s.tar.gz", "ss.tar.gz"}) {
    SCOPED_TRACE(archive);
    const std::string out = work.path() + "/out-" + archive;
    // A hard link to the pipe is never a reader of it: nothing waits for a writer.
    RunResult run = RunTazloC({"-x", archive, out}, work.path(), "", "", std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    size_t devices = 0;
    for (size_t at = run.out.find(kDevice); at != std::string::npos; at = run.out.find(kDevice, at + 1)) ++devices;
    EXPECT_EQ(devices, 2u) << run.out;
    EXPECT_EQ(ReadFileBytes(out + "/f.txt"), "hi\n");
    struct stat st{};
    ASSERT_EQ(lstat((out + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~umask(umask(0)));
    EXPECT_EQ(st.st_mtime, 1500000000) << "the pipe keeps its stored time";
    for (const char* device : {"chr", "blk"}) EXPECT_FALSE(fs::exists(out + "/" + device)) << device;
    RunResult tested = RunTazloC({"-t", archive}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;
  }
}

// Read on from a stream behind a far sparse member, a hard link comes out as a copy of its
// member's file where the system refuses the link. When a later member put a pipe in that file's
// place (the same place by another name, overwritten), the link is refused and nothing reads
// the pipe: the run ends with the link's error instead of waiting for a writer for ever.
TEST(TazloCLinks, AHardLinkWhoseFileBecameAPipeIsNoReaderOfIt) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("python3")) GTEST_SKIP() << "GNU tar, gzip and python3 are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  // Bytes that do not compress put the sparse member past the head the open looks at.
  WriteFileBytes(work.path() + "/src/first.bin", RandomBytes(400000, 3));
  ASSERT_EQ(RunIn(work.path(), "tar -S --format=gnu -cf t.tar -C src first.bin holes.bin && python3 -c 'import io, tarfile\n"
                               "t = tarfile.open(\"t.tar\", \"a\", format=tarfile.GNU_FORMAT)\n"
                               "f = tarfile.TarInfo(\"d/x\"); f.size = 3; t.addfile(f, io.BytesIO(b\"hi\\n\"))\n"
                               "e = tarfile.TarInfo(\"d//x\"); e.type = tarfile.FIFOTYPE; e.mode = 0o640; t.addfile(e)\n"
                               "l = tarfile.TarInfo(\"twin\"); l.type = tarfile.LNKTYPE; l.linkname = \"d/x\"; t.addfile(l)\n"
                               "t.close()' && gzip t.tar"),
            0);
  RunResult run = RunTazloC({"-x", "-do", "t.tar.gz", "out"}, work.path(), "", "", std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, kFailed) << run.out;
  struct stat st{};
  ASSERT_EQ(lstat((work.path() + "/out/d/x").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(work.path() + "/out/twin"));
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/holes.bin").size(), size_t{2} << 20);
}

// An item that ends in a CRC error leaves nothing in the target on either back end, and a CRC
// field of 0 does not let damaged data pass.
TEST(TazloCLinks, DamagedItemsLeaveNoFile) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/d.rar", rartest::MakeRar({{"good.txt", "good data\n"},
                                                           {"bad.txt", "damaged data\n", 2, 0x20, true, 0x12345678},
                                                           {"zero.txt", "data with CRC field 0\n", 2, 0x20, true, 0},
                                                           {"empty.txt", "", 2, 0x20, true, 0}}));
  for (const char* command : {"-t", "-x"}) {
    std::vector<std::string> args = {command, "d.rar"};
    if (std::string(command) == "-x") args.push_back("out");
    RunResult run = RunTazloC(args, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << command << "\n" << run.out;
    EXPECT_EQ(run.out.find(kCompleted), std::string::npos) << command;
  }
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/good.txt"), "good data\n");
  EXPECT_TRUE(Exists(work.path() + "/out/empty.txt"));
  EXPECT_FALSE(Exists(work.path() + "/out/bad.txt"));
  EXPECT_FALSE(Exists(work.path() + "/out/zero.txt"));
}

// A compressed tar (or file) with data after its end, as a tape or a download pads it: what
// decoded and checked whole comes out, the rest is a warning, and the status stays 0. The file
// is larger than a bzip2 block.
TEST(TazloCLinks, DataAfterTheEndIsAWarning) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP() << "gzip and bzip2 are needed";
  struct Case {
    const char* archive;
    const char* make;
    const char* file;
  };
  const Case cases[] = {
      {"t.tgz", "tar -czf t.tgz -C src a.txt && head -c 3000 /dev/urandom >> t.tgz", "a.txt"},
      {"t.tar.bz2", "tar -cjf t.tar.bz2 -C src a.txt && head -c 3000 /dev/zero >> t.tar.bz2", "a.txt"},
      {"a.txt.gz", "gzip -c src/a.txt > a.txt.gz && printf 'trailing garbage' >> a.txt.gz", "a.txt"},
      // The file spans several bzip2 blocks: the last one must come out too.
      {"g.tar.bz2", "tar -cjf g.tar.bz2 -C src a.txt && head -c 3000 /dev/urandom >> g.tar.bz2", "a.txt"},
      {"a.txt.bz2", "bzip2 -c src/a.txt > a.txt.bz2 && printf x >> a.txt.bz2", "a.txt"},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir work;
    fs::create_directories(work.path() + "/src");
    WriteFileBytes(work.path() + "/src/a.txt", Words(60000, 3));
    ASSERT_EQ(RunIn(work.path(), c.make), 0) << c.make;
    for (const char* command : {"-t", "-x"}) {
      std::vector<std::string> args = {command, c.archive};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << c.archive << " " << command << "\n" << run.out;
      EXPECT_NE(run.out.find(kCompleted), std::string::npos) << c.archive << " " << command;
      EXPECT_NE(run.out.find(kDataAfterEnd), std::string::npos) << c.archive << " " << command << "\n" << run.out;
      EXPECT_EQ(run.out.find("Error occured"), std::string::npos) << c.archive << " " << command << "\n" << run.out;
    }
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/" + c.file), Words(60000, 3)) << c.archive;
  }
}

// Extra fields with padding (Android's tools, zipalign) and stray bytes between entries: each
// file comes out whole with status 0. Where the outside library flags the headers with a
// warning (a field longer than the extra field that holds it) the warning shows in listing,
// testing and extracting, and fails nothing.
TEST(TazloCLinks, PaddedExtraFieldsAreNoFailure) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string time = le(0x5455, 2) + le(5, 2) + std::string(1, '\x01') + le(1700000000, 4);
  struct Entry {
    std::string name, data, localExtra, centralExtra;
  };
  // Stored entries, each followed by `between`.
  auto zip = [&](const std::vector<Entry>& entries, const std::string& between) {
    std::string local, central;
    for (const Entry& e : entries) {
      const uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
      auto common = [&](const std::string& extra) {
        return le(10, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x5821, 2) + le(crc, 4) +
               le(static_cast<uint32_t>(e.data.size()), 4) + le(static_cast<uint32_t>(e.data.size()), 4) +
               le(static_cast<uint32_t>(e.name.size()), 2) + le(static_cast<uint32_t>(extra.size()), 2);
      };
      central += le(0x02014b50, 4) + le(0x031E, 2) + common(e.centralExtra) + le(0, 2) + le(0, 2) + le(0, 2) +
                 le(0100644u << 16, 4) + le(static_cast<uint32_t>(local.size()), 4) + e.name + e.centralExtra;
      local += le(0x04034b50, 4) + common(e.localExtra) + e.name + e.localExtra + e.data + between;
    }
    return local + central + le(0x06054b50, 4) + le(0, 4) + le(static_cast<uint32_t>(entries.size()), 2) +
           le(static_cast<uint32_t>(entries.size()), 2) + le(static_cast<uint32_t>(central.size()), 4) +
           le(static_cast<uint32_t>(local.size()), 4) + le(0, 2);
  };
  const std::string a = Words(300, 1), b = Words(200, 2);
  struct Case {
    const char* what;
    std::string localExtra, centralExtra, between;
    bool warned;
  };
  const Case cases[] = {
      {"zeros closing the extra field", time + std::string(2, '\0'), time + std::string(3, '\0'), "", false},
      {"an extra field of zeros only", std::string(3, '\0'), std::string(1, '\0'), "", false},
      {"empty fields of type zero", std::string(4, '\0') + time + le(0, 2) + le(4, 2) + std::string(4, '\0'),
       std::string(4, '\0') + time, "", false},
      {"zipalign's alignment field", le(0xD935, 2) + le(6, 2) + le(4, 2) + std::string(4, '\0'), "", "", false},
      {"stray bytes closing the extra field", time + "\xAA\xBB", time + "\xAA\xBB\xCC", "", false},
      {"zeros between the entries", time, time, std::string(16, '\0'), false},
      {"a field longer than the extra field", le(0x5455, 2) + le(9, 2) + std::string(3, '\x01'), "", "", true},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir work;
    WriteFileBytes(work.path() + "/p.zip",
                   zip({{"a.txt", a, c.localExtra, c.centralExtra}, {"b.txt", b, c.localExtra, c.centralExtra}},
                       c.between));
    for (const char* command : {"-l", "-t", "-x"}) {
      std::vector<std::string> args = {command, "p.zip"};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << c.what << " " << command << "\n" << run.out;
      EXPECT_EQ(run.out.find("Error occured"), std::string::npos) << c.what << " " << command << "\n" << run.out;
      EXPECT_EQ(run.out.find(kHeadersWarning) != std::string::npos, c.warned)
          << c.what << " " << command << "\n" << run.out;
      if (std::string(command) != "-l") {
        EXPECT_NE(run.out.find(kCompleted), std::string::npos) << c.what;
      }
    }
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/a.txt"), a) << c.what;
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/b.txt"), b) << c.what;
  }
}

// GNU tar's sparse members expand to the file they describe, in every form GNU tar writes,
// in a plain tar and inside gzip, bzip2 and xz: the holes come back as zeros, the name is the
// file's own (no GNUSparseFile.NNN folder), the files before and after it come out once.
TEST(TazloCLinks, SparseMembersExpandInEveryFormAndCompression) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src/d");
  // Data at the start, in the middle and at the very end, holes between.
  std::string file(3 << 20, '\0');
  file.replace(0, 4, "head");
  file.replace(1500000, 70000, Words(2000, 5).substr(0, 70000));
  file.replace(file.size() - 4, 4, "tail");
  WriteFileBytes(work.path() + "/src/d/holes.bin", file);
  WriteFileBytes(work.path() + "/src/a.txt", Words(100, 6));
  WriteFileBytes(work.path() + "/src/z.txt", Words(50, 7));
  ASSERT_EQ(RunIn(work.path() + "/src/d", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  const char* forms[] = {"--format=gnu", "--format=posix --sparse-version=0.0", "--format=posix --sparse-version=0.1",
                         "--format=posix --sparse-version=1.0"};
  const struct {
    const char* archive;
    const char* option;
  } packings[] = {{"s.tar", ""}, {"s.tar.gz", "z"}, {"s.tar.bz2", "j"}, {"s.tar.xz", "J"}};
  for (const char* form : forms) {
    for (const auto& packing : packings) {
      const std::string what = std::string(form) + " " + packing.archive;
      fs::remove_all(work.path() + "/out");
      fs::remove(work.path() + "/" + packing.archive);
      ASSERT_EQ(RunIn(work.path(), std::string("tar --sparse ") + form + " -c" + packing.option + "f " +
                                       packing.archive + " -C src a.txt d/holes.bin z.txt"),
                0);
      RunResult listed = RunTazloC({"-l", packing.archive}, work.path());
      EXPECT_EQ(ParseListed(ListedLine(listed.out, "d/holes.bin")).size, static_cast<long long>(file.size()))
          << what << "\n" << listed.out;
      RunResult tested = RunTazloC({"-t", packing.archive}, work.path());
      EXPECT_EQ(tested.exitCode, kSuccess) << what << "\n" << tested.out;
      RunResult run = RunTazloC({"-x", packing.archive, "out"}, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << what << "\n" << run.out;
      EXPECT_TRUE(ReadFileBytes(work.path() + "/out/d/holes.bin") == file) << what;
      EXPECT_EQ(run.out.find("\nExtracting... a.txt"), run.out.rfind("\nExtracting... a.txt")) << what << ": once";
      EXPECT_EQ(ReadFileBytes(work.path() + "/out/a.txt"), Words(100, 6)) << what;
      EXPECT_EQ(ReadFileBytes(work.path() + "/out/z.txt"), Words(50, 7)) << what;
      EXPECT_EQ(std::distance(fs::directory_iterator(work.path() + "/out"), fs::directory_iterator()), 3) << what;
      EXPECT_EQ(std::distance(fs::directory_iterator(work.path() + "/out/d"), fs::directory_iterator()), 1) << what;
    }
  }
}

// A sparse map that does not fit the file or its data fails that item with an error, and no
// file stands in its place; the file beside it comes out.
TEST(TazloCLinks, SparseMapsThatDoNotFitFailTheItem) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  testsupport::ScratchDir work;
  ASSERT_TRUE(WriteSparseSource(work.path() + "/src"));
  ASSERT_EQ(RunIn(work.path(), "tar --sparse --format=posix --sparse-version=0.1 -cf s.tar -C src holes.bin plain.txt"),
            0);
  const std::string tar = ReadFileBytes(work.path() + "/s.tar");
  const std::string map = "GNU.sparse.map=0,4096,1499136,4096,2097152,0";
  ASSERT_NE(tar.find(map), std::string::npos) << "GNU tar wrote another map";
  const struct {
    const char* what;
    const char* map;  // of the same length, so the record's length stays right
    const char* error;
  } cases[] = {
      {"a stretch past the file's end", "GNU.sparse.map=0,4096,2099136,4096,2097152,0",
       "Error occured (0x0000000040000053)"},
      {"stretches out of order", "GNU.sparse.map=1499136,4096,0,4096,2097152,0", "Error occured (0x0000000040000053)"},
      {"less room than data", "GNU.sparse.map=0,4096,1499136,4000,2097152,0", "Error occured (0x0000000020001008)"},
      {"more room than data", "GNU.sparse.map=0,4096,1499136,4999,2097152,0", "Error occured (0x0000000020001008)"},
  };
  for (const auto& c : cases) {
    std::string changed = tar;
    changed.replace(changed.find(map), map.size(), c.map);
    WriteFileBytes(work.path() + "/bad.tar", changed);
    ASSERT_EQ(RunIn(work.path(), "rm -rf bad.tar.gz out && gzip -k bad.tar"), 0);
    RunResult run = RunTazloC({"-x", "bad.tar.gz", "out"}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << c.what << "\n" << run.out;
    EXPECT_EQ(ReadFileBytes(work.path() + "/out/plain.txt"), "plain\n") << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path() + "/out"), fs::directory_iterator()), 1)
        << c.what << ": nothing but the plain file";
  }
}

// Info-ZIP's Unicode path field (0x7075) names an entry stored under a legacy code page.
TEST(TazloCLinks, UnicodePathFieldNamesTheEntry) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  const std::string legacy = "Gr\x81\xE1" "e.txt";                      // code page 437
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e-\xE8\xA1\xA8.txt";  // Grüße-表.txt
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  auto crc = [](const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  };
  const std::string data = "unicode\n";
  std::string field = std::string(1, '\x01') + le(crc(legacy), 4) + utf8;
  std::string extra = le(0x7075, 2) + le(static_cast<uint32_t>(field.size()), 2) + field;
  std::string common = le(10, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc(data), 4) + le(8, 4) + le(8, 4) +
                       le(static_cast<uint32_t>(legacy.size()), 2) + le(static_cast<uint32_t>(extra.size()), 2);
  std::string local = le(0x04034b50, 4) + common + legacy + extra + data;
  std::string central = le(0x02014b50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                        le(0, 4) + legacy + extra;
  std::string end = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) +
                    le(static_cast<uint32_t>(central.size()), 4) + le(static_cast<uint32_t>(local.size()), 4) + le(0, 2);
  WriteFileBytes(work.path() + "/u.zip", local + central + end);
  RunResult listed = RunTazloC({"-l", "u.zip"}, work.path());
  EXPECT_EQ(listed.exitCode, kSuccess) << listed.out;
  EXPECT_NE(listed.out.find(utf8), std::string::npos) << listed.out;
  RunResult extracted = RunTazloC({"-x", "u.zip", "out"}, work.path());
  EXPECT_EQ(extracted.exitCode, kSuccess) << extracted.out;
  EXPECT_EQ(ReadFileBytes(work.path() + "/out/" + utf8), data);
}


// A WIM captured on Linux keeps a link's (empty) data as a further stream of the link, which the
// 7-Zip library lists as "link:". The listing, the test and the extraction show the same items:
// the listing's lines and totals are the extracted tree, entry by entry, and no "name:" is
// listed, tested or written.
TEST(TazloCLinks, WimListingShowsTheItemsExtractionMakes) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex is not installed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/sub/deep && echo hello > src/sub/c.txt && ln -s sub/c.txt src/link && "
                               "ln -s ../c.txt src/sub/deep/up && echo data > src/z.txt && "
                               "wimlib-imagex capture src l.wim >/dev/null"),
            0);
  RunResult list = RunTazloC({"-l", "l.wim"}, work.path());
  ASSERT_EQ(list.exitCode, kSuccess) << list.out;
  RunResult test = RunTazloC({"-t", "l.wim"}, work.path());
  ASSERT_EQ(test.exitCode, kSuccess) << test.out;
  RunResult run = RunTazloC({"-x", "l.wim", "out"}, work.path());
  ASSERT_EQ(run.exitCode, kSuccess) << run.out;

  // What each listed line says an item is, by path; the test's lines by path.
  std::map<std::string, std::string> listed;
  std::set<std::string> tested;
  int folders = 0, files = 0;
  const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\S{5}) +(\d+) +\d+ (.+)$)");
  std::istringstream lines(list.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    const std::string kind = m[1].str(), path = m[3].str();
    EXPECT_EQ(listed.count(path), 0u) << path << " listed twice\n" << list.out;
    listed[path] = kind[0] == 'D' ? "folder" : kind[0] == 'L' ? "link" : "file " + m[2].str();
    (kind[0] == 'D' ? folders : files)++;
  }
  std::istringstream testLines(test.out);
  for (std::string text; std::getline(testLines, text);)
    if (text.rfind("Testing... ", 0) == 0) tested.insert(text.substr(11));

  std::map<std::string, std::string> extracted;
  const std::string root = work.path() + "/out/";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string().substr(root.size());
    const auto status = entry.symlink_status();
    extracted[path] = fs::is_symlink(status)     ? "link"
                      : fs::is_directory(status) ? "folder"
                                                 : "file " + std::to_string(fs::file_size(entry.path()));
  }
  EXPECT_EQ(testsupport::TreeDifference(extracted, listed), "") << list.out << run.out;
  EXPECT_EQ(extracted.size(), 6u) << run.out;
  std::set<std::string> listedPaths;
  for (const auto& [path, kind] : listed) listedPaths.insert(path);
  EXPECT_EQ(tested, listedPaths) << test.out;
  // The totals count the lines shown.
  EXPECT_NE(list.out.find(std::to_string(folders) + " folders " + std::to_string(files) + " files"), std::string::npos)
      << list.out;
  EXPECT_EQ(folders, 2) << list.out;
}

}  // namespace

// A WIM keeps a link as a reparse point whose data names the target: it is made a link under
// the rules of every other link, listed as one, and its tree is the one wimapply lays out.
TEST(TazloCLinks, WimReparseLinksAreMadeAsLinks) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("wimlib-imagex") || !HaveTool("wimapply")) GTEST_SKIP() << "wimtools is not installed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/sub && echo hello > src/sub/c.txt && ln -s sub/c.txt src/link && "
                               "ln -s ../c.txt src/sub/back && wimlib-imagex capture src in.wim >/dev/null && "
                               "timeout 60 wimapply in.wim peer >/dev/null"),
            0);
  RunResult list = RunTazloC({"-l", "in.wim"}, work.path());
  EXPECT_EQ(list.exitCode, kSuccess) << list.out;
  EXPECT_NE(list.out.find("L____            0           52 link"), std::string::npos) << list.out;
  RunResult test = RunTazloC({"-t", "in.wim"}, work.path());
  EXPECT_EQ(test.exitCode, kSuccess) << test.out;
  RunResult run = RunTazloC({"-x", "in.wim", "out"}, work.path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  auto expected = testsupport::TreeOf(work.path() + "/peer");
  auto actual = testsupport::TreeOf(work.path() + "/out");
  expected.erase("");
  actual.erase("");
  EXPECT_EQ(testsupport::TreeDifference(expected, actual), "") << run.out;

  // Absolute, or climbing out of the target: refused, the rest comes out.
  struct Case {
    const char* name;
    const char* target;
  } const kRefused[] = {{"abs", "/etc/passwd"}, {"up", "../outside.txt"}, {"sub/far", "../../x"}};
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir one;
    ASSERT_EQ(RunIn(one.path(), std::string("mkdir -p src/sub && echo hi > src/sub/c.txt && ln -s ") + c.target +
                                    " src/" + c.name + " && wimlib-imagex capture src in.wim >/dev/null"),
              0);
    RunResult refused = RunTazloC({"-x", "in.wim", "out"}, one.path());
    EXPECT_EQ(refused.exitCode, kFailed) << refused.out;
    EXPECT_NE(refused.out.find(kLinkRefused), std::string::npos) << refused.out;
    struct stat st;
    EXPECT_NE(lstat((one.path() + "/out/" + c.name).c_str(), &st), 0) << refused.out;
    EXPECT_EQ(ReadFileBytes(one.path() + "/out/sub/c.txt"), "hi\n") << refused.out;
  }
}
