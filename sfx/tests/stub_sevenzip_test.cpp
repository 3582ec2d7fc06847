// The 7z reader, folder decoding and handler on archives that 7zz makes at test time.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <random>
#include <string>
#include <vector>

#include "SevenZipTestArchive.h"
#include "core/Conversions.h"

using namespace sevenzip_test;
using testsupport::Quote;

namespace {

// A small tree: words, noise, an empty file, an empty folder and a nested one.
struct SourceTree {
  testsupport::ScratchDir dir;
  std::map<std::string, std::string> files;
  SourceTree() {
    files["words.txt"] = WordsAndNoise(300000, 3);
    files["noise.bin"] = PatternBytes(70000, 9);
    files["sub/deeper/small.txt"] = "small\n";
    files["empty.txt"] = "";
    std::filesystem::create_directories(dir / "src/sub/deeper");
    std::filesystem::create_directories(dir / "src/emptydir");
    for (auto &[name, data] : files) testsupport::WriteFileBytes(dir / ("src/" + name), data);
  }
  // 7zz with the given switches over the tree; empty when it failed.
  std::string Make(const std::string &switches, const std::string &name = "a.7z") {
    const std::string archive = dir / name;
    std::filesystem::remove(archive);
    if (testsupport::RunIn(dir / "src", "7zz a -bd -bso0 -bsp0 " + switches + " " + Quote(archive) + " . >/dev/null") != 0)
      return "";
    return testsupport::ReadFileBytes(archive);
  }
};

void ExpectTree(const SourceTree &tree, const Extracted &r) {
  ASSERT_EQ(r.OpenResult, S_OK);
  ASSERT_EQ(r.ExtractResult, S_OK);
  for (auto &[name, data] : tree.files) {
    ASSERT_TRUE(r.Data.count(name)) << name;
    EXPECT_TRUE(r.Data.at(name) == data) << name;
    EXPECT_EQ(r.Results.at(name), NExtract::NOperationResult::kOK) << name;
  }
  bool sawEmptyDir = false;
  for (const Item &item : r.Items)
    if (item.Path == "emptydir") sawEmptyDir = item.IsDir;
  EXPECT_TRUE(sawEmptyDir);
}

struct MethodCase {
  const char *Name;
  const char *Switches;
};

class SevenZipMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(SevenZipMethods, PeerArchiveExtractsByteIdentical) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  SourceTree tree;
  const std::string archive = tree.Make(GetParam().Switches);
  ASSERT_FALSE(archive.empty());
  ExpectTree(tree, OpenAndExtract(archive));
}

INSTANTIATE_TEST_SUITE_P(
    Peer, SevenZipMethods,
    ::testing::Values(MethodCase{"Copy", "-m0=Copy"}, MethodCase{"Lzma", "-m0=LZMA -ms=on"},
                      MethodCase{"Lzma2", "-m0=LZMA2 -ms=on"}, MethodCase{"Lzma2NotSolid", "-m0=LZMA2 -ms=off"},
                      MethodCase{"Ppmd", "-m0=PPMd"}, MethodCase{"BZip2", "-m0=BZip2 -mmt=2"},
                      MethodCase{"Deflate", "-m0=Deflate"}, MethodCase{"Deflate64", "-m0=Deflate64"},
                      MethodCase{"Bcj2", "-mf=BCJ2 -m0=LZMA"}, MethodCase{"BcjLzma2", "-mf=BCJ -m0=LZMA2"},
                      MethodCase{"PlainHeader", "-mhc=off"}, MethodCase{"SmallSolidBlocks", "-ms=1f"}),
    [](const ::testing::TestParamInfo<MethodCase> &info) { return std::string(info.param.Name); });

TEST(SevenZipEncrypted, PasswordOpensHeaderAndData) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  ASSERT_TRUE(HaveSevenZipAes()) << "the 7zAES decryptor is not registered";
  SourceTree tree;
  const std::string archive = tree.Make("-psecret -mhe=on");
  ASSERT_FALSE(archive.empty());
  ExpectTree(tree, OpenAndExtract(archive, "secret"));
  // The wrong password leaves the encoded header unreadable.
  EXPECT_EQ(OpenAndExtract(archive, "wrong").OpenResult, S_FALSE);
  // Data encrypted, names in the clear: a wrong password gives data or CRC errors, never OK.
  const std::string dataOnly = tree.Make("-psecret -mhe=off", "b.7z");
  const Extracted r = OpenAndExtract(dataOnly, "wrong");
  ASSERT_EQ(r.OpenResult, S_OK);
  EXPECT_NE(r.Results.at("words.txt"), NExtract::NOperationResult::kOK);
}

TEST(SevenZipReader, EmptyArchiveAndEmptyItemsOnly) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  testsupport::ScratchDir dir;
  std::filesystem::create_directories(dir / "src/d1/d2");
  testsupport::WriteFileBytes(dir / "src/zero", "");
  ASSERT_EQ(testsupport::RunIn(dir / "src", "7zz a -bd -bso0 ../e.7z . >/dev/null"), 0);
  const Extracted r = OpenAndExtract(testsupport::ReadFileBytes(dir / "e.7z"));
  ASSERT_EQ(r.OpenResult, S_OK);
  EXPECT_EQ(r.ExtractResult, S_OK);
  EXPECT_EQ(r.Items.size(), 3u);
  EXPECT_EQ(r.Results.size(), 3u);
  EXPECT_EQ(r.Data.at("zero"), "");

  // A signature header whose next header is empty: an archive without items.
  std::string empty(32, '\0');
  memcpy(&empty[0], NArchive::N7z::kSignature, 6);
  empty[7] = 4;
  const UInt32 crc = CrcCalc(empty.data() + 12, 20);
  memcpy(&empty[8], &crc, 4);
  const Extracted e = OpenAndExtract(empty);
  EXPECT_EQ(e.OpenResult, S_OK);
  EXPECT_TRUE(e.Items.empty());
}

TEST(SevenZipReader, FoundBehindAStubAndThroughTheTailSearch) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  SourceTree tree;
  const std::string archive = tree.Make("-m0=LZMA2 -mhc=off");
  ASSERT_FALSE(archive.empty());
  // Behind 5000 bytes that contain the signature's first byte many times.
  const std::string prefixed = std::string(5000, '7') + archive;
  RegisterAll();
  ComPtr<IArchiveReader> handler = NArchive::N7z::k7zFormat.CreateReader();
  ComPtr<CMemInStream> in = new CMemInStream(prefixed);
  const UInt64 maxStart = 1 << 16;
  ASSERT_EQ(handler->Open(in, &maxStart, nullptr), S_OK);
  PROPVARIANT v;
  ASSERT_EQ(handler->GetArchiveProperty(kpidOffset, &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI8);
  EXPECT_EQ(v.uhVal, 5000u);
  ExpectTree(tree, OpenAndExtract(prefixed));
  // Not within the search limit.
  const UInt64 tooNear = 1000;
  ComPtr<CMemInStream> in2 = new CMemInStream(prefixed);
  EXPECT_EQ(handler->Open(in2, &tooNear, nullptr), S_FALSE);

  // An unfinished start header: the header is found near the end of the file.
  // Without times, so that no pair of header bytes past its start looks like a header start.
  std::string unfinished = tree.Make("-m0=LZMA2 -mhc=off -mtm=off", "u.7z");
  memset(&unfinished[8], 0, 24);
  ExpectTree(tree, OpenAndExtract(unfinished));
}

TEST(SevenZipHandler, PropertiesOfASolidArchive) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  SourceTree tree;
  const std::string archive = tree.Make("-m0=LZMA -ms=on");
  // The method as the peer lists it.
  const std::string listing = testsupport::RunOutput(tree.dir.path(), "7zz l -slt a.7z");
  const size_t at = listing.find("Method = LZMA");
  ASSERT_NE(at, std::string::npos);
  const std::string peerMethod = listing.substr(at + 9, listing.find('\n', at) - at - 9);
  RegisterAll();
  ComPtr<IArchiveReader> handler = NArchive::N7z::k7zFormat.CreateReader();
  ComPtr<CMemInStream> in = new CMemInStream(archive);
  ASSERT_EQ(handler->Open(in, nullptr, nullptr), S_OK);

  // The item list begins with path, size, packed size and modification time.
  const PROPID leading[] = {kpidPath, kpidSize, kpidPackSize, kpidMTime};
  UInt32 numProps = 0;
  handler->GetNumberOfProperties(&numProps);
  ASSERT_GE(numProps, 4u);
  for (UInt32 i = 0; i < 4; i++) {
    PROPID id = 0;
    VARTYPE type = 0;
    ASSERT_EQ(handler->GetPropertyInfo(i, nullptr, &id, &type), S_OK);
    EXPECT_EQ(id, leading[i]);
  }
  EXPECT_EQ(handler->GetPropertyInfo(numProps, nullptr, nullptr, nullptr), E_INVALIDARG);

  UInt32 n = 0;
  handler->GetNumberOfItems(&n);
  int withPack = 0, withoutPack = 0;
  for (UInt32 i = 0; i < n; i++) {
    PROPVARIANT v;
    handler->GetProperty(i, kpidIsDir, &v);
    if (v.boolVal) continue;
    handler->GetProperty(i, kpidSize, &v);
    if (v.uhVal == 0) continue;
    handler->GetProperty(i, kpidPackSize, &v);
    (v.vt == VT_UI8 ? withPack : withoutPack)++;
    handler->GetProperty(i, kpidMethod, &v);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Utf8(v.bstrVal), peerMethod);
    VariantClear(&v);
  }
  // One folder: its first file carries the whole packed size, the others none.
  EXPECT_EQ(withPack, 1);
  EXPECT_GE(withoutPack, 2);
  PROPVARIANT v;
  handler->GetArchiveProperty(kpidSolid, &v);
  EXPECT_TRUE(v.boolVal);
  handler->GetArchiveProperty(kpidNumBlocks, &v);
  EXPECT_EQ(v.ulVal, 1u);
  handler->GetArchiveProperty(kpidPhySize, &v);
  EXPECT_EQ(v.uhVal, archive.size());
  handler->GetArchiveProperty(kpidOffset, &v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(SevenZipHandler, MethodTextsAndThreadSetting) {
  NArchive::N7z::CFolderInfo folder;
  auto &coder = folder.Coders.AddNew();
  coder.MethodId = 0x030101;
  RegisterAll();
  const Byte threeMiB[5] = {0x5D, 0, 0, 0x30, 0};
  for (Byte b : threeMiB) coder.Props.Add(b);
  EXPECT_EQ(Utf8(NArchive::N7z::GetFolderMethodText(folder).Ptr()), "LZMA:3m");
  coder.Props[3] = 0;
  coder.Props[4] = 1;  // 16 MiB
  EXPECT_EQ(Utf8(NArchive::N7z::GetFolderMethodText(folder).Ptr()), "LZMA:24");
  coder.MethodId = 0x1234;
  coder.Props.Clear();
  for (int i = 0; i < 9; i++) coder.Props.Add((Byte)(0xA0 + i));
  EXPECT_EQ(Utf8(NArchive::N7z::GetFolderMethodText(folder).Ptr()), "1234:[A0A1A2A3A4A5..]");

  ComPtr<NArchive::N7z::CArchiveHandler> handler = new NArchive::N7z::CArchiveHandler;
  PROPVARIANT empty{};
  const WChar *mt4[] = {u"mt4"};
  EXPECT_EQ(handler->SetProperties(mt4, &empty, 1), S_OK);
  EXPECT_EQ(handler->GetNumThreads(), 4u);
  const WChar *bad[] = {u"X"};
  EXPECT_EQ(handler->SetProperties(bad, &empty, 1), E_INVALIDARG);
}

TEST(SevenZipHandler, OnlyTheThirdFileOfASolidFolder) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  SourceTree tree;
  const std::string archive = tree.Make("-m0=LZMA2 -ms=on");
  RegisterAll();
  ComPtr<IArchiveReader> handler = NArchive::N7z::k7zFormat.CreateReader();
  ComPtr<CMemInStream> in = new CMemInStream(archive);
  ASSERT_EQ(handler->Open(in, nullptr, nullptr), S_OK);
  // Files with data, in index order, and the third of them.
  std::vector<UInt32> withData;
  UInt32 n = 0;
  handler->GetNumberOfItems(&n);
  for (UInt32 i = 0; i < n; i++) {
    PROPVARIANT v;
    handler->GetProperty(i, kpidSize, &v);
    if (v.uhVal > 0) withData.push_back(i);
  }
  ASSERT_GE(withData.size(), 3u);
  const UInt32 third = withData[2];
  ComPtr<CCollectCallback> callback = new CCollectCallback;
  ASSERT_EQ(handler->Extract(&third, 1, 0, callback), S_OK);
  EXPECT_EQ(callback->AskModes.at(withData[0]), NExtract::NAskMode::kSkip);
  EXPECT_EQ(callback->AskModes.at(withData[1]), NExtract::NAskMode::kSkip);
  EXPECT_EQ(callback->AskModes.at(third), NExtract::NAskMode::kExtract);
  EXPECT_EQ(callback->Results.at(third), NExtract::NOperationResult::kOK);
  EXPECT_EQ(callback->Order.back(), third);  // nothing is asked after it
  EXPECT_EQ(callback->Data.size(), 1u);

  // A callback that gives no stream: the file becomes a skip and still has its result.
  ComPtr<CCollectCallback> none = new CCollectCallback;
  none->NoStreams = true;
  ASSERT_EQ(handler->Extract(&third, 1, 0, none), S_OK);
  EXPECT_EQ(none->Results.at(third), NExtract::NOperationResult::kOK);
}

// Damage: every result is an error code or a per-item error, never a crash or a hang.
TEST(SevenZipDamage, TruncatedAndFlippedArchives) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  SourceTree tree;
  const std::string archive = tree.Make("-m0=LZMA2 -ms=on");
  ASSERT_GT(archive.size(), 1000u);
  for (size_t cut : {size_t(10), size_t(32), size_t(200), archive.size() / 2, archive.size() - 1}) {
    const Extracted r = OpenAndExtract(archive.substr(0, cut));
    EXPECT_NE(r.OpenResult, S_OK) << cut;
  }
  // A flipped byte inside the packed data: the folder's files fail, none passes as OK.
  std::string flipped = archive;
  flipped[32 + 1000] ^= 0x55;
  const Extracted r = OpenAndExtract(flipped);
  ASSERT_EQ(r.OpenResult, S_OK);
  int bad = 0;
  for (auto &[name, result] : r.Results)
    if (result == NExtract::NOperationResult::kDataError || result == NExtract::NOperationResult::kCRCError) bad++;
  EXPECT_GT(bad, 0);
}

// A start header that points at the given next header, which follows the packed bytes.
std::string WithNextHeader(const std::string &packed, const std::string &header) {
  std::string archive(32, '\0');
  memcpy(&archive[0], NArchive::N7z::kSignature, 6);
  archive[7] = 4;
  const UInt64 offset = packed.size(), size = header.size();
  const UInt32 headerCrc = CrcCalc(header.data(), header.size());
  memcpy(&archive[12], &offset, 8);
  memcpy(&archive[20], &size, 8);
  memcpy(&archive[28], &headerCrc, 4);
  const UInt32 crc = CrcCalc(archive.data() + 12, 20);
  memcpy(&archive[8], &crc, 4);
  return archive + packed + header;
}

// Next headers written by hand: the open result, never a read outside what was read in.
TEST(SevenZipDamage, HandMadeHeaders) {
  struct Case {
    const char *what;
    std::string packed;
    std::string header;
    HRESULT open;
  } cases[] = {
      // Encoded header; pack info: one stream of 1 byte; unpack info: one folder with the copy
      // coder, which unpacks to nothing (its buffer is never allocated).
      {"encoded header that unpacks to nothing", "x",
       std::string("\x17\x06\x00\x01\x09\x01\x00\x07\x0B\x01\x00\x01\x01\x00\x0C\x00\x00\x00", 18),
       S_FALSE},
      {"encoded header whose packed bytes lie past the end", "x",
       std::string("\x17\x06\x00\x01\x09\x7F\x00\x07\x0B\x01\x00\x01\x01\x00\x0C\x7F\x00\x00", 18),
       S_FALSE},
      // Header; the same folder, then substreams info with its per-folder counts given twice:
      // the second replaces the first rather than counting a folder that is not there.
      {"stream counts given twice", "x",
       std::string("\x01\x04\x06\x00\x01\x09\x01\x00\x07\x0B\x01\x00\x01\x01\x00\x0C\x01\x00"
                   "\x08\x0D\x01\x0D\x01\x00\x00\x00", 26),
       S_OK},
  };
  for (const Case &c : cases) {
    const Extracted r = OpenAndExtract(WithNextHeader(c.packed, c.header));
    EXPECT_EQ(r.OpenResult, c.open) << c.what;
  }
}

// A crash check: whatever Open and the extraction answer, only a crash or a sanitizer report
// fails it.
TEST(SevenZipDamage, SeededMutationsNeverCrash) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  testsupport::ScratchDir dir;
  testsupport::WriteFileBytes(dir / "a.txt", WordsAndNoise(20000, 5));
  testsupport::WriteFileBytes(dir / "b.bin", PatternBytes(3000, 2));
  std::vector<std::string> seeds;
  for (const char *switches : {"-m0=LZMA2 -ms=on", "-m0=PPMd -mhc=off", "-m0=BZip2", "-m0=Deflate -ms=off",
                               "-mf=BCJ2 -m0=LZMA"}) {
    std::filesystem::remove(dir / "s.7z");
    ASSERT_EQ(testsupport::RunIn(dir.path(), std::string("7zz a -bd -bso0 ") + switches + " s.7z a.txt b.bin >/dev/null"), 0);
    seeds.push_back(testsupport::ReadFileBytes(dir / "s.7z"));
  }
  std::mt19937 random(20261213);
  for (int round = 0; round < 300; round++) {
    std::string bytes = seeds[round % seeds.size()];
    const int kind = (int)(random() % 3);
    const int flips = 1 + (int)(random() % 4);
    for (int i = 0; i < flips; i++) {
      const size_t pos = random() % bytes.size();
      if (kind == 0) bytes[pos] ^= (char)(1 + random() % 255);
      else if (kind == 1) bytes[pos] = (char)random();
      else bytes.resize(pos > 32 ? pos : 32);
    }
    // Header damage comes back from Open or as item results; both are fine.
    (void)OpenAndExtract(bytes);
  }
}

}  // namespace
