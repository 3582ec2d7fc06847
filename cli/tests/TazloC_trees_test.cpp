// Trees as users archive them (scripts, links, dated files, empty folders) through TazloC and
// back: what comes out on disk holds the names, contents, permissions, times and links that the
// peers (GNU tar, zip, 7z) give from the same archive, on every road a tar can take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RarTestWriter.h"
#include "TarTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;
using testsupport::TreeDifference;
using testsupport::TreeOf;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
// The items a link names leave the target folder (absolute, or climbing out of it).
const char kRefused[] = "Error occured (0x000000004000005A)";
// A hard link names nothing the archive holds before it.
const char kNoMember[] = "Error occured (0x000000004000005B)";
const char kCompleted[] = "\nCompleted.\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The user's file-creation mask these tests expect of the programs they start.
class TazloCTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
    oldMask_ = umask(022);
  }
  void TearDown() override { umask(oldMask_); }
  mode_t oldMask_ = 022;
};


// A tar as GNU tar writes it, plain and through each compressor, comes out as the same tree
// (the one-pass reads of a plain and of a compressed tar agree, with GNU sparse members too),
// and that tree is the one GNU tar itself makes.
TEST_F(TazloCTrees, CompressedTarsComeOutAsThePlainTarAndAsGnuTarMakesThem) {
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/tree/empty");
  fs::create_directories(src + "/tree/locked");
  WriteFileBytes(src + "/tree/run.sh", "#!/bin/sh\necho hi\n");
  WriteFileBytes(src + "/tree/a.txt", Words(300, 1));
  WriteFileBytes(src + "/tree/locked/inside.txt", "in a folder without write access\n");
  WriteFileBytes(src + "/tree/private.txt", "owner only\n");
  const std::string longName = std::string(120, 'n') + ".txt";
  fs::create_directories(src + "/tree/" + std::string(60, 'd'));
  WriteFileBytes(src + "/tree/" + std::string(60, 'd') + "/" + longName, "long\n");
  std::string holes(1 << 20, '\0');
  holes.replace(500000, 4, "data");
  WriteFileBytes(src + "/tree/holes.bin", holes);
  ASSERT_EQ(RunIn(src + "/tree",
                  "cp --sparse=always holes.bin h && mv h holes.bin && "
                  "ln a.txt hard.txt && ln -s a.txt soft && ln -s ../tree/run.sh up-and-back && "
                  "chmod 755 run.sh && chmod 600 private.txt && chmod 555 locked && "
                  "touch -h -d '2001-02-03 04:05:06' soft && "
                  "touch -d '2002-03-04 05:06:07' a.txt locked/inside.txt empty run.sh && "
                  "touch -d '2003-04-05 06:07:08' locked " + std::string(60, 'd') + " . "),
            0);
  struct Form {
    const char* what;
    const char* options;
  };
  const Form forms[] = {{"gnu", "--format=gnu --sparse"}, {"pax", "--format=posix"}, {"ustar-like", "--format=gnu"}};
  const struct {
    const char* suffix;
    const char* option;
  } packings[] = {{".tar", ""}, {".tar.gz", "z"}, {".tar.bz2", "j"}, {".tar.xz", "J"}};
  for (const Form& form : forms) {
    std::map<std::string, std::string> expected;
    for (const auto& packing : packings) {
      const std::string archive = std::string(form.what) + packing.suffix;
      const std::string what = archive;
      ASSERT_EQ(RunIn(work.path(), std::string("tar ") + form.options + " -c" + packing.option + "f " + archive +
                                       " -C src tree"),
                0)
          << what;
      if (expected.empty()) {
        // GNU tar's own tree, as a user extracts it.
        ASSERT_EQ(RunIn(work.path(), "mkdir peer-" + std::string(form.what) + " && tar -xf " + archive + " -C peer-" +
                                         form.what),
                  0);
        expected = TreeOf(work.path() + "/peer-" + form.what);
      }
      const std::string out = work.path() + "/out-" + archive;
      RunResult run = RunTazloC({"-x", archive, out}, work.path());
      EXPECT_EQ(run.exitCode, kSuccess) << what << "\n" << run.out;
      EXPECT_NE(run.out.find(kCompleted), std::string::npos) << what;
      EXPECT_EQ(TreeDifference(expected, TreeOf(out)), "") << what;
      // The folder stored without write access took its entry first.
      EXPECT_EQ(ReadFileBytes(out + "/tree/locked/inside.txt"), "in a folder without write access\n") << what;
      EXPECT_EQ(ModeOf(out + "/tree/locked"), 0555u) << what;
      fs::permissions(out + "/tree/locked", fs::perms::owner_all, fs::perm_options::add);
    }
    fs::permissions(work.path() + "/peer-" + form.what + "/tree/locked", fs::perms::owner_all, fs::perm_options::add);
  }
}

// Hard links on the one-pass road of a compressed tar: each link gets the content of the
// member it names, written (or tested) earlier in the stream; a link to a member that is missing, outside
// the archive or later in it is an error for that item, never an empty file, and the run says
// so.
TEST_F(TazloCTrees, HardLinksInCompressedTarsTakeTheirMembersContent) {
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2 and xz are needed";
  testsupport::ScratchDir work;
  fs::create_directories(work.path() + "/src");
  WriteFileBytes(work.path() + "/src/a.txt", "shared\n");
  fs::create_hard_link(work.path() + "/src/a.txt", work.path() + "/src/b.txt");
  WriteFileBytes(work.path() + "/hostile.tar",
                 TarMember("in.txt", '0', "inside\n") + TarMember("up", '1', "", "../outside.txt") +
                     TarMember("missing", '1', "", "nope.txt") + TarMember("early", '1', "", "late.txt") +
                     TarMember("dotted", '1', "", "./in.txt") + TarMember("late.txt", '0', "late\n") +
                     std::string(1024, '\0'));
  for (const char* compress : {"gzip", "bzip2", "xz"}) {
    const std::string suffix = std::string(compress) == "gzip" ? ".gz" : std::string(compress) == "bzip2" ? ".bz2" : ".xz";
    SCOPED_TRACE(compress);
    ASSERT_EQ(RunIn(work.path(), std::string("tar -cf - -C src a.txt b.txt | ") + compress + " > l.tar" + suffix), 0);
    RunResult run = RunTazloC({"-x", "l.tar" + suffix, "out" + suffix}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(ReadFileBytes(work.path() + "/out" + suffix + "/a.txt"), "shared\n");
    EXPECT_EQ(ReadFileBytes(work.path() + "/out" + suffix + "/b.txt"), "shared\n");
    EXPECT_TRUE(fs::equivalent(work.path() + "/out" + suffix + "/a.txt", work.path() + "/out" + suffix + "/b.txt"));
    // Tested, the link is as sound as the member it names.
    RunResult tested = RunTazloC({"-t", "l.tar" + suffix}, work.path());
    EXPECT_EQ(tested.exitCode, kSuccess) << tested.out;

    ASSERT_EQ(RunIn(work.path(), std::string(compress) + " -c hostile.tar > hostile.tar" + suffix), 0);
    const std::string out = work.path() + "/hostile" + suffix;
    RunResult hostile = RunTazloC({"-x", "hostile.tar" + suffix, out}, work.path());
    EXPECT_EQ(hostile.exitCode, kFailed) << hostile.out;
    EXPECT_EQ(Count(hostile.out, kRefused), 0u) << hostile.out;
    EXPECT_EQ(Count(hostile.out, kNoMember), 3u) << hostile.out;
    EXPECT_EQ(ReadFileBytes(out + "/dotted"), "inside\n");
    EXPECT_EQ(ReadFileBytes(out + "/late.txt"), "late\n");
    for (const char* refused : {"up", "missing", "early"}) EXPECT_FALSE(fs::exists(out + "/" + refused)) << refused;
    EXPECT_FALSE(fs::exists(work.path() + "/outside.txt"));
  }
}

// Stored Unix permissions come back as tar and unzip give them to a user: under the umask,
// without set-user-id, set-group-id or sticky bits; an entry from a Windows host (no mode)
// gets the default mode.
TEST_F(TazloCTrees, StoredPermissionsComeBackUnderTheUmask) {
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/bin");
  WriteFileBytes(src + "/bin/run.sh", "#!/bin/sh\n");
  WriteFileBytes(src + "/setid", "x\n");
  WriteFileBytes(src + "/readonly.txt", "r\n");
  WriteFileBytes(src + "/open.txt", "o\n");
  ASSERT_EQ(RunIn(src, "chmod 755 bin/run.sh && chmod 6755 setid && chmod 444 readonly.txt && chmod 666 open.txt && "
                       "chmod 750 bin"),
            0);
  struct Case {
    const char* archive;
    const char* make;  // in the work folder
    const char* tool;
  };
  const Case cases[] = {
      {"m.zip", "cd src && zip -qr ../m.zip bin setid readonly.txt open.txt", "zip"},
      {"m.7z", "cd src && 7z a -bd ../m.7z bin setid readonly.txt open.txt >/dev/null", "7z"},
      {"m.tar", "tar -cf m.tar -C src bin setid readonly.txt open.txt", "tar"},
      {"m.tar.gz", "tar -czf m.tar.gz -C src bin setid readonly.txt open.txt", "tar"},
      {"t.zip", "", ""},
      {"t.7z", "", ""},
      // RAR made on Unix keeps the mode as its attributes (no RAR packer in Debian: the writer).
      {"m.rar", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    if (*c.tool && !HaveTool(c.tool)) {
      printf("[ SKIPPED  ] %s: %s missing\n", c.archive, c.tool);
      continue;
    }
    if (*c.make) {
      ASSERT_EQ(RunIn(work.path(), c.make), 0);
    } else if (std::string(c.archive) == "m.rar") {
      rartest::RarEntry folder{"bin", "", 3, 040750};
      folder.folder = true;
      WriteFileBytes(work.path() + "/m.rar", rartest::MakeRar({folder,
                                                               {"bin/run.sh", "#!/bin/sh\n", 3, 0100755},
                                                               {"setid", "x\n", 3, 0106755},
                                                               {"readonly.txt", "r\n", 3, 0100444},
                                                               {"open.txt", "o\n", 3, 0100666}}));
    } else {
      const std::string format = std::string(c.archive) == "t.zip" ? "-f=zip" : "-f=7z";
      RunResult made = RunTazloC({"-a", format, "src/*", c.archive}, work.path());
      ASSERT_EQ(made.exitCode, kSuccess) << made.out;
    }
    const std::string out = work.path() + "/out-" + c.archive;
    RunResult run = RunTazloC({"-x", c.archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(ModeOf(out + "/bin/run.sh"), 0755u);
    EXPECT_EQ(ModeOf(out + "/setid"), 0755u);
    EXPECT_EQ(ModeOf(out + "/readonly.txt"), 0444u);
    EXPECT_EQ(ModeOf(out + "/open.txt"), 0644u);
    EXPECT_EQ(ModeOf(out + "/bin"), 0750u);
  }
  // A Windows host's entry: version made by 0 (FAT), a plain attribute, no mode.
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string name = "win.txt", data = "from windows\n";
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::string common = le(10, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) +
                       le(static_cast<uint32_t>(data.size()), 4) + le(static_cast<uint32_t>(data.size()), 4) +
                       le(static_cast<uint32_t>(name.size()), 2) + le(0, 2);
  std::string local = le(0x04034b50, 4) + common + name + data;
  std::string central = le(0x02014b50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0x20, 4) +
                        le(0, 4) + name;
  std::string end = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) +
                    le(static_cast<uint32_t>(central.size()), 4) + le(static_cast<uint32_t>(local.size()), 4) + le(0, 2);
  WriteFileBytes(work.path() + "/win.zip", local + central + end);
  RunResult run = RunTazloC({"-x", "win.zip", "out-win"}, work.path());
  EXPECT_EQ(run.exitCode, kSuccess) << run.out;
  EXPECT_EQ(ReadFileBytes(work.path() + "/out-win/win.txt"), data);
  EXPECT_EQ(ModeOf(work.path() + "/out-win/win.txt"), 0644u);
}

// A symbolic link is made as a link when its target is relative and stays inside the target
// folder; one that is absolute or climbs out is refused for its item, and no later entry is
// written through a link (made by this extraction or already on disk). The same on the copy
// road (a plain tar), the one-pass road (a compressed one), the extraction library's (a plain
// tar with a GNU sparse member, RAR made on Unix, plain and solid) and for zip and 7z.
TEST_F(TazloCTrees, SafeLinksAreMadeAndNothingIsWrittenThroughOne) {
  testsupport::ScratchDir work;
  const std::string members =
      TarMember("lib/", '5', "", "", "0000755") + TarMember("lib/libfoo.so.1", '0', "library\n") +
      TarMember("lib/libfoo.so", '2', "", "libfoo.so.1") + TarMember("deep/", '5', "", "", "0000755") +
      TarMember("deep/l", '2', "", "../lib/libfoo.so.1") + TarMember("up", '2', "", "../outside.txt") +
      TarMember("abs", '2', "", "/etc/hostname") + TarMember("tricky", '2', "", "lib/../../outside.txt") +
      TarMember("dir", '2', "", "lib") + TarMember("dir/through.txt", '0', "through\n") +
      TarMember("planted/x.txt", '0', "planted\n");
  WriteFileBytes(work.path() + "/l.tar", members + std::string(1024, '\0'));
  ASSERT_EQ(RunIn(work.path(), "gzip -k l.tar"), 0);
  WriteFileBytes(work.path() + "/ls.tar",
                 GnuSparseMember("sparse.bin", {{0, 4}}, 8192, "head") + members + std::string(1024, '\0'));
  // RAR keeps a Unix link's target as its data, under the link's mode.
  const std::vector<rartest::RarEntry> rar = {
      {"lib/libfoo.so.1", "library\n", 3, 0100644},   {"lib/libfoo.so", "libfoo.so.1", 3, 0120777},
      {"deep/l", "../lib/libfoo.so.1", 3, 0120777},   {"up", "../outside.txt", 3, 0120777},
      {"abs", "/etc/hostname", 3, 0120777},           {"tricky", "lib/../../outside.txt", 3, 0120777},
      {"dir", "lib", 3, 0120777},                     {"dir/through.txt", "through\n", 3, 0100644},
      {"planted/x.txt", "planted\n", 3, 0100644}};
  WriteFileBytes(work.path() + "/l.rar", rartest::MakeRar(rar));
  WriteFileBytes(work.path() + "/solid.rar", rartest::MakeRar(rar, true));
  for (const char* archive : {"l.tar", "l.tar.gz", "ls.tar", "l.rar", "solid.rar"}) {
    SCOPED_TRACE(archive);
    const std::string out = work.path() + "/out-" + archive;
    fs::create_directories(out);
    fs::create_directories(work.path() + "/elsewhere");
    fs::create_directory_symlink(work.path() + "/elsewhere", out + "/planted");
    RunResult run = RunTazloC({"-x", archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(run.out.find(kCompleted), std::string::npos);
    EXPECT_EQ(Count(run.out, kRefused), 3u) << run.out;
    EXPECT_EQ(fs::read_symlink(out + "/lib/libfoo.so"), "libfoo.so.1");
    EXPECT_EQ(ReadFileBytes(out + "/lib/libfoo.so"), "library\n");
    EXPECT_EQ(fs::read_symlink(out + "/deep/l"), "../lib/libfoo.so.1");
    EXPECT_EQ(fs::read_symlink(out + "/dir"), "lib");
    for (const char* refused : {"up", "abs", "tricky"}) EXPECT_FALSE(fs::is_symlink(out + "/" + refused)) << refused;
    EXPECT_FALSE(fs::exists(out + "/lib/through.txt"));
    EXPECT_FALSE(fs::exists(work.path() + "/elsewhere/x.txt"));
    EXPECT_FALSE(fs::exists(work.path() + "/outside.txt"));
  }
  // zip -y and 7z keep links as their target's text: the same rule.
  fs::create_directories(work.path() + "/src/lib");
  WriteFileBytes(work.path() + "/src/lib/libfoo.so.1", "library\n");
  fs::create_symlink("libfoo.so.1", work.path() + "/src/lib/libfoo.so");
  fs::create_symlink("../../outside.txt", work.path() + "/src/lib/evil");
  struct Case {
    const char* archive;
    const char* make;
    const char* tool;
  };
  const Case cases[] = {{"l.zip", "cd src && zip -qry ../l.zip lib", "zip"},
                        {"l.7z", "cd src && 7z a -snl -bd ../l.7z lib >/dev/null", "7z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!HaveTool(c.tool)) continue;
    ASSERT_EQ(RunIn(work.path(), c.make), 0);
    const std::string out = work.path() + "/out-" + c.archive;
    RunResult run = RunTazloC({"-x", c.archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << run.out;
    EXPECT_EQ(Count(run.out, kRefused), 1u) << run.out;
    EXPECT_EQ(fs::read_symlink(out + "/lib/libfoo.so"), "libfoo.so.1");
    EXPECT_FALSE(fs::is_symlink(out + "/lib/evil"));
  }
}

// An image with Rock Ridge beside Joliet goes to the extraction library: its tree (names,
// contents, permissions, times, links with their own times) comes out as bsdtar makes it, except
// the links that would lead out of the target, each refused for its item.
TEST_F(TazloCTrees, RockRidgeImagesComeOutAsBsdtarMakesThem) {
  if (!HaveTool("genisoimage") || !HaveTool("bsdtar")) GTEST_SKIP() << "genisoimage and bsdtar are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/lib");
  fs::create_directories(src + "/deep/empty");
  WriteFileBytes(src + "/run.sh", "#!/bin/sh\necho hi\n");
  WriteFileBytes(src + "/lib/libfoo.so.1", "library\n");
  WriteFileBytes(src + "/private.txt", "owner only\n");
  ASSERT_EQ(RunIn(src, "ln -s libfoo.so.1 lib/libfoo.so && ln -s ../lib/libfoo.so.1 deep/l && "
                       "ln -s /etc/hostname abs && ln -s ../outside.txt up && "
                       "chmod 755 run.sh && chmod 600 private.txt && chmod 750 deep && "
                       "touch -h -d '2001-02-03 04:05:06' lib/libfoo.so deep/l && "
                       "touch -d '2002-03-04 05:06:07' run.sh lib/libfoo.so.1 deep/empty lib deep"),
            0);
  ASSERT_EQ(RunIn(work.path(), "genisoimage -quiet -R -J -o rr.iso src && mkdir peer && bsdtar -xf rr.iso -C peer"), 0);
  std::map<std::string, std::string> expected = TreeOf(work.path() + "/peer");
  ASSERT_TRUE(expected.count("/abs") && expected.count("/up"));
  expected.erase("/abs");
  expected.erase("/up");
  RunResult run = RunTazloC({"-x", "rr.iso", "out"}, work.path());
  EXPECT_EQ(run.exitCode, kFailed) << run.out;
  EXPECT_EQ(Count(run.out, kRefused), 2u) << run.out;
  EXPECT_EQ(TreeDifference(expected, TreeOf(work.path() + "/out")), "");
  EXPECT_EQ(fs::read_symlink(work.path() + "/out/lib/libfoo.so"), "libfoo.so.1");
}

// A link target too long for one SL component record is split over several, whose last
// component goes on in the next: genisoimage carries the rest into a continuation area,
// xorrisofs into a second SL entry of the same area. Each link comes out whole, as bsdtar
// makes it, never with a '/' where a record ended.
TEST_F(TazloCTrees, RockRidgeLongLinkTargetsComeOutWhole) {
  if (!HaveTool("genisoimage") || !HaveTool("xorrisofs") || !HaveTool("bsdtar"))
    GTEST_SKIP() << "genisoimage, xorrisofs and bsdtar are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src);
  std::map<std::string, std::string> targets;
  for (size_t length : {100, 150, 180, 255}) targets["l" + std::to_string(length)] = std::string(length, 'd');
  // A component split between records, among others (a link through ".." is refused apart).
  targets["several"] = std::string(60, 'a') + "/" + std::string(70, 'b') + "/./" + std::string(90, 'c') + "/e";
  for (const auto& [name, target] : targets) fs::create_symlink(target, src + "/" + name);
  for (const char* tool : {"genisoimage", "xorrisofs"}) {
    SCOPED_TRACE(tool);
    const std::string image = std::string(tool) + ".iso";
    const std::string peer = work.path() + "/peer-" + tool;
    ASSERT_EQ(RunIn(work.path(), std::string(tool) + " -quiet -R -o " + image + " src 2>/dev/null && mkdir " + peer +
                                     " && bsdtar -xf " + image + " -C " + peer),
              0);
    RunResult run = RunTazloC({"-x", image, std::string("out-") + tool}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    const std::string out = work.path() + "/out-" + tool;
    for (const auto& [name, target] : targets) {
      EXPECT_EQ(fs::read_symlink(peer + "/" + name), target) << name;
      EXPECT_EQ(fs::read_symlink(out + "/" + name), target) << name;
    }
    EXPECT_EQ(TreeDifference(TreeOf(peer), TreeOf(out)), "");
  }
}

// genisoimage moves folders deeper than 8 levels under rr_moved and marks them: they come out,
// are listed and tested where they were put in, with or without a Joliet tree, as bsdtar gives
// them, and no rr_moved is left.
TEST_F(TazloCTrees, RockRidgeMovedFoldersComeOutWhereTheyWerePutIn) {
  if (!HaveTool("genisoimage") || !HaveTool("bsdtar")) GTEST_SKIP() << "genisoimage and bsdtar are needed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/a/b/c/d/e/f/g/h/i/j && echo x > src/a/b/c/d/e/f/g/h/i/f.txt && "
                               "echo y > src/a/b/c/d/e/f/g/h/i/j/g.txt && ln -s f.txt src/a/b/c/d/e/f/g/h/i/l"),
            0);
  for (const char* options : {"-R -J", "-R"}) {
    SCOPED_TRACE(options);
    fs::remove_all(work.path() + "/peer");
    fs::remove_all(work.path() + "/out");
    ASSERT_EQ(RunIn(work.path(), std::string("genisoimage -quiet ") + options +
                                     " -o d.iso src && mkdir peer && bsdtar -xf d.iso -C peer"),
              0);
    const std::map<std::string, std::string> expected = TreeOf(work.path() + "/peer");
    ASSERT_TRUE(expected.count("/a/b/c/d/e/f/g/h/i/j/g.txt"));
    RunResult list = RunTazloC({"-l", "d.iso"}, work.path());
    EXPECT_EQ(list.exitCode, kSuccess) << list.out;
    EXPECT_EQ(list.out.find("rr_moved"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" a/b/c/d/e/f/g/h/i/j/g.txt\n"), std::string::npos) << list.out;
    RunResult test = RunTazloC({"-t", "d.iso"}, work.path());
    EXPECT_EQ(test.exitCode, kSuccess) << test.out;
    EXPECT_EQ(test.out.find("rr_moved"), std::string::npos) << test.out;
    RunResult run = RunTazloC({"-x", "d.iso", "out"}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(TreeDifference(expected, TreeOf(work.path() + "/out")), "");
    EXPECT_FALSE(fs::exists(work.path() + "/out/rr_moved"));
  }
}

// A Rock Ridge tree whose root record is damaged is the image's damage, on every command, as
// bsdtar gives it ("Invalid length of directory record"): it is never read through the Joliet
// tree beside it, where its link would come out as an empty file.
TEST_F(TazloCTrees, DamagedRockRidgeRootIsNotReadThroughJoliet) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is needed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/d && echo hi > src/d/t.txt && ln -s d/t.txt src/lnk && "
                               "genisoimage -quiet -R -J -o j.iso src"),
            0);
  std::string image = ReadFileBytes(work.path() + "/j.iso");
  // The primary descriptor's root record names the root's extent; its "." record comes first.
  const size_t root = 0x8000 + 156;
  const size_t extent = static_cast<uint8_t>(image[root + 2]) | (static_cast<uint8_t>(image[root + 3]) << 8);
  image[extent * 2048] = 0x10;
  WriteFileBytes(work.path() + "/bad.iso", image);
  for (const char* command : {"-l", "-t", "-x"}) {
    std::vector<std::string> args = {command, "bad.iso"};
    if (std::string(command) == "-x") args.push_back("out");
    RunResult run = RunTazloC(args, work.path());
    EXPECT_EQ(run.exitCode, kFailed) << command << "\n" << run.out;
    EXPECT_EQ(run.out.find(kCompleted), std::string::npos) << command << "\n" << run.out;
  }
  EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(work.path() + "/out/lnk")));
}

// Creating from a folder that holds links stores what each names, as zip -r and 7z a do; a
// link back to a folder that holds it is skipped with a notice (it would never end), and so is
// a dangling link, as pipes are; the run succeeds.
TEST_F(TazloCTrees, LinksInASourceFolderAreFollowedNeverLooped) {
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/sub/inner");
  WriteFileBytes(src + "/sub/f.txt", "in sub\n");
  WriteFileBytes(src + "/sub/inner/g.txt", "deeper\n");
  fs::create_directory_symlink("sub", src + "/to-sub");
  fs::create_symlink("sub/f.txt", src + "/to-file");
  fs::create_directory_symlink("..", src + "/sub/inner/up");
  fs::create_directory_symlink(".", src + "/self");
  fs::create_symlink("nowhere", src + "/dangling");
  for (const char* format : {"-f=zip", "-f=7z"}) {
    SCOPED_TRACE(format);
    const std::string archive = std::string("s") + (format[3] == 'z' ? ".zip" : ".7z");
    RunResult made = RunTazloC({"-a", format, "src", archive}, work.path());
    EXPECT_EQ(made.exitCode, kSuccess) << made.out;
    EXPECT_NE(made.out.find("Skipped (not a regular file): src/dangling"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("Skipped (link to a folder that holds it): src/self"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("Skipped (link to a folder that holds it): src/sub/inner/up"), std::string::npos)
        << made.out;
    const std::string out = work.path() + "/out" + archive;
    RunResult run = RunTazloC({"-x", archive, out}, work.path());
    EXPECT_EQ(run.exitCode, kSuccess) << run.out;
    EXPECT_EQ(ReadFileBytes(out + "/src/to-sub/f.txt"), "in sub\n");
    EXPECT_EQ(ReadFileBytes(out + "/src/to-sub/inner/g.txt"), "deeper\n");
    EXPECT_EQ(ReadFileBytes(out + "/src/to-file"), "in sub\n");
    EXPECT_FALSE(fs::is_symlink(out + "/src/to-sub"));
    EXPECT_FALSE(fs::exists(out + "/src/dangling"));
    EXPECT_FALSE(fs::exists(out + "/src/self"));
    EXPECT_FALSE(fs::exists(out + "/src/sub/inner/up"));
  }
}

}  // namespace
