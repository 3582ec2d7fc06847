// ISO 9660 images through the library object: images made by genisoimage (and xorriso when
// installed) with and without Joliet and Rock Ridge, Joliet names, and damaged directory trees.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include "VeskMan.h"
#include "VeskUnISO.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

// Names every form of the image keeps as they are: upper case, 8.3, no version suffix shown.
void MakePlainTree(const std::string& root) {
  std::filesystem::create_directories(root + "/DIR1/SUB");
  std::filesystem::create_directories(root + "/DIR2");
  WriteFileBytes(root + "/README.TXT", "read me\n");
  WriteFileBytes(root + "/EMPTY.TXT", "");
  WriteFileBytes(root + "/DIR1/SUB/DATA.BIN", Mixed(300000, 1));
  WriteFileBytes(root + "/DIR2/NOTES.TXT", Mixed(5000, 2));
}

void ExpectTree(const std::string& image, const std::string& want, const std::string& out) {
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(image).c_str(), nullptr)) << image << " " << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_ISO);
  EXPECT_FALSE(vesk->IsBrokenArchive()) << image;
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(out).c_str())) << image << " " << vesk->GetLastError();
  EXPECT_EQ(RunIn(".", "diff -r " + Quote(want) + " " + Quote(out)), 0) << image;
}

// Offset of the first volume descriptor of the type.
size_t Descriptor(const std::string& image, int type) {
  for (size_t at = 0x8000; at + 2048 <= image.size(); at += 2048) {
    if (static_cast<unsigned char>(image[at]) == type) return at;
    if (static_cast<unsigned char>(image[at]) == 255) break;
  }
  return std::string::npos;
}

}  // namespace

class IsoMakers : public ::testing::TestWithParam<const char*> {};

TEST_P(IsoMakers, ExtractsByteIdentical) {
  std::string maker = GetParam();
  std::string tool = maker.substr(0, maker.find(' '));
  if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
  ScratchDir dir;
  MakePlainTree(dir / "src");
  ASSERT_EQ(RunIn(dir.path(), maker + " -quiet -o image.iso src 2>/dev/null"), 0) << maker;
  ExpectTree(dir / "image.iso", dir / "src", dir / "out");
}

INSTANTIATE_TEST_SUITE_P(Peers, IsoMakers,
                         ::testing::Values("genisoimage", "genisoimage -J", "genisoimage -R", "genisoimage -J -R",
                                           "xorriso -as mkisofs", "xorriso -as mkisofs -J -R"));

// With a Joliet descriptor the names are the Joliet ones; with that descriptor's volume flag
// set it is no Joliet descriptor, and the primary names show.
TEST(IsoReader, JolietNames) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src/Mixed Case Folder");
  WriteFileBytes(dir / "src/Mixed Case Folder/long name with spaces.txt", Mixed(3000, 3));
  WriteFileBytes(dir / "src/\xC3\xBCnic\xC3\xB6" "de \xE6\x97\xA5\xE6\x9C\xAC.txt", "unicode\n");
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -J -input-charset utf-8 -o j.iso src 2>/dev/null"), 0);
  ExpectTree(dir / "j.iso", dir / "src", dir / "out");

  std::string image = ReadFileBytes(dir / "j.iso");
  size_t joliet = Descriptor(image, 2);
  ASSERT_NE(joliet, std::string::npos);
  image[joliet + 7] |= 1;
  WriteFileBytes(dir / "p.iso", image);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "p.iso").c_str(), nullptr));
  for (int i = 0; i < vesk->GetFileItemCount(); i++) {
    std::wstring name = vesk->GetFileItem(i)->wname;
    EXPECT_EQ(name.find(L' '), std::wstring::npos) << winplat::WideToUtf8(name);
    EXPECT_EQ(name.find(L"Mixed"), std::wstring::npos) << winplat::WideToUtf8(name);
  }
}

// A directory record that leads back to the root: the walk stops there instead of recursing
// without end; what was listed stays, and the image counts as broken.
TEST(IsoReader, DirectoryLoopsEnd) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src/A/B/LOOPDIR");
  WriteFileBytes(dir / "src/A/B/LOOPDIR/X.TXT", "x\n");
  WriteFileBytes(dir / "src/TOP.TXT", "top\n");
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -o l.iso src 2>/dev/null"), 0);
  std::string image = ReadFileBytes(dir / "l.iso");
  size_t primary = Descriptor(image, 1);
  ASSERT_NE(primary, std::string::npos);
  std::string rootExtent = image.substr(primary + 156 + 2, 8);  // both-endian extent
  // The directory record of LOOPDIR: its identifier length byte, then the name.
  bool patched = false;
  for (size_t at = image.find("LOOPDIR"); at != std::string::npos; at = image.find("LOOPDIR", at + 1)) {
    size_t record = at - 33;
    if (image[at - 1] != 7 || !(image[record + 25] & 2)) continue;  // the path table's entry
    image.replace(record + 2, 8, rootExtent);
    patched = true;
  }
  ASSERT_TRUE(patched);
  WriteFileBytes(dir / "l.iso", image);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "l.iso").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_TRUE(vesk->IsBrokenArchive());
  EXPECT_LE(vesk->GetFileItemCount(), 8);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/TOP.TXT"), "top\n");
}

// "." and ".." are known by their identifiers: an empty file whose extent is 0 (as some makers
// write them) is listed and extracted like any other.
TEST(IsoReader, EmptyFileAtExtentZero) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  MakePlainTree(dir / "src");
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -o e.iso src 2>/dev/null"), 0);
  std::string image = ReadFileBytes(dir / "e.iso");
  size_t at = image.find("EMPTY.TXT;1");
  for (; at != std::string::npos; at = image.find("EMPTY.TXT;1", at + 1)) {
    if (image[at - 1] == 11) break;  // the directory record, not the path table
  }
  ASSERT_NE(at, std::string::npos);
  image.replace(at - 33 + 2, 8, std::string(8, '\0'));
  WriteFileBytes(dir / "e.iso", image);
  ExpectTree(dir / "e.iso", dir / "src", dir / "out");
}

// Damage anywhere gives an error or a listing, never a crash, a hang or a write outside.
TEST(IsoReader, DamagedImagesFailCleanly) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  MakePlainTree(dir / "src");
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -J -R -o d.iso src 2>/dev/null"), 0);
  std::string image = ReadFileBytes(dir / "d.iso");
  // The descriptors and the directory sectors behind them.
  size_t from = 0x8000, span = 0x10000;
  unsigned x = 99;
  for (int round = 0; round < 60; round++) {
    std::string bytes = image;
    for (int k = 0; k < 1 + round % 4; k++) {
      x = x * 1103515245u + 12345u;
      size_t at = from + (x >> 8) % span;
      x = x * 1103515245u + 12345u;
      bytes[at] = static_cast<char>(x >> 24);
    }
    WriteFileBytes(dir / "m.iso", bytes);
    Vesk vesk;
    if (vesk->Open(Wide(dir / "m.iso").c_str(), nullptr)) vesk->ExtractAllTo(Wide(dir / "out").c_str());
  }
  RunIn(".", "rm -rf " + Quote(dir / "out") + " " + Quote(dir / "m.iso"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

// A file stored in several extents (a record for each, all but the last flagged) is one item
// whose parts are joined; records whose chain breaks off leave the image broken. The image is
// made by genisoimage with one extent and its record split here into three, as a file past 4 GiB
// is stored (no peer splits a small file).
TEST(IsoReader, FileInSeveralExtentsIsJoined) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  const std::string data = Mixed(262280, 3);
  WriteFileBytes(dir / "src/BIG.BIN", data);
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -iso-level 3 -R -J -o m.iso src 2>/dev/null"), 0);
  const std::string image = ReadFileBytes(dir / "m.iso");
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; b--) v = v << 8 | static_cast<unsigned char>(image[at + b]);
    return v;
  };
  // The primary root directory and the file's record in it.
  const size_t root = static_cast<size_t>(le32(Descriptor(image, 1) + 156 + 2)) * 2048;
  const size_t record = image.find("BIG.BIN;1", root) - 33;
  ASSERT_LT(record, root + 2048);
  const unsigned length = static_cast<unsigned char>(image[record]);
  const uint32_t extent = le32(record + 2);
  // Two parts of 63 sectors and the rest.
  const uint32_t part = 63 * 2048;
  const struct {
    uint32_t at, size;
  } parts[] = {{extent, part}, {extent + 63, part}, {extent + 126, static_cast<uint32_t>(data.size()) - 2 * part}};
  auto split = [&](bool lastGoesOn) {
    std::string records;
    for (size_t i = 0; i < 3; i++) {
      std::string r = image.substr(record, length);
      auto both = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; b++) {
          r[at + b] = static_cast<char>(v >> (8 * b));
          r[at + 7 - b] = static_cast<char>(v >> (8 * b));
        }
      };
      both(2, parts[i].at);
      both(10, parts[i].size);
      r[25] = static_cast<char>(i < 2 || lastGoesOn ? 0x80 : 0);
      records += r;
    }
    std::string bytes = image;
    const std::string after = image.substr(record + length, root + 2048 - record - length);
    std::string directory = records + after;
    directory.resize(root + 2048 - record, '\0');
    bytes.replace(record, directory.size(), directory);
    return bytes;
  };
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "last record goes on" : "whole chain");
    WriteFileBytes(dir / "split.iso", split(damaged));
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "split.iso").c_str(), nullptr)) << vesk->GetLastError();
    EXPECT_EQ(vesk->IsBrokenArchive() != 0, damaged);
    ASSERT_EQ(vesk->GetFileItemCount(), 1);
    EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, static_cast<int64_t>(data.size()));
    const std::string out = dir / (damaged ? "out-damaged" : "out");
    EXPECT_TRUE(vesk->ExtractAllTo(Wide(out).c_str())) << vesk->GetLastError();
    EXPECT_EQ(ReadFileBytes(out + "/BIG.BIN"), data);
  }
}

// A folder whose stored name is ".." makes the names below it climb out: such an item is listed
// without a name and fails with its own error, as in the other readers; the files beside it
// still come out and nothing lands outside the target.
TEST(IsoReader, ClimbingNameIsListedAndRefused) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  WriteFileBytes(dir / "src/EVILDIR/IN.TXT", "evil\n");
  WriteFileBytes(dir / "src/OK.TXT", "ok\n");
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -o c.iso src 2>/dev/null"), 0);
  std::string image = ReadFileBytes(dir / "c.iso");
  bool patched = false;
  for (size_t at = image.find("EVILDIR"); at != std::string::npos; at = image.find("EVILDIR", at + 1)) {
    if (image[at - 1] != 7 || !(image[at - 33 + 25] & 2)) continue;  // the path table's entry
    image.replace(at, 7, std::string("..") + std::string(5, '\0'));
    patched = true;
  }
  ASSERT_TRUE(patched);
  WriteFileBytes(dir / "c.iso", image);
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "c.iso").c_str(), nullptr)) << vesk->GetLastError();
  int unnamed = 0;
  for (int i = 0; i < vesk->GetFileItemCount(); i++) unnamed += vesk->GetFileItem(i)->wname == nullptr;
  EXPECT_EQ(unnamed, 1);
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out/in").c_str()));
  EXPECT_EQ(sink.errors[""], VESK_E_NAME_REFUSED);
  EXPECT_EQ(ReadFileBytes(dir / "out/in/OK.TXT"), "ok\n");
  EXPECT_FALSE(Exists(dir / "out/IN.TXT"));
}

// Rock Ridge beside Joliet: the Rock Ridge tree is read, so a symbolic link is a link with its
// target (genisoimage's Joliet tree holds it as an empty file, xorriso's not at all) and a name
// longer than Joliet's 64 characters stays whole.
TEST(IsoReader, RockRidgeLinksBesideJoliet) {
  const std::string longName = std::string(80, 'n') + ".txt";
  for (const char* maker : {"genisoimage -quiet -R -J", "xorriso -as mkisofs -quiet -R -J"}) {
    std::string tool(maker, strchr(maker, ' '));
    if (!HaveTool(tool)) {
      printf("[ SKIPPED  ] %s missing\n", tool.c_str());
      continue;
    }
    ScratchDir dir;
    std::filesystem::create_directories(dir / "src/sub");
    WriteFileBytes(dir / "src/a.txt", "hello\n");
    WriteFileBytes(dir / ("src/" + longName), "long\n");
    std::filesystem::create_symlink("a.txt", dir / "src/link");
    std::filesystem::create_symlink("../a.txt", dir / "src/sub/up");
    ASSERT_EQ(RunIn(dir.path(), std::string(maker) + " -o rj.iso src 2>/dev/null"), 0) << maker;
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "rj.iso").c_str(), nullptr)) << maker;
    std::map<std::string, std::string> links;
    std::map<std::string, int64_t> files;
    for (int i = 0; i < vesk->GetFileItemCount(); i++) {
      VeskItemInfo* item = vesk->GetFileItem(i);
      std::string name = winplat::WideToUtf8(item->wname);
      if (item->attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        auto* link = dynamic_cast<CVeskUnISO::CIsoLink*>(item->extra);
        links[name] = link ? link->target : "(none)";
      } else if (!(item->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        files[name] = item->unpackedSize;
      }
    }
    EXPECT_EQ(links, (std::map<std::string, std::string>{{"link", "a.txt"}, {"sub\\up", "../a.txt"}})) << maker;
    EXPECT_EQ(files, (std::map<std::string, int64_t>{{"a.txt", 6}, {longName, 5}})) << maker;
    // A link is never written as a file: the library alone refuses it, the files beside it come
    // out; an output that makes links gets its target.
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << maker;
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "hello\n") << maker;
    EXPECT_FALSE(Exists(dir / "out/link")) << maker;
    LinkRecordingStream linking;
    EXPECT_TRUE(vesk->ExtractAllToStream(&linking)) << maker << " " << vesk->GetLastError();
    EXPECT_EQ(linking.links, (std::map<std::string, std::string>{{"link", "a.txt"}, {"sub/up", "../a.txt"}})) << maker;
    EXPECT_EQ(linking.files["link"], "") << maker;
  }
}

// Rock Ridge keeps each entry's own permissions and time (PX, TF): a link's time is its own,
// not the one the recorder gave its directory record.
TEST(IsoReader, RockRidgePermissionsAndOwnTimes) {
  if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src");
  WriteFileBytes(dir / "src/run.sh", "#!/bin/sh\n");
  std::filesystem::create_symlink("run.sh", dir / "src/link");
  ASSERT_EQ(RunIn(dir / "src", "chmod 750 run.sh && touch -d '2002-03-04 05:06:07 UTC' run.sh && "
                               "touch -h -d '2001-02-03 04:05:06 UTC' link && genisoimage -quiet -R -J -o ../r.iso ."),
            0);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "r.iso").c_str(), nullptr));
  std::map<std::string, std::pair<uint32_t, int64_t>> seen;
  for (int i = 0; i < vesk->GetFileItemCount(); i++) {
    VeskItemInfo* item = vesk->GetFileItem(i);
    seen[winplat::WideToUtf8(item->wname)] = {item->attributes, item->timeValue};
  }
  ASSERT_TRUE(seen.count("run.sh") && seen.count("link"));
  EXPECT_EQ(seen["run.sh"].first >> 16, 0750u);
  EXPECT_TRUE(seen["run.sh"].first & 0x8000);
  EXPECT_EQ(seen["run.sh"].second, 1015218367);  // 2002-03-04 05:06:07 UTC
  EXPECT_EQ(seen["link"].second, 981173106);     // 2001-02-03 04:05:06 UTC
}
