// ALZ archives through the library object: archives of every method made by the test writer,
// encrypted ones, volume sets, self-extractors, damaged headers, and the real samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "AlzTestWriter.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

// Text that compresses, with enough variety to need several Huffman tables.
std::string Sample(size_t size, unsigned seed) {
  // Each step picks one of seven words from the LCG's bits 16 and up, and about one step in five
  // also appends the high byte as a raw byte; resize trims the last word.
  std::string s;
  const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta\t", "eta "};
  unsigned x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 7];
    if ((x >> 8) % 5 == 0) s += static_cast<char>(x >> 24);
  }
  s.resize(size);
  return s;
}

// Tests index this order: 0 is the folder "dir" (attribute 0x10, no data), 1 is a.txt, 2 is
// dir\big.bin of 70000 bytes, and 3 is an empty file.
std::vector<AlzEntry> TreeEntries(int method, bool encrypt) {
  std::vector<AlzEntry> entries;
  AlzEntry folder;
  folder.name = "dir";
  folder.attributes = 0x10;
  entries.push_back(folder);
  AlzEntry small{"a.txt", "hello, alz\n", method, encrypt};
  AlzEntry big{"dir\\big.bin", Sample(70000, 7), method, encrypt};
  AlzEntry empty{"dir\\empty.txt", "", method, encrypt};
  entries.push_back(small);
  entries.push_back(big);
  entries.push_back(empty);
  return entries;
}

// Returns the path so the call can nest inside Open.
std::string Write(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir / name;
  WriteFileBytes(path, bytes);
  return path;
}

}  // namespace

// storedMethod is the writer's method number and methodCode is what the library reports for it;
// the suite pairs 0 with 0, 2 with 8 and 1 with 12.
struct MethodCase {
  int storedMethod;
  int methodCode;
  bool encrypt;
};

class AlzMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(AlzMethods, ListsAndExtractsByteIdentical) {
  MethodCase c = GetParam();
  ScratchDir dir;
  AlzOptions options;
  options.password = "s3cret";
  std::vector<AlzEntry> entries = TreeEntries(c.storedMethod, c.encrypt);
  std::string path = Write(dir, "m.alz", AlzTestWriter::Build(entries, options));
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(path).c_str(), c.encrypt ? "s3cret" : nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_ALZ);
  EXPECT_EQ(vesk->IsEncryptedArchive(), c.encrypt ? TRUE : FALSE);
  ASSERT_EQ(vesk->GetFileItemCount(), 4);
  EXPECT_EQ(vesk->GetFileItem(0)->attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(vesk->GetFileItem(0)->method, VESK_METHOD_STORE);  // a folder has no sizes block
  VeskItemInfo* big = vesk->GetFileItem(2);
  EXPECT_STREQ(big->name, "dir\\big.bin");
  EXPECT_EQ(big->method, c.methodCode);
  EXPECT_EQ(big->unpackedSize, 70000);
  EXPECT_EQ(big->crc, AlzTestWriter::Crc(entries[2].data));
  EXPECT_EQ(big->encryption, c.encrypt ? 1 : 0);
  if (c.encrypt) {
    // An encrypted item's check byte is the top byte of its CRC.
    EXPECT_EQ(big->checkByte, big->crc >> 24);
  }

  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "hello, alz\n");
  EXPECT_EQ(ReadFileBytes(dir / "out/dir/big.bin"), entries[2].data);
  // An empty item must still be created on disk.
  EXPECT_TRUE(Exists(dir / "out/dir/empty.txt"));
  EXPECT_EQ(ReadFileBytes(dir / "out/dir/empty.txt"), "");
}

// Each of the three method pairs runs plain and encrypted, six runs in all.
INSTANTIATE_TEST_SUITE_P(Alz, AlzMethods,
                         ::testing::Values(MethodCase{0, 0, false}, MethodCase{2, 8, false},
                                           MethodCase{1, 12, false}, MethodCase{0, 0, true},
                                           MethodCase{2, 8, true}, MethodCase{1, 12, true}));

TEST(AlzReader, EncryptedItemsNeedTheRightPassword) {
  ScratchDir dir;
  AlzOptions options;
  options.password = "right";
  // Each stored method is tried with no password and with a wrong one; both must fail with their
  // own error and leave no file behind.
  for (int method : {0, 1, 2}) {
    std::string path = Write(dir, "e.alz", AlzTestWriter::Build({{"x.txt", Sample(20000, 3), method, true}}, options));
    struct {
      const char* password;
      VeskError error;
    } cases[] = {{nullptr, VESK_E_NO_PASSWORD}, {"wrong", VESK_E_WRONG_PASSWORD}};
    for (auto& k : cases) {
      Vesk vesk;
      ASSERT_TRUE(vesk->Open(Wide(path).c_str(), k.password));
      // The packed size counts the 12-byte encryption header.
      if (method == 0) {
        // Only stored method 0 has a packed size known in advance, 20000 plain bytes.
        EXPECT_EQ(vesk->GetFileItem(0)->packedSize, 20000u + 12);
      }
      EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
      EXPECT_EQ(vesk->GetLastError(), k.error) << "method " << method;
      EXPECT_FALSE(Exists(dir / "out/x.txt"));
    }
  }
}

TEST(AlzReader, VolumeSetReadsAsOneArchive) {
  ScratchDir dir;
  // The 90000-byte entry must cross several 25000-byte volumes; the assertion below checks that
  // the split made at least five pieces.
  std::vector<AlzEntry> entries = {{"first.txt", Sample(5000, 1), 0}, {"sub\\spans.bin", Sample(90000, 2), 0},
                                   {"packed.txt", Sample(40000, 4), 2}, {"last.txt", "tail\n", 1}};
  std::vector<std::string> volumes = AlzTestWriter::Split(AlzTestWriter::Build(entries), 25000);
  ASSERT_GE(volumes.size(), 5u);
  // The library is opened on the first piece, set.alz, and must find the rest from it.
  for (size_t i = 0; i < volumes.size(); i++) Write(dir, AlzTestWriter::VolumeName("set", i), volumes[i]);

  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "set.alz").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetMultiVolumeType(), VESK_MV_ALZ);
  ASSERT_EQ(vesk->GetFileItemCount(), 4);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/first.txt"), entries[0].data);
  EXPECT_EQ(ReadFileBytes(dir / "out/sub/spans.bin"), entries[1].data);
  EXPECT_EQ(ReadFileBytes(dir / "out/packed.txt"), entries[2].data);
  EXPECT_EQ(ReadFileBytes(dir / "out/last.txt"), "tail\n");

  // A later volume is not an archive of its own.
  Vesk second;
  // Opening the piece set.a00 on its own must report that it is a later volume.
  EXPECT_FALSE(second->Open(Wide(dir / "set.a00").c_str(), nullptr));
  EXPECT_EQ(second->GetLastError(), VESK_E_NEXT_VOLUME);
}

TEST(AlzReader, SelfExtractorFindsTheArchiveNearTheStart) {
  ScratchDir dir;
  std::vector<AlzEntry> entries = {{"one.txt", "one\n", 2}, {"two.txt", Sample(3000, 9), 1}};
  std::string archive = AlzTestWriter::Build(entries);
  // The archive sits 20000 bytes into a file that starts with "MZ".
  std::string near = "MZ" + std::string(20000 - 2, '\0') + archive;
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(Write(dir, "near.exe", near)).c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  // Positions count from the start of the .exe, so the 20000-byte prefix is included.
  EXPECT_EQ(vesk->GetFileItem(0)->dataPos, 20000u + 8 + 4 + 15 + 2 + 7);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/two.txt"), entries[1].data);

  // Past the part of the program that is searched: the walk starts on the program itself.
  std::string far = "MZ" + std::string(300000 - 2, '\0') + archive;
  Vesk farVesk;
  EXPECT_FALSE(farVesk->Open(Wide(Write(dir, "far.exe", far)).c_str(), nullptr));
  EXPECT_EQ(farVesk->GetLastError(), VESK_E_ALZ_BROKEN_SEQUENCE);
}

TEST(AlzReader, DamagedAndHostileHeaders) {
  ScratchDir dir;
  // Builds a single-entry archive with default options.
  auto one = [](AlzEntry e) { return AlzTestWriter::Build({e}); };
  AlzOptions laterVolume;
  laterVolume.volumeNumber = 1;
  std::string truncated = one({"t.txt", Sample(5000, 5), 0});
  // Cutting 2000 of the 5000 stored bytes leaves the data short: the item stays listed, Open
  // returns TRUE and the archive is flagged broken.
  truncated.resize(truncated.size() - 2000);
  std::string zeroSignature = one({"z.txt", "z", 0});
  // Zeroes the four bytes at offset 8, the same bytes the unknown-record case overwrites.
  memset(zeroSignature.data() + 8, 0, 4);
  struct {
    const char* what;
    std::string bytes;
    VeskError error;
    bool listsSome = false;  // the items before the damage stay listed, the archive is broken
  } cases[] = {
      {"later volume", AlzTestWriter::Build({{"v.txt", "v", 0}}, laterVolume), VESK_E_NEXT_VOLUME},
      {"name of 260 bytes", one({std::string(260, 'n'), "x", 0}), VESK_E_NAME_REFUSED},
      {"empty name", one({"", "x", 0}), VESK_E_NAME_REFUSED},
      {"parent step", one({"..\\evil.txt", "x", 0}), VESK_E_NAME_REFUSED},
      {"width 9", [&] { AlzEntry e{"w.txt", "x", 0}; e.width = 9; return one(e); }(), VESK_E_HEADER},
      {"width 15", [&] { AlzEntry e{"w.txt", "x", 0}; e.width = 15; return one(e); }(), VESK_E_HEADER},
      // With the encryption header's 12 bytes added the size would wrap round to 4.
      {"packed size near 2^64", [&] {
         AlzEntry e{"p.txt", "x", 0, true};
         e.width = 8;
         e.storedPacked = 0xFFFFFFFFFFFFFFF8ull;
         return one(e);
       }(), VESK_E_HEADER},
      {"data past the end", truncated, VESK_E_TRUNCATED, true},
      {"zero signature", zeroSignature, VESK_E_ALZ_BROKEN_SEQUENCE},
      {"unknown record", one({"u.txt", "u", 0}).replace(8, 4, "XLZ\x01"), VESK_E_ALZ_BROKEN_SEQUENCE},
  };
  for (auto& c : cases) {
    Vesk vesk;
    // Open must return listsSome, which is FALSE for every case but the truncated one; the error
    // code and broken flag are then checked as well.
    EXPECT_EQ(vesk->Open(Wide(Write(dir, "bad.alz", c.bytes)).c_str(), nullptr), c.listsSome) << c.what;
    EXPECT_EQ(vesk->GetLastError(), c.error) << c.what;
    EXPECT_EQ(vesk->IsBrokenArchive(), c.listsSome) << c.what;
  }
}

TEST(AlzReader, EdgeItems) {
  ScratchDir dir;
  // Width 0 is listed as stored with size and CRC 0, whatever data the entry holds.
  AlzEntry noSizes{"nosizes.txt", "ignored", 0};
  noSizes.width = 0;
  // Writer method 3 must be reported as unknown.
  AlzEntry odd{"odd.bin", "data", 3};
  AlzEntry badCrc{"crc.txt", Sample(3000, 8), 2};
  badCrc.breakCrc = true;
  // 259 bytes in all; each part stays within what one name on disk may hold.
  std::string longPath = std::string(200, 'l') + "\\" + std::string(58, 'm');
  AlzEntry longName{longPath, "long", 0};
  AlzEntry wide{"wide.txt", Sample(1000, 4), 2};
  wide.width = 8;
  std::string path = Write(dir, "edge.alz", AlzTestWriter::Build({noSizes, odd, badCrc, longName, wide}));
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(path).c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_EQ(vesk->GetFileItemCount(), 5);
  VeskItemInfo* first = vesk->GetFileItem(0);
  EXPECT_EQ(first->method, VESK_METHOD_STORE);
  EXPECT_EQ(first->unpackedSize, 0);
  EXPECT_EQ(first->crc, 0u);
  EXPECT_EQ(vesk->GetFileItem(1)->method, VESK_METHOD_UNKNOWN);
  EXPECT_EQ(vesk->GetFileItem(4)->unpackedSize, 1000);

  struct {
    int index;
    BOOL ok;
    VeskError error;
  } extract[] = {{1, FALSE, VESK_E_METHOD}, {2, FALSE, VESK_E_CRC}, {3, TRUE, VESK_OK}, {4, TRUE, VESK_OK}};
  for (auto& c : extract) {
    EXPECT_EQ(vesk->ExtractOneTo(c.index, Wide(dir / "out").c_str()), c.ok) << c.index;
    EXPECT_EQ(vesk->GetLastError(), c.error) << c.index;
  }
  EXPECT_FALSE(Exists(dir / "out/odd.bin"));
  // What a damaged item decoded stays for salvage.
  EXPECT_FALSE(ReadFileBytes(dir / "out/crc.txt").empty());
  // The backslash becomes a folder separator, so each part is a separate name on disk.
  EXPECT_EQ(ReadFileBytes(dir / ("out/" + std::string(200, 'l') + "/" + std::string(58, 'm'))), "long");
}

TEST(AlzReader, Bzip2OutputStopsAtTheStoredSize) {
  ScratchDir dir;
  // A stream that expands well past the size its header claims.
  AlzEntry bomb{"bomb.txt", std::string(200000, 'A'), 1};
  // The header claims 1000 unpacked bytes for 200000; writer method 1 is bzip2 here, so the
  // overrun is reported as a bzip2 data error and no file is kept.
  bomb.storedSize = 1000;
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(Write(dir, "b.alz", AlzTestWriter::Build({bomb}))).c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(vesk->GetLastError(), VESK_E_BZIP2_DATA);
  EXPECT_FALSE(Exists(dir / "out/bomb.txt"));
}

TEST(AlzReader, CommentsOfArchiveAndItems) {
  ScratchDir dir;
  AlzOptions options;
  // Comments are written only with withComments; b has none, so its comment pointer must be null.
  options.withComments = true;
  options.archiveComment = "archive note";
  AlzEntry a{"a.txt", "a", 0};
  a.comment = "about a";
  AlzEntry b{"b.txt", "b", 0};
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(Write(dir, "c.alz", AlzTestWriter::Build({a, b}, options))).c_str(), nullptr));
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  ASSERT_NE(vesk->GetArchiveComment(), nullptr);
  EXPECT_STREQ(vesk->GetArchiveComment(), L"archive note");
  ASSERT_NE(vesk->GetFileItem(0)->comment, nullptr);
  EXPECT_STREQ(vesk->GetFileItem(0)->comment, L"about a");
  EXPECT_EQ(vesk->GetFileItem(1)->comment, nullptr);
}

// Names and comments are in the Korean code page whoever made the archive: the same in every
// locale unless the user's setting names another page; a name that is valid UTF-8 stays so, and
// a page the caller names is used for both.
TEST(AlzReader, NamesAreCp949InEveryLocale) {
  ScratchDir dir;
  AlzOptions options;
  options.withComments = true;
  options.archiveComment = "\xC7\xD1\xB1\xDB";                        // 한글 in CP949
  AlzEntry hangul{"\xC7\xD1\xB1\xDB.txt", "k", 0};
  hangul.comment = "\xB8\xDE\xB8\xF0";                                // 메모
  AlzEntry utf8{"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80.txt", "u", 0};  // 한글 😀 in UTF-8
  const std::string archive = Write(dir, "k.alz", AlzTestWriter::Build({hangul, utf8}, options));
  const struct {
    const char* lang;
    const char* variable;  // TAZLO_CODEPAGE
    int callerPage;
    std::wstring name, comment, archiveComment;
  } cases[] = {
      {"en_US.UTF-8", nullptr, CP_ACP, L"\xD55C\xAE00.txt", L"\xBA54\xBAA8", L"\xD55C\xAE00"},
      {"C.UTF-8", nullptr, CP_ACP, L"\xD55C\xAE00.txt", L"\xBA54\xBAA8", L"\xD55C\xAE00"},
      {"ja_JP.UTF-8", nullptr, CP_ACP, L"\xD55C\xAE00.txt", L"\xBA54\xBAA8", L"\xD55C\xAE00"},
      {"ko_KR.UTF-8", nullptr, CP_OEMCP, L"\xD55C\xAE00.txt", L"\xBA54\xBAA8", L"\xD55C\xAE00"},
      {"en_US.UTF-8", "1252", CP_ACP, L"\xC7\xD1\xB1\xDB.txt", L"\xB8\xDE\xB8\xF0", L"\xC7\xD1\xB1\xDB"},
      {"ko_KR.UTF-8", nullptr, 1252, L"\xC7\xD1\xB1\xDB.txt", L"\xB8\xDE\xB8\xF0", L"\xC7\xD1\xB1\xDB"},
  };
  // The locale variables and TAZLO_CODEPAGE are saved and unset so that each case alone sets them;
  // they are restored after the loop.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "TAZLO_CODEPAGE"}) {
    const char* value = getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  // Where page 1252 is named by the variable or by the caller, each CP949 byte comes out as the
  // code point of the same value, for example 0xC7 as U+00C7.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + (c.variable ? c.variable : "-") + " " + std::to_string(c.callerPage));
    // With LC_ALL and LC_CTYPE unset, LANG alone decides the locale.
    setenv("LANG", c.lang, 1);
    c.variable ? setenv("TAZLO_CODEPAGE", c.variable, 1) : unsetenv("TAZLO_CODEPAGE");
    Vesk vesk;
    vesk->SetCodePage(c.callerPage);
    ASSERT_TRUE(vesk->Open(Wide(archive).c_str(), nullptr)) << vesk->GetLastError();
    ASSERT_EQ(vesk->GetFileItemCount(), 2);
    EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), c.name);
    // The UTF-8 name must decode the same in every case, even when a code page is named.
    EXPECT_EQ(std::wstring(vesk->GetFileItem(1)->wname), L"\xD55C\xAE00 \x1F600.txt");
    ASSERT_NE(vesk->GetFileItem(0)->comment, nullptr);
    EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->comment), c.comment);
    EXPECT_EQ(std::wstring(vesk->GetArchiveComment()), c.archiveComment);
  }
  for (const auto& [name, value] : saved) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
}

// Real archives written by ALZip, read in place.
TEST(AlzReader, FoundSamples) {
  SKIP_WITHOUT_SAMPLES("alz");
  std::string found = testsupport::FoundSamples() + "alz";
  struct {
    const char* file;
    const char* password;
    std::vector<std::pair<std::string, uint32_t>> files;
  } cases[] = {
      {"store.alz", nullptr, {{"binary.bin", 0xb70b4c26}, {"large.txt", 0xfe5598ec}, {"한글파일.txt", 0xf223d6ec}}},
      {"normal.alz", nullptr, {{"hello.txt", 0x1b239eb9}, {"subdir/inner.txt", 0xda872f18}}},
      {"low.alz", nullptr, {{"large.txt", 0xfe5598ec}, {"repeated.txt", 0x33ab076a}}},
      {"zip20.alz", "test1234", {{"large.txt", 0xfe5598ec}, {"뷁테스트.txt", 0x64205eb3}}},
      {"split.alz", nullptr, {{"large.txt", 0xdee4d582}, {"empty.txt", 0}}},
      {"t.alz", nullptr, {{"t/t.txt", 0x3224b088}}},
  };
  for (auto& c : cases) {
    ScratchDir dir;
    Vesk vesk;
    // Code page 949 is set explicitly for the Korean names.
    vesk->SetCodePage(949);
    ASSERT_TRUE(vesk->Open(Wide(found + "/" + c.file).c_str(), c.password)) << c.file << " " << vesk->GetLastError();
    EXPECT_FALSE(vesk->IsBrokenArchive()) << c.file;
    // Only split.alz is a volume set.
    if (strcmp(c.file, "split.alz") == 0) {
      EXPECT_EQ(vesk->GetMultiVolumeType(), VESK_MV_ALZ);
    }
    ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << c.file << " " << vesk->GetLastError();
    for (auto& [name, crc] : c.files) {
      ASSERT_TRUE(Exists(dir / ("out/" + name))) << c.file << " " << name;
      // Each file is compared by CRC-32; an empty file has CRC 0.
      EXPECT_EQ(AlzTestWriter::Crc(ReadFileBytes(dir / ("out/" + name))), crc) << c.file << " " << name;
    }
  }
}

// Damage anywhere gives an error or a listing, never a crash, a hang or a write outside.
TEST(AlzReader, MutatedArchivesFailCleanly) {
  ScratchDir dir;
  AlzOptions options;
  options.password = "pw";
  options.withComments = true;
  options.archiveComment = "c";
  std::string archive = AlzTestWriter::Build({{"s.txt", Sample(3000, 1), 0}, {"d\\z.txt", Sample(4000, 2), 2},
                                              {"b.txt", Sample(5000, 3), 1}, {"e.txt", Sample(2000, 4), 1, true}},
                                             options);
  // The fixed seed makes all fifty rounds reproducible.
  unsigned x = 12345;
  for (int round = 0; round < 50; round++) {
    std::string bytes = archive;
    // Round r changes 1 + r mod 4 bytes, so the count cycles through 1, 2, 3 and 4.
    for (int k = 0; k < 1 + round % 4; k++) {
      x = x * 1103515245u + 12345u;
      size_t at = (x >> 8) % bytes.size();
      x = x * 1103515245u + 12345u;
      // A byte may be set to its old value, so a round can leave the archive unchanged.
      bytes[at] = static_cast<char>(x >> 24);
    }
    std::string path = Write(dir, "m.alz", bytes);
    Vesk vesk;
    // Results are ignored: only a crash, a hang or a stray write fails the test.
    if (vesk->Open(Wide(path).c_str(), "pw")) vesk->ExtractAllTo(Wide(dir / "out").c_str());
  }
  // Only out and m.alz are removed, so anything written elsewhere in dir stays and makes the count
  // below fail.
  RunIn(".", "rm -rf " + Quote(dir / "out") + " " + Quote(dir / "m.alz"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 0);
}
