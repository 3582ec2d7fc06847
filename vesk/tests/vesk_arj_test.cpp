// ARJ archives through the library object: every method and volume sets made by arj, garbled
// (encrypted) items, the real samples, and damaged archives.
#include <gtest/gtest.h>

#include <zlib.h>
#include <filesystem>
#include <string>
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

void MakeTree(const std::string& root) {
  std::filesystem::create_directories(root + "/sub/deeper");
  WriteFileBytes(root + "/a.txt", "hello, arj\n");
  // Pieces that come back within the window, so that every method packs it, then noise, so
  // that it spans volumes of 20 KB packed.
  std::string big;
  for (int i = 0; i < 100; i++) big += Mixed(3000, 1 + i % 3);
  big += Mixed(100000, 9);
  WriteFileBytes(root + "/sub/big.bin", big);
  WriteFileBytes(root + "/sub/deeper/c.txt", Mixed(40000, 2));
  WriteFileBytes(root + "/empty", "");
}

// Opens the archive, extracts it all and compares the tree with want (diff -r).
void ExpectTree(const std::string& archive, const std::string& want, const std::string& out) {
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(archive).c_str(), nullptr)) << archive << " " << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_ARJ);
  EXPECT_FALSE(vesk->IsBrokenArchive()) << archive;
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(out).c_str())) << archive << " " << vesk->GetLastError();
  EXPECT_EQ(RunIn(".", "diff -r " + Quote(want) + " " + Quote(out)), 0) << archive;
}

}  // namespace

TEST(ArjReader, EveryMethodExtractsByteIdentical) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  for (int method = 0; method <= 4; method++) {
    std::string name = "m" + std::to_string(method) + ".arj";
    ASSERT_EQ(RunIn(dir / "src", "arj a -m" + std::to_string(method) + " -r -y ../" + name + " >/dev/null"), 0);
    ExpectTree(dir / name, dir / "src", dir / ("out" + std::to_string(method)));
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / name).c_str(), nullptr));
    // arj stores what does not shrink (the small files); the big one is packed by the method.
    for (int i = 0; i < vesk->GetFileItemCount(); i++) {
      const VeskItemInfo* item = vesk->GetFileItem(i);
      if (std::wstring(item->wname) == L"sub\\big.bin") {
        EXPECT_EQ(item->method, method == 0 ? VESK_METHOD_STORE : VESK_METHOD_ARJ_FIRST + method - 1) << name;
      }
    }
  }
}

TEST(ArjReader, VolumeSets) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  for (const char* method : {"-m0", "-m1", "-m4"}) {
    std::string name = std::string("v") + method + ".arj";
    ASSERT_EQ(RunIn(dir / "src", std::string("arj a ") + method + " -v20K -r -y ../" + name + " >/dev/null"), 0);
    ASSERT_TRUE(Exists(dir / (std::string("v") + method + ".a01"))) << method;
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / name).c_str(), nullptr)) << vesk->GetLastError();
    EXPECT_EQ(vesk->GetMultiVolumeType(), VESK_MV_ARJ);
    // The big file spans volumes: one item whose sizes are the sums of its parts.
    int big = 0;
    for (int i = 0; i < vesk->GetFileItemCount(); i++)
      if (std::wstring(vesk->GetFileItem(i)->wname) == L"sub\\big.bin") {
        big++;
        EXPECT_EQ(vesk->GetFileItem(i)->unpackedSize, 400000);
        EXPECT_GT(vesk->GetFileItem(i)->packedSize, 40000u);
      }
    EXPECT_EQ(big, 1) << method;
    ExpectTree(dir / name, dir / "src", dir / (std::string("out") + method));
  }
}

// A set whose later volumes are gone: every part read checks out alone, so the file that goes
// on in a missing volume would come out short with no error. It is refused instead.
TEST(ArjReader, FileGoingOnInAMissingVolumeIsRefused) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "arj a -m0 -v20K -y ../v.arj a.txt sub/big.bin >/dev/null"), 0);
  ASSERT_TRUE(Exists(dir / "v.a02"));
  ASSERT_EQ(RunIn(dir.path(), "rm v.a02"), 0);
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "v.arj").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(sink.errors["sub\\big.bin"], VESK_E_TRUNCATED);
  EXPECT_FALSE(Exists(dir / "out/sub/big.bin"));
  // What lies whole in the volumes read still comes out.
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), ReadFileBytes(dir / "src/a.txt"));
}

TEST(ArjReader, GarbledItemsAreRefused) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "arj a -gsecret -y ../g.arj a.txt >/dev/null"), 0);
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "g.arj").c_str(), nullptr));
  EXPECT_TRUE(vesk->IsEncryptedArchive());
  ASSERT_EQ(vesk->GetFileItemCount(), 1);
  EXPECT_EQ(vesk->GetFileItem(0)->encryption, VESK_ENC_GARBLE);
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(sink.errors["a.txt"], VESK_E_ENCRYPTION);
  EXPECT_FALSE(Exists(dir / "out/a.txt"));
}

// Real archives, read in place; each is checked against what arj itself extracts.
TEST(ArjReader, FoundSamples) {
  SKIP_WITHOUT_SAMPLES("arj");
  std::string found = testsupport::FoundSamples() + "arj";
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  for (const char* file : {"Arj.store.split.arj", "Arj.method4.arj", "bla.arj", "bla.unix.arj"}) {
    ScratchDir dir;
    ASSERT_EQ(RunIn(dir.path(), "mkdir want && cd want && arj x -y -v " + Quote(found + "/" + file) + " >/dev/null"), 0)
        << file;
    ExpectTree(found + "/" + file, dir / "want", dir / "out");
  }
}

// Damage anywhere gives an error or a listing, never a crash, a hang or a write outside.
TEST(ArjReader, DamagedArchivesFailCleanly) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src");
  WriteFileBytes(dir / "src/a.txt", Mixed(20000, 3));
  WriteFileBytes(dir / "src/b.txt", Mixed(30000, 4));
  ASSERT_EQ(RunIn(dir / "src", "arj a -m1 -y ../1.arj a.txt >/dev/null && arj a -m4 -y ../4.arj b.txt >/dev/null"), 0);
  unsigned x = 777;
  for (const char* name : {"1.arj", "4.arj"}) {
    std::string archive = ReadFileBytes(dir / name);
    for (int round = 0; round < 40; round++) {
      std::string bytes = archive;
      for (int k = 0; k < 1 + round % 3; k++) {
        x = x * 1103515245u + 12345u;
        // Mostly the packed data (header damage is caught by the header CRC).
        size_t at = round % 4 == 0 ? (x >> 8) % bytes.size() : 100 + (x >> 8) % (bytes.size() - 120);
        x = x * 1103515245u + 12345u;
        bytes[at] = static_cast<char>(x >> 24);
      }
      WriteFileBytes(dir / "m.arj", bytes);
      Vesk vesk;
      if (vesk->Open(Wide(dir / "m.arj").c_str(), nullptr)) {
        BOOL ok = vesk->ExtractAllTo(Wide(dir / "out").c_str());
        if (!ok) {
          EXPECT_NE(vesk->GetLastError(), VESK_OK);
        }
      }
    }
  }
  RunIn(".", "rm -rf " + Quote(dir / "out") + " " + Quote(dir / "m.arj"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 3);
}

// A header whose name the library refuses (it would climb out of the folder) is not listed,
// and the items after it still are; the archive counts as broken.
TEST(ArjReader, RefusedNamesAreLeftOut) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src");
  WriteFileBytes(dir / "src/a.txt", Mixed(2000, 5));
  WriteFileBytes(dir / "src/b.txt", Mixed(3000, 6));
  ASSERT_EQ(RunIn(dir / "src", "arj a -m1 -y ../n.arj a.txt b.txt >/dev/null"), 0);
  std::string bytes = ReadFileBytes(dir / "n.arj");
  auto le16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
  // The main header, then the first file header: id, size, basic header, CRC-32, 0.
  size_t first = 4 + le16(2) + 4 + 2;
  size_t size = le16(first + 2);
  size_t name = bytes.find("a.txt", first);
  ASSERT_LT(name, first + 4 + size);
  bytes.replace(name, 5, "../ax");
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + first + 4), static_cast<uInt>(size));
  for (int i = 0; i < 4; i++) bytes[first + 4 + size + i] = static_cast<char>(crc >> (8 * i));
  WriteFileBytes(dir / "n.arj", bytes);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "n.arj").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_TRUE(vesk->IsBrokenArchive());
  ASSERT_EQ(vesk->GetFileItemCount(), 1);
  EXPECT_STREQ(vesk->GetFileItem(0)->wname, L"b.txt");
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), Mixed(3000, 6));
  EXPECT_FALSE(Exists(dir / "ax"));
}

// A backslash is part of a name written on Unix and separates folders in one written on DOS or
// Windows (the header's host system).
TEST(ArjReader, ABackslashSeparatesOnlyInNamesFromADosOrWindowsHost) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj missing";
  const struct {
    uint8_t host;
    const char* expected;
  } cases[] = {{2, "a\\txt"}, {0, "a/txt"}, {11, "a/txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ScratchDir dir;
    WriteFileBytes(dir / "src/a.txt", "alpha");
    ASSERT_EQ(RunIn(dir / "src", "arj a -y ../n.arj a.txt >/dev/null"), 0);
    std::string bytes = ReadFileBytes(dir / "n.arj");
    auto le16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
    // The main header, then the file header: id, size, basic header (host system at 3), CRC-32.
    size_t first = 4 + le16(2) + 4 + 2;
    size_t size = le16(first + 2);
    size_t name = bytes.find("a.txt", first);
    ASSERT_LT(name, first + 4 + size);
    bytes.replace(name, 5, "a\\txt");
    bytes[first + 4 + 3] = static_cast<char>(c.host);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + first + 4), static_cast<uInt>(size));
    for (int i = 0; i < 4; i++) bytes[first + 4 + size + i] = static_cast<char>(crc >> (8 * i));
    WriteFileBytes(dir / "n.arj", bytes);
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "n.arj").c_str(), nullptr)) << vesk->GetLastError();
    ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
    const std::map<std::string, std::string> expected = {{c.expected, "alpha"}};
    EXPECT_EQ(ReadTree(dir / "out"), expected);
  }
}
