// Tar archives through the library object: archives made by GNU tar in its three formats,
// hostile entries, damaged archives.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>

#include <filesystem>
#include <map>
#include "TarMember.h"
#include "TarPaxFraming.h"
#include "VeskDetect.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

void MakeTree(const std::string& root, bool longNames) {
  RunIn(".", "mkdir -p " + Quote(root + "/sub/deeper/deepest") + " " + Quote(root + "/emptydir"));
  WriteFileBytes(root + "/a.txt", "hello\n");
  WriteFileBytes(root + "/empty", "");
  std::string big;
  for (int i = 0; i < 300000; i++) big += static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
  WriteFileBytes(root + "/sub/big.bin", big);
  WriteFileBytes(root + "/sub/\xC3\xBCn\xC3\xAF c\xC3\xB6" "de \xE6\x97\xA5\xE6\x9C\xAC.txt", "unicode\n");
  // ustar stores this path split into its prefix and name fields.
  std::string dir = root + "/sub/" + std::string(80, 'd');
  RunIn(".", "mkdir -p " + Quote(dir));
  WriteFileBytes(dir + "/" + std::string(60, 'f'), "split path\n");
  if (longNames) WriteFileBytes(root + "/sub/deeper/deepest/" + std::string(130, 'n') + ".txt", "long name\n");
}

}  // namespace

class TarFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(TarFormats, ExtractsByteIdentical) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff missing";
  std::string format = GetParam();
  ScratchDir dir;
  MakeTree(dir / "src", format != std::string("ustar"));
  ASSERT_EQ(RunIn(dir / "src", "tar --format=" + format + " -cf ../t.tar ."), 0);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "t.tar").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_TAR);
  EXPECT_FALSE(vesk->IsBrokenArchive());
  // No header record lists as an item of its own.
  for (int i = 0; i < vesk->GetFileItemCount(); i++) {
    std::wstring name = vesk->GetFileItem(i)->wname;
    EXPECT_EQ(name.find(L"././@LongLink"), std::wstring::npos);
    EXPECT_EQ(name.find(L"PaxHeaders"), std::wstring::npos) << winplat::WideToUtf8(name);
  }
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(RunIn(".", "diff -r " + Quote(dir / "src") + " " + Quote(dir / "out")), 0);
}

INSTANTIATE_TEST_SUITE_P(GnuTar, TarFormats, ::testing::Values("ustar", "gnu", "pax"));

// GNU tar stores the second name of a file as a hard link to the first ('1', the link name in
// the header, a long-link record or a pax linkpath): it gets the first one's content on every
// output. A symbolic link goes as its stored target to a caller whose streams make links (which
// decide whether it is safe); any other output refuses it per item, with error 4 when the target
// would leave the folder.
class TarLinks : public ::testing::TestWithParam<const char*> {};

TEST_P(TarLinks, HardLinksGetTheirContentSymbolicLinksGoOnlyToOutputsThatMakeLinks) {
  if (!HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed";
  ScratchDir dir;
  std::string src = dir / "src";
  std::string longName = "long/" + std::string(130, 'n') + ".txt";
  std::filesystem::create_directories(src + "/sub");
  std::filesystem::create_directories(src + "/long");
  WriteFileBytes(src + "/a.txt", "alpha\n");
  WriteFileBytes(src + "/" + longName, "long\n");
  ASSERT_EQ(link((src + "/a.txt").c_str(), (src + "/sub/b.txt").c_str()), 0);
  ASSERT_EQ(link((src + "/" + longName).c_str(), (src + "/z.txt").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", (src + "/s.txt").c_str()), 0);
  // A second name of the link itself: GNU tar stores one of the two as a hard link to the other.
  ASSERT_EQ(link((src + "/s.txt").c_str(), (src + "/hs.txt").c_str()), 0);
  ASSERT_EQ(symlink("../../outside", (src + "/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (src + "/abs").c_str()), 0);
  ASSERT_EQ(RunIn(src, std::string("tar --format=") + GetParam() + " --sort=name -cf ../t.tar ."), 0);

  const std::map<std::string, std::string> files = {
      {"a.txt", "alpha\n"}, {"sub/b.txt", "alpha\n"}, {longName, "long\n"}, {"z.txt", "long\n"}};
  const std::map<std::string, VeskError> refused = {
      {".\\s.txt", VESK_E_NOT_SUPPORTED}, {".\\hs.txt", VESK_E_NOT_SUPPORTED}, {".\\sub\\up", VESK_E_LINK_OUTSIDE},
      {".\\abs", VESK_E_LINK_OUTSIDE}};
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "t.tar").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  for (const auto& [name, data] : files) EXPECT_EQ(ReadFileBytes(dir / ("out/" + name)), data) << name;
  EXPECT_EQ(sink.errors, refused);
  for (const char* link : {"s.txt", "hs.txt", "sub/up", "abs"}) EXPECT_FALSE(Exists(dir / ("out/" + std::string(link)))) << link;

  RecordingStream stream;
  sink.errors.clear();
  EXPECT_FALSE(vesk->ExtractAllToStream(&stream));
  for (const auto& [name, data] : files) EXPECT_EQ(stream.files[name], data) << name;
  EXPECT_EQ(sink.errors, refused);

  LinkRecordingStream linking;
  sink.errors.clear();
  EXPECT_TRUE(vesk->ExtractAllToStream(&linking)) << vesk->GetLastError();
  for (const auto& [name, data] : files) EXPECT_EQ(linking.files[name], data) << name;
  const std::map<std::string, std::string> links = {
      {"s.txt", "a.txt"}, {"hs.txt", "a.txt"}, {"sub/up", "../../outside"}, {"abs", "/etc/hostname"}};
  EXPECT_EQ(linking.links, links);
  for (const auto& [name, target] : links) EXPECT_EQ(linking.files[name], "") << name;
  EXPECT_TRUE(sink.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(GnuTar, TarLinks, ::testing::Values("gnu", "pax"));

TEST(TarReader, MetaRecordsNameTheNextMember) {
  ScratchDir dir;
  std::string longName = "deep/" + std::string(150, 'x') + ".txt";
  std::string paxRecord = "path=pax/" + std::string(140, 'p') + ".txt\n";
  paxRecord = std::to_string(paxRecord.size() + 4) + " " + paxRecord;
  ASSERT_EQ(paxRecord.size(), std::stoul(paxRecord));
  WriteFileBytes(dir / "m.tar", TarBuilder()
                                    .Add("././@LongLink", longName + '\0', 'L')
                                    .Add("short", "one")
                                    .Add("PaxHeaders/x", paxRecord, 'x')
                                    .Add("other", "two")
                                    .Finish());
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "m.tar").c_str(), nullptr));
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  EXPECT_STREQ(vesk->GetFileItem(0)->name, ("deep\\" + std::string(150, 'x') + ".txt").c_str());
  EXPECT_STREQ(vesk->GetFileItem(1)->name, ("pax\\" + std::string(140, 'p') + ".txt").c_str());
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / ("out/deep/" + std::string(150, 'x') + ".txt")), "one");
}

// The library's one end-to-end table of hostile names (the name cases themselves are tested at
// the platform's containment function): where each lands under the target, or that it is
// refused, and that nothing is written anywhere else.
TEST(TarReader, HostileNamesThroughExtraction) {
  ScratchDir dir;
  std::string outside = dir / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(dir / "target");
  // A link placed in the target beforehand must not carry writes out either.
  ASSERT_EQ(symlink(outside.c_str(), (dir / "target/pre").c_str()), 0);
  struct Case {
    std::string name;
    const char* lands;  // under the target; null: refused
  };
  const Case cases[] = {
      {"../escape1", nullptr},
      {"a/../../escape2", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
      {"pre/through", nullptr},
      {outside + "/abs", nullptr},  // lands below the target, checked below
      {"C:\\escape3", "C:\\escape3"},  // a Unix name: its backslash and its colon are characters
      {"./dot/./x", "dot/x"},
      {"//double//sep", "double/sep"},
      {"link/through", "link/through"},  // after a link member to the outside
      {"ok.txt", "ok.txt"},
  };
  TarBuilder tar;
  tar.Add("link", "", '2', outside);
  for (const Case& c : cases) tar.Add(c.name, "data of " + c.name);
  WriteFileBytes(dir / "h.tar", tar.Finish());
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "h.tar").c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "target").c_str()));
  EXPECT_EQ(vesk->GetLastError(), VESK_E_NAME_REFUSED);
  for (const Case& c : cases) {
    if (c.lands) {
      EXPECT_EQ(ReadFileBytes(dir / ("target/" + std::string(c.lands))), "data of " + c.name) << c.name;
    }
  }
  // Absolute names are taken as relative to the target.
  EXPECT_EQ(ReadFileBytes(dir / ("target" + outside + "/abs")), "data of " + outside + "/abs");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "target/link"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "target" || name == "outside" || name == "h.tar") << name;
  }
}

TEST(TarReader, DamagedArchives) {
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    bool broken;
    VeskError error;
  };
  std::string good = TarBuilder().Add("a", "aaaa").Add("b", "bbbb").Finish();
  std::string truncatedData = TarBuilder().Add("a", std::string(10000, 'a')).Finish(false).substr(0, 2048);
  const Case cases[] = {
      {"truncated inside the data", truncatedData, true, true, VESK_E_TRUNCATED},
      {"huge size field", TarBuilder().Add("a", "aaaa").AddHeaderOnly("huge", 1ull << 40).Finish(), true, true,
       VESK_E_TRUNCATED},
      {"huge base-256 size", TarBuilder().AddHeaderOnly("huge", 1ull << 62, true).Finish(), true, true,
       VESK_E_TRUNCATED},
      {"garbled second checksum", TarBuilder().Add("a", "aaaa").Add("b", "bbbb").CorruptLastChecksum().Finish(),
       true, true, VESK_E_HEADER},
      // The file ends inside a header: cut short, as tar says ("Unexpected EOF").
      {"truncated header", good.substr(0, 512 + 512 + 100), true, true, VESK_E_TRUNCATED},
      // Its last members may have been cut away: every whole one is listed, and it is cut short.
      {"no end blocks", TarBuilder().Add("a", "aaaa").Finish(false), true, true, VESK_E_TRUNCATED},
      // A pax record is malformed by its framing, a global one as a member's; never by the bytes
      // of its value or a time that cannot be read.
      {"global record of a wrong length", TarBuilder().Add("g", "99 comment=x\n", 'g').Add("a", "aaaa").Finish(), true,
       true, VESK_E_HEADER},
      {"global record without '='", TarBuilder().Add("g", "12 commentx\n", 'g').Add("a", "aaaa").Finish(), true, true,
       VESK_E_HEADER},
      {"binary value", TarBuilder().Add("x", std::string("31 SCHILY.xattr.user.a=\0\x01\xff =\0\n\n", 31), 'x')
                           .Add("a", "aaaa").Finish(), true, false, VESK_OK},
      {"time with more after it", TarBuilder().Add("x", "25 mtime=1234567890.5xyz\n", 'x').Add("a", "aaaa").Finish(),
       true, false, VESK_OK},
      // A number field that holds no number is damage, as tar and the 7-Zip library take it.
      {"size of letters", TarBuilder().Add("a", "aaaa").Add("b", "").SetField(124, "TTTTTTTTTTT").Add("c", "cc").Finish(),
       true, true, VESK_E_HEADER},
      {"size with an 8", TarBuilder().Add("a", "aaaa").Add("b", "").SetField(124, "00000000008").Finish(), true, true,
       VESK_E_HEADER},
      {"mode of letters", TarBuilder().Add("a", "aaaa").Add("b", "bb").SetField(100, "ZZZZZZZ").Finish(), true, true,
       VESK_E_HEADER},
      {"time of letters", TarBuilder().Add("a", "aaaa").Add("b", "bb").SetField(136, "abcdefghijk").Finish(), true,
       true, VESK_E_HEADER},
      {"pax size -1", TarBuilder().Add("x", "11 size=-1\n", 'x').Add("a", "aaaa").Finish(), true, true, VESK_E_HEADER},
      {"pax size of 20 digits",
       TarBuilder().Add("x", "30 size=99999999999999999999\n", 'x').Add("a", "aaaa").Finish(), true, true,
       VESK_E_HEADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFileBytes(dir / "d.tar", c.bytes);
    Vesk vesk;
    EXPECT_EQ(vesk->Open(Wide(dir / "d.tar").c_str(), nullptr) != 0, c.opens);
    EXPECT_EQ(vesk->IsBrokenArchive() != 0, c.broken);
    EXPECT_EQ(vesk->GetLastError(), c.error);
    // Whatever was listed can be tried: a failure is an error code, never a partial file.
    if (vesk->GetFileItemCount() > 0) {
      bool ok = vesk->ExtractAllTo(Wide(dir / "out").c_str());
      if (!ok) {
        EXPECT_NE(vesk->GetLastError(), VESK_OK);
      }
      for (int i = 0; i < vesk->GetFileItemCount(); i++) {
        VeskItemInfo* item = vesk->GetFileItem(i);
        std::string path = dir / ("out/" + std::string(item->name));
        if (Exists(path)) {
          EXPECT_EQ(ReadFileBytes(path).size(), static_cast<size_t>(item->unpackedSize));
        }
      }
    }
  }
}

TEST(TarReader, TimesBeyond2038) {
  ScratchDir dir;
  std::string tar = TarBuilder().Add("future", "f").Finish();
  // mtime 2100-01-01 (4102444800) in the octal field.
  snprintf(tar.data() + 136, 12, "%011o", 0);
  std::string octal = "36441453400";
  memcpy(tar.data() + 136, octal.data(), 11);
  memset(tar.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; i++) sum += static_cast<unsigned char>(tar[i]);
  snprintf(tar.data() + 148, 8, "%06o", sum);
  WriteFileBytes(dir / "f.tar", tar);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "f.tar").c_str(), nullptr));
  VeskItemInfo* item = vesk->GetFileItem(0);
  EXPECT_EQ(item->timeValue, 4102444800);
  uint64_t ft = (static_cast<uint64_t>(item->fileTime.dwHighDateTime) << 32) | item->fileTime.dwLowDateTime;
  EXPECT_EQ(ft, (4102444800ull + 11644473600ull) * 10000000ull);
}

namespace {

// A file of holes with a few stretches of data, as sparse members are made from.
std::string HoleyFile() {
  std::string file(3 << 20, '\0');
  for (size_t at : {size_t{0}, size_t{700000}, size_t{2100000}})
    for (size_t i = 0; i < 5000; i++) file[at + i] = static_cast<char>('a' + (at + i * 13) % 26);
  return file;
}

std::string PaxRecord(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) length++;
  return std::to_string(length) + body;
}

}  // namespace

// GNU tar's sparse members in each of its forms expand to the file they describe.
TEST(TarReader, SparseMembersExpandInEveryGnuForm) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  const std::string file = HoleyFile();
  WriteFileBytes(dir / "src/holes.bin", file);
  // Make the holes real, so that tar finds them.
  ASSERT_EQ(RunIn(dir / "src", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  for (const char* options : {"--format=gnu", "--format=posix --sparse-version=0.0",
                              "--format=posix --sparse-version=0.1", "--format=posix --sparse-version=1.0"}) {
    ASSERT_EQ(RunIn(dir.path(), std::string("tar --sparse ") + options + " -cf s.tar -C src holes.bin"), 0) << options;
    ASSERT_LT(ReadFileBytes(dir / "s.tar").size(), file.size() / 4) << options << ": tar stored no holes";
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "s.tar").c_str(), nullptr)) << options;
    ASSERT_EQ(vesk->GetFileItemCount(), 1) << options;
    EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), L"holes.bin") << options;
    EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, static_cast<int64_t>(file.size())) << options;
    std::string out = dir / (std::string("out/") + std::to_string(std::hash<std::string>()(options)));
    EXPECT_TRUE(vesk->ExtractAllTo(Wide(out).c_str())) << options << " " << vesk->GetLastError();
    EXPECT_TRUE(sink.errors.empty()) << options;
    EXPECT_TRUE(ReadFileBytes(out + "/holes.bin") == file) << options;
  }
}

// Opened as a compressed tar by the caller's word, a .tar.gz whose first members hold no sparse
// one (which its head alone would leave to gzip) lists the tar's members and expands the sparse
// member further in; a file that no decoder takes is refused, and so is no format at all.
TEST(TarReader, OpenedAsACompressedTarWhateverItsHeadHolds) {
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "tar and gzip missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  const std::string file = HoleyFile();
  WriteFileBytes(dir / "src/holes.bin", file);
  std::string noise(5 << 20, '\0');
  uint32_t x = 3;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteFileBytes(dir / "src/first.bin", noise);
  ASSERT_EQ(RunIn(dir / "src", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  ASSERT_EQ(RunIn(dir.path(), "tar --sparse --format=gnu -czf s.tar.gz -C src first.bin holes.bin"), 0);
  Vesk vesk;
  EXPECT_EQ(vesk->CheckFormat(Wide(dir / "s.tar.gz").c_str()), VESK_FMT_GZIP);
  ASSERT_TRUE(vesk->OpenAs(Wide(dir / "s.tar.gz").c_str(), VESK_FMT_TAR_COMPRESSED)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_TAR_COMPRESSED);
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  EXPECT_EQ(std::wstring(vesk->GetFileItem(1)->wname), L"holes.bin");
  EXPECT_TRUE(vesk->ExtractOneTo(1, Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_TRUE(ReadFileBytes(dir / "out/holes.bin") == file);

  WriteFileBytes(dir / "plain.bin", "no compressor's head\n");
  EXPECT_FALSE(vesk->OpenAs(Wide(dir / "plain.bin").c_str(), VESK_FMT_TAR_COMPRESSED));
  EXPECT_EQ(vesk->GetLastError(), VESK_E_UNSUPPORTED);
  EXPECT_FALSE(vesk->OpenAs(Wide(dir / "s.tar.gz").c_str(), VESK_FMT_UNKNOWN));
  EXPECT_EQ(vesk->GetFileItemCount(), 0);
}

// A gzip file is taken for a compressed tar by the name of its path on disk, where a backslash is
// part of the name: "notes\\.tgz" ends in ".tgz" and holds a tar, and so does "x.tar.gz" in a
// folder whose name holds a backslash; "x.tar\\y.gz" is no tar's name.
TEST(TarReader, ACompressedTarIsKnownByItsDiskName) {
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "tar and gzip missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src") + " " + Quote(dir / "a\\b"));
  WriteFileBytes(dir / "src/f.txt", "content\n");
  ASSERT_EQ(RunIn(dir.path(), "tar -czf s.tar.gz -C src f.txt"), 0);
  const struct {
    const char* name;
    VeskFormat format;
    const wchar_t* item;
  } cases[] = {{"notes\\.tgz", VESK_FMT_TAR_COMPRESSED, L"f.txt"},
               {"a\\b/x.tar.gz", VESK_FMT_TAR_COMPRESSED, L"f.txt"},
               {"x.tar\\y.gz", VESK_FMT_GZIP, L"x.tar\\y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunIn(dir.path(), "cp s.tar.gz " + Quote(c.name)), 0);
    Vesk vesk;
    EXPECT_TRUE(vesk->Open(Wide(dir / c.name).c_str(), nullptr)) << vesk->GetLastError();
    EXPECT_EQ(vesk->GetFormat(), c.format);
    ASSERT_EQ(vesk->GetFileItemCount(), 1);
    EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), c.item);
  }
}

// A 1.0 map may hold comment lines ('#'; some writers head the map with one naming its form):
// they are passed over, as bsdtar passes them. An empty line is no number: the item is refused.
TEST(TarReader, CommentLinesInA10MapArePassedOver) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  const std::string file = HoleyFile();
  WriteFileBytes(dir / "src/holes.bin", file);
  WriteFileBytes(dir / "src/plain.txt", "plain");
  ASSERT_EQ(RunIn(dir / "src", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  ASSERT_EQ(RunIn(dir.path(), "tar --sparse --format=posix --sparse-version=1.0 -cf s.tar -C src holes.bin plain.txt"),
            0);
  const std::string tar = ReadFileBytes(dir / "s.tar");
  // The map opens the data of the member named GNUSparseFile.<pid>/holes.bin; its block has room
  // for a few more lines.
  size_t header = tar.find("GNUSparseFile.");
  ASSERT_NE(header, std::string::npos);
  header -= header % 512;
  const size_t map = header + 512, count = tar.find('\n', map) + 1;
  ASSERT_LT(tar.find('\0', map), map + 400) << "the map fills its block";
  const struct {
    const char* name;
    size_t at;
    const char* line;
    bool read;
  } cases[] = {
      {"head", map, "#!gnu-sparse-format\n", true},
      {"after-count", count, "# a comment\n", true},
      {"empty-line", map, "\n", false},
  };
  for (const auto& c : cases) {
    std::string changed = tar;
    changed.insert(c.at, c.line);
    changed.erase(map + 512, strlen(c.line));  // padding: the block keeps its size
    WriteFileBytes(dir / "c.tar", changed);
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "c.tar").c_str(), nullptr)) << c.name;
    ASSERT_EQ(vesk->GetFileItemCount(), 2) << c.name;
    EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), L"holes.bin") << c.name;
    std::string out = dir / (std::string("out-") + c.name);
    EXPECT_EQ(vesk->ExtractAllTo(Wide(out).c_str()), c.read) << c.name;
    EXPECT_EQ(ReadFileBytes(out + "/plain.txt"), "plain") << c.name;
    if (c.read) {
      EXPECT_TRUE(sink.errors.empty()) << c.name;
      EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, static_cast<int64_t>(file.size())) << c.name;
      EXPECT_TRUE(ReadFileBytes(out + "/holes.bin") == file) << c.name;
    } else {
      EXPECT_EQ(sink.errors["holes.bin"], VESK_E_NOT_SUPPORTED) << c.name;
      EXPECT_FALSE(Exists(out + "/holes.bin")) << c.name;
    }
  }
}

// A sparse map that the data cannot fill, or a form this reader does not know, refuses its
// item: nothing is written in place of the file it describes.
TEST(TarReader, SparseMapsThatDoNotFitAreRefused) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string pax;
  };
  const Case cases[] = {
      {"overlapping", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.map", "0,10,5,10")},
      {"past-the-end", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.map", "95,10")},
      {"more-than-stored", PaxRecord("GNU.sparse.size", "1000") + PaxRecord("GNU.sparse.map", "0,500")},
      // 10 of the 20 bytes stored: the rest would be left unread.
      {"less-than-stored", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.map", "0,10")},
      {"unknown-form", PaxRecord("GNU.sparse.major", "2") + PaxRecord("GNU.sparse.minor", "0") +
                           PaxRecord("GNU.sparse.realsize", "100")},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "bad.tar", TarBuilder()
                                        .Add("PaxHeaders/x", c.pax, 'x')
                                        .Add(c.name, std::string(20, 'd'))
                                        .Add("plain.txt", "plain")
                                        .Finish());
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "bad.tar").c_str(), nullptr)) << c.name;
    std::string out = dir / (std::string("out-") + c.name);
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(out).c_str())) << c.name;
    EXPECT_EQ(sink.errors[c.name], VESK_E_NOT_SUPPORTED) << c.name;
    EXPECT_FALSE(Exists(out + "/" + c.name)) << c.name;
    EXPECT_EQ(ReadFileBytes(out + "/plain.txt"), "plain") << c.name;
  }
}

namespace {

// A tar's bytes as a reader that stopped in them leaves them: read on forward, and go back only
// over the last `keep` bytes it has read.
class ReadOnStream final : public IVeskInStream {
 public:
  ReadOnStream(std::string bytes, int64_t at, int64_t keep) : bytes_(std::move(bytes)), at_(at), furthest_(at), keep_(keep) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IVeskInStream) return E_NOINTERFACE;
    *out = static_cast<IVeskInStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  BOOL Open(const wchar_t*) override { return FALSE; }
  BOOL OpenA(const char*) override { return FALSE; }
  BOOL ReadExact(void* buffer, int64_t length) override {
    int64_t got = 0;
    return Read(buffer, length, &got) && got == length;
  }
  BOOL Read(void* buffer, int64_t length, int64_t* done) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, static_cast<int64_t>(bytes_.size()) - at_));
    memcpy(buffer, bytes_.data() + at_, static_cast<size_t>(n));
    at_ += n;
    furthest_ = std::max(furthest_, at_);
    if (done) *done = n;
    return TRUE;
  }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t target = origin == 0 ? offset : origin == 1 ? at_ + offset : -1;
    if (target < furthest_ - keep_ || target > static_cast<int64_t>(bytes_.size())) return -1;
    at_ = target;
    furthest_ = std::max(furthest_, at_);
    return at_;
  }
  int64_t Tell() override { return at_; }
  int64_t GetSize() override { return INT64_MAX / 2; }
  BOOL Close() override { return TRUE; }
  BOOL IsEof() override { return at_ >= static_cast<int64_t>(bytes_.size()); }
  const wchar_t* GetPath() override { return L"s.tar"; }
  void SetStreamFilter(IVeskStreamFilter*) override {}
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return TRUE; }
  BOOL IsWritable() override { return FALSE; }
  BOOL ReopenForWrite() override { return FALSE; }
  BOOL Write(const void*, int64_t, int64_t*) override { return FALSE; }
  int refs_ = 1;

 private:
  std::string bytes_;
  int64_t at_, furthest_, keep_;
};

// Records the members that hard links name instead of content.
class HardLinkRecordingStream : public RecordingStream {
 public:
  BOOL OpenFile(const wchar_t* path) override {
    opened_ = winplat::WideToUtf8(path ? path : L"");
    return RecordingStream::OpenFile(path);
  }
  int CreateHardLinkTo(const wchar_t* member) override {
    links[opened_] = winplat::WideToUtf8(member ? member : L"");
    return known ? VESK_OK : VESK_E_NOT_SUPPORTED;
  }
  bool known = true;
  std::map<std::string, std::string> links;

 private:
  std::string opened_;
};

}  // namespace

// The look a compressed file's open makes at the tar inside, over the decoded tar itself: one of
// GNU's own sparse members among the members that begin within the first 256 KiB is found, one
// further in or a pax sparse member is not (the one pass meets those), and the look reads no
// more than the 256.5 KiB a pipe keeps behind, so the stream still goes back to its start.
TEST(TarReader, HeadLookFindsAGnuSparseMemberOnlyAmongTheFirstMembers) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  WriteFileBytes(dir / "src/holes.bin", HoleyFile());
  ASSERT_EQ(RunIn(dir / "src", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  std::string fillers;
  for (int i = 0; i < 30; i++) {
    char name[16];
    snprintf(name, sizeof name, "f%02d", i);
    WriteFileBytes(dir / ("src/" + std::string(name)), std::string(10240, static_cast<char>('a' + i % 26)));
    fillers += std::string(" ") + name;
    // 20 fillers: the next member begins at 215 KiB; 30: at 322 KiB.
    if (i == 19) {
      ASSERT_EQ(RunIn(dir.path(), "tar --sparse --format=gnu -cf within.tar -C src" + fillers + " holes.bin"), 0);
    }
  }
  ASSERT_EQ(RunIn(dir.path(), "tar --sparse --format=gnu -cf past.tar -C src" + fillers + " holes.bin && "
                              "tar --sparse --format=gnu -cf first.tar -C src holes.bin f00 && "
                              "tar --sparse --format=posix --sparse-version=1.0 -cf pax.tar -C src holes.bin f00 && "
                              "tar --format=gnu -cf none.tar -C src" + fillers),
            0);
  const struct {
    const char* tar;
    bool found;
  } cases[] = {{"first.tar", true}, {"within.tar", true}, {"past.tar", false}, {"pax.tar", false}, {"none.tar", false}};
  for (const auto& c : cases) {
    ReadOnStream stream(ReadFileBytes(dir / c.tar), 0, (256 << 10) + 512);
    Vesk vesk;
    EXPECT_EQ(vesk->TarHeadHoldsGnuSparse(&stream) != FALSE, c.found) << c.tar;
    EXPECT_EQ(stream.Seek(0, 0), 0) << c.tar;
  }
}

// A tar read on from the place where another reader stopped, just past the headers of a GNU
// sparse member (a long name's record before them): that member and each one after it are
// listed one at a time and extracted as they come; a hard link to a member behind names it for
// the caller's stream, and is refused where that stream holds no such file. A member name that
// is not the one there, or headers the stream can no longer go back to, open nothing.
TEST(TarReader, ReadsOnFromTheSparseMemberAnotherReaderStoppedAt) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar missing";
  ScratchDir dir;
  const std::string folder = std::string(110, 'd');
  RunIn(".", "mkdir -p " + Quote(dir / ("src/" + folder)));
  const std::string file = HoleyFile();
  WriteFileBytes(dir / ("src/" + folder + "/holes.bin"), file);
  WriteFileBytes(dir / "src/first.txt", "first\n");
  WriteFileBytes(dir / "src/after.txt", "after\n");
  ASSERT_EQ(RunIn(dir / "src", "cp --sparse=always " + folder + "/holes.bin h && mv h " + folder +
                                   "/holes.bin && ln first.txt link.txt"),
            0);
  ASSERT_EQ(RunIn(dir.path(), "tar --sparse --format=gnu -cf s.tar -C src first.txt " + folder + "/holes.bin after.txt "
                              "link.txt"),
            0);
  const std::string tar = ReadFileBytes(dir / "s.tar");
  size_t sparseHeader = 0;
  while (sparseHeader + 512 <= tar.size() && tar[sparseHeader + 156] != 'S') sparseHeader += 512;
  ASSERT_LT(sparseHeader + 512, tar.size());
  ASSERT_EQ(tar[sparseHeader + 482], 0) << "the map has extension blocks";
  const int64_t stopped = static_cast<int64_t>(sparseHeader) + 512;
  const std::wstring member = Wide(folder + "/holes.bin");

  for (bool known : {true, false}) {
    ReadOnStream stream(tar, stopped, 1 << 20);
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->OpenTarStream(&stream, member.c_str())) << vesk->GetLastError();
    HardLinkRecordingStream out;
    out.known = known;
    std::vector<std::wstring> names;
    for (int index; (index = vesk->NextTarMember()) >= 0;) {
      names.push_back(vesk->GetFileItem(index)->wname);
      vesk->ExtractOneToStream(index, &out);
    }
    EXPECT_EQ(vesk->GetLastError(), VESK_OK);
    EXPECT_EQ(names, (std::vector<std::wstring>{Wide(folder + "\\holes.bin"), L"after.txt", L"link.txt"}));
    EXPECT_TRUE(out.files[folder + "/holes.bin"] == file);
    EXPECT_EQ(out.files["after.txt"], "after\n");
    EXPECT_EQ(out.files["link.txt"], "") << "a hard link got content";
    EXPECT_EQ(out.links["link.txt"], "first.txt");
    EXPECT_EQ(sink.errors.count("link.txt"), known ? 0u : 1u);
    if (!known) {
      EXPECT_EQ(sink.errors["link.txt"], VESK_E_LINK_NO_MEMBER);
    }
  }

  const struct {
    const char* what;
    std::wstring member;
    int64_t keep;
  } refused[] = {{"another member's name", L"after.txt", 1 << 20}, {"headers no longer at hand", member, 256}};
  for (const auto& c : refused) {
    ReadOnStream stream(tar, stopped, c.keep);
    Vesk vesk;
    EXPECT_FALSE(vesk->OpenTarStream(&stream, c.member.c_str())) << c.what;
    EXPECT_EQ(vesk->GetLastError(), VESK_E_HEADER) << c.what;
    EXPECT_EQ(vesk->NextTarMember(), -1) << c.what;
  }
}

// A tar read in one pass keeps only the member in hand: the one before is freed as the next is
// read, so that a tar of any length costs the same memory per member.
TEST(TarReader, OnePassKeepsOnlyTheMemberInHand) {
  ScratchDir dir;
  WriteFileBytes(dir / "three.tar", TarBuilder().Add("a.txt", "a").Add("d/b.txt", "bb").Add("c.txt", "ccc").Finish());
  Vesk vesk;
  ASSERT_TRUE(vesk->OpenTarFile(Wide(dir / "three.tar").c_str())) << vesk->GetLastError();
  std::vector<std::wstring> names;
  for (int index; (index = vesk->NextTarMember()) >= 0;) {
    ASSERT_NE(vesk->GetFileItem(index), nullptr);
    names.push_back(vesk->GetFileItem(index)->wname);
    for (int before = 0; before < index; before++) EXPECT_EQ(vesk->GetFileItem(before), nullptr) << before;
  }
  EXPECT_EQ(vesk->GetLastError(), VESK_OK);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"d\\b.txt", L"c.txt"}));
}

// Read on from a GNU sparse member, a tar whose end blocks were cut away gives every member and
// then ends as cut short, as its listing does; the whole tar ends without a word.
TEST(TarReader, ReadOnATarWithoutItsEndBlocksIsCutShort) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  WriteFileBytes(dir / "src/holes.bin", HoleyFile());
  WriteFileBytes(dir / "src/after.txt", "after\n");
  ASSERT_EQ(RunIn(dir / "src", "cp --sparse=always holes.bin h && mv h holes.bin"), 0);
  ASSERT_EQ(RunIn(dir.path(), "tar --sparse --format=gnu -cf s.tar -C src holes.bin after.txt"), 0);
  const std::string tar = ReadFileBytes(dir / "s.tar");
  ASSERT_EQ(tar[156], 'S');
  ASSERT_EQ(tar[482], 0) << "the map has extension blocks";
  // The last member's header and its one block of data; the end blocks behind them go.
  const size_t last = tar.find(std::string("after.txt\0", 10), 512);
  ASSERT_NE(last, std::string::npos);
  ASSERT_EQ(last % 512, 0u);
  const struct {
    const char* what;
    std::string bytes;
    VeskError end;
  } cases[] = {{"whole", tar, VESK_OK}, {"without its end blocks", tar.substr(0, last + 1024), VESK_E_TRUNCATED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadOnStream stream(c.bytes, 512, 1 << 20);
    Vesk vesk;
    ASSERT_TRUE(vesk->OpenTarStream(&stream, L"holes.bin")) << vesk->GetLastError();
    RecordingStream out;
    std::vector<std::wstring> names;
    for (int index; (index = vesk->NextTarMember()) >= 0;) {
      names.push_back(vesk->GetFileItem(index)->wname);
      vesk->ExtractOneToStream(index, &out);
    }
    EXPECT_EQ(vesk->GetLastError(), c.end);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"holes.bin", L"after.txt"}));
    EXPECT_EQ(out.files["after.txt"], "after\n");
  }
}

namespace {

// A header whose name holds bytes from 0x80 up, its checksum field written by the caller.
std::string HeaderWithHighBytes(const char* checksum) {
  std::string block = TarBuilder().Add("\xE9t\xE9.txt", "x").Finish().substr(0, 512);
  memset(block.data() + 148, ' ', 8);
  memcpy(block.data() + 148, checksum, strlen(checksum));
  return block;
}

}  // namespace

// The header's checksum is the sum of its bytes with the field read as blanks, unsigned, or
// signed as some old tars wrote it; anything else fails it.
TEST(TarReader, AHeaderChecksumIsTheUnsignedOrTheSignedSum) {
  std::string blank = HeaderWithHighBytes("");
  unsigned sum = 0;
  int signedSum = 0;
  for (char c : blank) {
    sum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  ASSERT_NE(static_cast<int>(sum), signedSum);
  char field[16];
  const struct {
    long value;
    const char* format;
    bool ok;
  } cases[] = {
      {static_cast<long>(sum), "%06lo", true},       {signedSum, "%06lo", true},
      {static_cast<long>(sum), "  %lo", true},       {static_cast<long>(sum) + 1, "%06lo", false},
      {signedSum - 1, "%06lo", false},               {0, "", false},
  };
  for (const auto& c : cases) {
    snprintf(field, sizeof field, c.format, c.value);
    SCOPED_TRACE(field);
    const std::string block = HeaderWithHighBytes(c.format[0] ? field : "");
    EXPECT_EQ(TarHeaderChecksumOk(reinterpret_cast<const BYTE*>(block.data()), block.size()) != FALSE, c.ok);
  }
}

// An entry with an empty name is an entry (a sound checksum says so), never the end: the members
// after it are listed. A folder has no data whatever its size field says, and an old tar's file
// entry whose name ends in '/' is a folder.
TEST(TarReader, AnEmptyNameAFolderWithASizeAndAnOldTarsFolder) {
  ScratchDir dir;
  WriteFileBytes(dir / "t.tar", TarBuilder()
                                    .Add("a.txt", "alpha")
                                    .Add("", "zz")
                                    .Add("d/", "", '5')
                                    .SetField(124, "00000001000")
                                    .Add("h", "", '1', "a.txt")
                                    .Add("v7/", "")
                                    .SetField(257, std::string(8, '\0'))
                                    .Add("v7/x.txt", "x")
                                    .Finish());
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "t.tar").c_str(), nullptr)) << vesk->GetLastError();
  std::map<std::wstring, DWORD> items;
  for (int i = 0; i < vesk->GetFileItemCount(); i++) {
    VeskItemInfo* item = vesk->GetFileItem(i);
    std::wstring name = item->wname ? item->wname : L"";
    std::replace(name.begin(), name.end(), L'\\', L'/');
    while (!name.empty() && name.back() == L'/') name.pop_back();
    items[name] = item->attributes & FILE_ATTRIBUTE_DIRECTORY;
  }
  EXPECT_EQ(items.size(), 6u);
  EXPECT_TRUE(items.count(L"h"));
  EXPECT_TRUE(items.count(L"v7/x.txt"));
  EXPECT_TRUE(items.count(L"d"));
  EXPECT_NE(items[L"v7"], 0u);
}

namespace {

// One header block with the given bytes written at their places, its checksum sound.
std::string Block(std::initializer_list<std::pair<size_t, std::string>> fields) {
  std::string block(512, '\0');
  block.replace(100, 8, "0000644");
  block.replace(124, 12, "00000000005");
  block.replace(136, 12, "14707072000");
  block[156] = '0';
  block.replace(257, 8, std::string("ustar\0" "00", 8));
  for (const auto& [at, bytes] : fields) block.replace(at, bytes.size(), bytes);
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  char number[16];
  snprintf(number, sizeof number, "%06o", sum);
  block.replace(148, 8, std::string(number) + std::string(1, '\0') + " ");
  return block;
}

}  // namespace

// A member as GNU tar makes it from its header and the records before it.
TEST(TarMember, NameTypeSizeAndLinkAsGnuTarMakesThem) {
  const std::string gnu("ustar  \0", 8);
  const std::string cut = std::string(98, 'f') + "/" + std::string(20, 'g');
  struct Case {
    const char* what;
    std::string block;
    tarmember::Records records;
    std::string name;
    char type;
    uint64_t size, dataSize;
    std::string link;
  };
  auto pax = [](std::optional<std::string> path, std::optional<uint64_t> size = std::nullopt) {
    tarmember::Records records;
    records.paxPath = std::move(path);
    records.paxSize = size;
    return records;
  };
  auto longName = [](std::string name) {
    tarmember::Records records;
    records.longName = std::move(name);
    return records;
  };
  const Case cases[] = {
      {"spaces at the end are the name's", Block({{0, "notes "}}), {}, "notes ", '0', 5, 5, ""},
      {"a name of one space", Block({{0, " "}}), {}, " ", '0', 5, 5, ""},
      {"a POSIX prefix", Block({{0, "n.txt"}, {345, "p/q"}}), {}, "p/q/n.txt", '0', 5, 5, ""},
      {"a GNU header's times are no prefix", Block({{0, "g.txt"}, {257, gnu}, {345, "15310404053"}}), {}, "g.txt", '0', 5, 5, ""},
      {"a long name cut after a slash is a file", Block({{0, cut.substr(0, 100)}, {257, gnu}}), longName(cut), cut, '0', 5, 5, ""},
      {"a pax path cut after a slash is a file", Block({{0, cut.substr(0, 100)}}), pax(cut), cut, '0', 5, 5, ""},
      {"a pax path ending in a slash is a folder", Block({{0, "d2"}}), pax("d2/"), "d2/", '5', 0, 0, ""},
      {"a prefix's folder", Block({{0, "q/"}, {345, "p"}}), {}, "p/q/", '5', 0, 0, ""},
      {"an old tar's folder of type NUL", Block({{0, "d/"}, {156, std::string(1, '\0')}, {257, std::string(8, '\0')}}), {}, "d/", '5', 0, 0, ""},
      {"a symbolic link keeps its slash", Block({{0, "x/"}, {156, "2"}, {157, "a.txt"}, {124, "00000000000"}}), {}, "x/", '2', 0, 0, "a.txt"},
      {"a dumpdir is a folder with its list after it", Block({{0, "dd"}, {156, "D"}, {257, gnu}}), {}, "dd", '5', 0, 5, ""},
      {"an empty pax path leaves the header's name", Block({{0, "e.txt"}}), pax(""), "e.txt", '0', 5, 5, ""},
      {"a pax size", Block({{0, "s"}}), pax(std::nullopt, 4), "s", '0', 4, 4, ""},
      {"a pax size on a folder is none", Block({{0, "s/"}, {156, "5"}}), pax(std::nullopt, 4), "s/", '5', 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* block = reinterpret_cast<const unsigned char*>(c.block.data());
    const tarheader::Judged judged = tarheader::Judge(block);
    ASSERT_EQ(judged.verdict, tarheader::Verdict::kHeader);
    const tarmember::Member member = tarmember::Make(block, judged, c.records);
    EXPECT_EQ(member.name, c.name);
    EXPECT_EQ(member.type, c.type);
    EXPECT_EQ(member.size, c.size);
    EXPECT_EQ(member.dataSize, c.dataSize);
    EXPECT_EQ(member.link, c.link);
  }
}

// Numbers as tar reads them: octal, blanks, base 256 with its sign; a base-256 number beyond 64
// bits, or a pax size whose digits are more than 19 without its leading zeros, is none.
TEST(TarMember, NumbersInEveryFormTarReads) {
  const struct {
    const char* what;
    std::string field;
    bool sound;
    uint64_t value;
  } cases[] = {
      {"octal", "00000000012", true, 10},
      {"blanks", std::string(11, ' '), true, 0},
      {"base 256", std::string("\x80\0\0\0\0\0\0\0\0\0\x01\x02", 12), true, 0x102},
      {"base 256 in a mode field", std::string("\x80\0\0\0\0\0\x01\xa4", 8), true, 0644},
      {"base 256 negative", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12), true, ~uint64_t{1}},
      {"base 256 with a top byte set", std::string("\x80\0\x01\0\0\0\0\0\0\0\0\x02", 12), false, 0},
      {"base 256 wider than 64 bits", std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12), false, 0},
      {"base 256 into the sign bit", std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12), false, 0},
      {"letters", "0000000001Z", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t value = 7;
    EXPECT_EQ(tarheader::StrictNumber(reinterpret_cast<const unsigned char*>(c.field.data()), static_cast<int>(c.field.size()), &value), c.sound);
    if (c.sound) EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(tarpax::SizeValue(std::string(21, '0') + "004"), std::optional<uint64_t>(4));
  EXPECT_EQ(tarpax::SizeValue("0"), std::optional<uint64_t>(0));
  EXPECT_EQ(tarpax::SizeValue(std::string(20, '9')), std::nullopt);
  EXPECT_EQ(tarpax::SizeValue("-1"), std::nullopt);
}
