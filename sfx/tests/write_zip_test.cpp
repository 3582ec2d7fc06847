// The zip write path: archives it writes pass 7zz t and unzip -t and read back through the
// stub's handler; settings, names, encryption, threads, Zip64 and copying of unchanged items.
#include <gtest/gtest.h>

#include <vector>

#include "ZipTestArchive.h"
#include "core/write/ZipWriter.h"

namespace {

using namespace zip_test_archive;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// One new item to write. The name uses '\\' or '/' as a separator, and a folder entry (isDir)
// keeps its data empty.
struct SourceItem {
  std::u16string name;
  std::string data;
  bool isDir = false;
};

// Serves items from memory; streams are handed out from the compressing threads too.
class CTestUpdateCallback : public IArchiveUpdateCallback, public ICryptoGetUpdatePassword, public CUnknownImp {
 public:
  // New items only. Update index i at or past NumOld maps to Items[i - NumOld], so with NumOld =
  // 2, index 2 is Items[0].
  std::vector<SourceItem> Items;
  // Items of the open archive kept unchanged, before the new ones.
  UInt32 NumOld = 0;
  // Reported as the defined flag of CryptoGetUpdatePassword; Password is handed out even when the
  // flag is 0.
  bool HasPassword = false;
  std::u16string Password;
  // When set, kpidSize is reported as a UInt32 instead of a UInt64.
  bool WrongSizeType = false;

  // IUnknown and IArchiveUpdateCallback both resolve to the update-callback base, and the password
  // interface gets its own cast so the writer can query it. Each success adds a reference for the
  // caller.
  SFX_QI_BEGIN
  if (iid == IID_IUnknown || iid == IID_IArchiveUpdateCallback) {
    *out = (IArchiveUpdateCallback *)this;
    AddRef();
    return S_OK;
  }
  if (iid == IID_ICryptoGetUpdatePassword) {
    *out = (ICryptoGetUpdatePassword *)this;
    AddRef();
    return S_OK;
  }
  SFX_QI_END
  virtual ~CTestUpdateCallback() = default;
  HRESULT SetTotal(UInt64) override { return S_OK; }
  HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
  // An index below NumOld is an item of the open archive, kept with neither new data nor new
  // properties at its own index. Any later index is new and takes 0xFFFFFFFF as its archive index.
  HRESULT GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps, UInt32 *indexInArchive) override {
    const bool old = index < NumOld;
    *newData = old ? 0 : 1;
    *newProps = old ? 0 : 1;
    *indexInArchive = old ? index : 0xFFFFFFFF;
    return S_OK;
  }
  // The index is shifted by NumOld into Items, so only new items' indices can be served. Property
  // IDs not listed leave the CPropValue in its default state.
  HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override {
    const SourceItem &item = Items[index - NumOld];
    CPropValue prop;
    switch (propID) {
      case kpidPath: prop = (const WChar *)item.name.c_str(); break;
      case kpidIsDir: prop = item.isDir; break;
      case kpidSize:
        if (WrongSizeType) prop = (UInt32)item.data.size();
        else prop = (UInt64)item.data.size();
        break;
      // 0x10 and 0x20 are the Windows directory and archive attribute bits.
      case kpidAttrib: prop = (UInt32)(item.isDir ? 0x10 : 0x20); break;
      // Every item gets the same fixed modification time.
      case kpidMTime: prop = FILETIME{0xD53E8000, 0x01D9A000}; break;
      default: break;
    }
    return prop.Detach(value);
  }
  // Each call builds a fresh stream over the item's bytes and passes one reference to the caller.
  HRESULT GetStream(UInt32 index, ISequentialInStream **stream) override {
    *stream = new CMemInStream(Items[index - NumOld].data);
    (*stream)->AddRef();
    return S_OK;
  }
  HRESULT SetOperationResult(Int32) override { return S_OK; }
  // The password string is allocated on every call, and the defined flag tells whether it counts.
  HRESULT CryptoGetUpdatePassword(Int32 *defined, BSTR *password) override {
    *defined = HasPassword ? 1 : 0;
    *password = SysAllocString(Password.c_str());
    return S_OK;
  }
};

// unzip takes a UTF-8 name written by a FAT host for a mismatch of local and central names,
// so the cases that it checks keep to ASCII names.
std::vector<SourceItem> SampleItems(bool utf8Name = true) {
  // A folder entry, a nested text file named with a backslash, incompressible noise and an empty
  // file, plus a non-ASCII name when utf8Name is set.
  std::vector<SourceItem> items = {{u"docs", "", true},
                                   {u"docs\\words.txt", WordsAndNoise(40000, 2)},
                                   {u"noise.bin", PatternBytes(70000, 8)},
                                   {u"empty", ""}};
  if (utf8Name) items.push_back({u"caf\u00e9 \u4e2d.txt", "named in UTF-8\n"});
  return items;
}

// Counts writes through the base's Writes. The write whose count equals FailAt processes nothing
// and returns a fixed error, which the cache test expects back unchanged.
class CFailingOutStream : public CMemOutStream {
 public:
  int FailAt = -1;
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (Writes == FailAt) {
      // The failed attempt still counts as a write before returning.
      Writes++;
      if (processed) *processed = 0;
      return (HRESULT)0x80070070;
    }
    return CMemOutStream::Write(data, size, processed);
  }
};

// One write configuration, whose props go to SetProperties in the order listed.
struct WriteCase {
  const char *name;
  std::vector<std::pair<const char16_t *, CPropValue>> props;
  const char16_t *password;
  bool unzipReads;  // unzip knows the method and the cipher
};

// Sets the properties, then attaches the open archive if one is given, then runs UpdateItems over
// numOld + items.size() indices. Any failing step returns its HRESULT through RINOK before the
// file is written, so a refused case leaves no archive on disk.
HRESULT WriteZip(const std::string &path, const WriteCase &c, const std::vector<SourceItem> &items,
                 NArchive::NZip::CArchiveHandler *openArchive = nullptr, UInt32 numOld = 0) {
  ComPtr<NArchive::NZip::CZipWriter> writer = new NArchive::NZip::CZipWriter;
  std::vector<const WChar *> names;
  // The names point into the case's string literals, so they stay valid for the SetProperties
  // call.
  std::vector<PROPVARIANT> values;
  for (const auto &p : c.props) {
    names.push_back(p.first);
    values.push_back(p.second);
  }
  RINOK(writer->SetProperties(names.data(), values.data(), (UInt32)names.size()));
  if (openArchive != nullptr) writer->SetOpenArchive(openArchive);
  CTestUpdateCallback *obj = new CTestUpdateCallback;
  // The ComPtr owns the callback; the raw pointer is kept only to fill in the fields before
  // UpdateItems.
  ComPtr<IArchiveUpdateCallback> callback = obj;
  obj->Items = items;
  obj->NumOld = numOld;
  if (c.password != nullptr) {
    obj->HasPassword = true;
    obj->Password = c.password;
  }
  CMemOutStream *outObj = new CMemOutStream;
  ComPtr<ISequentialOutStream> out = outObj;
  RINOK(writer->UpdateItems(out, numOld + (UInt32)items.size(), callback));
  WriteFileBytes(path, outObj->Data);
  return S_OK;
}

// Wraps a UTF-16 literal as a string property.
CPropValue Text(const char16_t *s) { return CPropValue((const WChar *)s); }
CPropValue Num(UInt32 v) { return CPropValue(v); }

class ZipWriterPeers : public ::testing::TestWithParam<WriteCase> {};

// Writes the sample items with each configuration, then checks them with whichever of 7zz and
// unzip are installed, and finally reads them back through the archive handler.
TEST_P(ZipWriterPeers, PeersAcceptAndStubReadsBack) {
  const WriteCase &c = GetParam();
  testsupport::ScratchDir dir;
  // Cases unzip checks get ASCII names only, because of the local/central name mismatch noted
  // above SampleItems.
  const auto items = SampleItems(!c.unzipReads);
  ASSERT_EQ(WriteZip(dir / "w.zip", c, items), S_OK);
  if (testsupport::HaveTool("7zz")) {
    // Every encrypted case uses "secret", so one flag fits them all.
    const std::string pw = c.password ? " -psecret" : "";
    EXPECT_EQ(testsupport::RunIn(dir.path(), "7zz t w.zip" + pw + " >/dev/null"), 0) << c.name;
  }
  if (c.unzipReads && testsupport::HaveTool("unzip")) {
    const std::string pw = c.password ? " -P secret" : "";
    EXPECT_EQ(testsupport::RunIn(dir.path(), "unzip -tq" + pw + " w.zip >/dev/null"), 0) << c.name;
  }
  ExtractOutcome r = OpenAndExtractFile(dir / "w.zip", c.password);
  ASSERT_EQ(r.open, S_OK);
  for (const SourceItem &item : items) {
    // The handler's results are keyed by '/'-separated UTF-8 paths, so "docs\\words.txt" is looked
    // up as "docs/words.txt".
    std::string path = ToUtf8(UString((const WChar *)item.name.c_str()));
    for (char &ch : path)
      if (ch == '\\') ch = '/';
    // Every item, folders included, must show up with result 0; only files have their bytes
    // compared.
    ASSERT_TRUE(r.results.count(path)) << c.name << " " << path;
    EXPECT_EQ(r.results[path], 0) << c.name << " " << path;
    if (!item.isDir) {
      EXPECT_TRUE(r.files[path] == item.data) << c.name << " " << path;
    }
  }
}

// Methods are chosen by name in any letter case, or by zip method number (9 and 14 here). Cases
// with AES, LZMA or PPMd set unzipReads to false, so only 7zz and the handler check them.
INSTANTIATE_TEST_SUITE_P(
    Methods, ZipWriterPeers,
    ::testing::Values(WriteCase{"Store", {{u"X", Num(0)}}, nullptr, true},
                      WriteCase{"Deflate", {{u"X", Num(5)}}, nullptr, true},
                      WriteCase{"DeflateThreadsZipCrypto", {{u"X", Num(9)}, {u"MT", Num(3)}}, u"secret", true},
                      WriteCase{"BZip2", {{u"M", Text(u"BZip2")}, {u"X", Num(7)}}, nullptr, true},
                      WriteCase{"Deflate64", {{u"M", Text(u"Deflate64")}}, nullptr, true},
                      WriteCase{"Deflate64FastZipCrypto", {{u"M", Num(9)}, {u"X", Num(1)}, {u"MT", Num(3)}}, u"secret",
                                true},
                      WriteCase{"Deflate64Aes128", {{u"M", Text(u"deflate64")}, {u"X", Num(9)}, {u"EM", Text(u"AES128")}},
                                u"secret", false},
                      WriteCase{"BZip2Aes256", {{u"M", Text(u"bzip2")}, {u"EM", Text(u"AES256")}}, u"secret", false},
                      WriteCase{"Lzma", {{u"M", Text(u"lzma")}, {u"X", Num(3)}}, nullptr, false},
                      WriteCase{"LzmaThreads", {{u"M", Num(14)}, {u"MT", Num(4)}, {u"A", Num(0)}}, nullptr, false},
                      WriteCase{"Ppmd", {{u"M", Text(u"PPMd")}, {u"X", Num(3)}, {u"MT", Num(3)}}, nullptr, false},
                      WriteCase{"StoreZipCrypto", {{u"X", Num(0)}}, u"secret", true},
                      WriteCase{"LzmaAes256", {{u"M", Text(u"LZMA")}, {u"EM", Text(u"AES256")}}, u"secret", false},
                      WriteCase{"PpmdAes128", {{u"M", Text(u"PPMD")}, {u"X", Num(1)}, {u"EM", Text(u"aes128")}},
                                u"secret", false},
                      WriteCase{"StoreAes192", {{u"X", Num(0)}, {u"EM", Text(u"AES192")}, {u"MT", Num(2)}},
                                u"secret", false}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// Each case runs on a fresh writer so no earlier setting affects the result. Empty and unknown
// names are refused, as are out-of-range levels and unknown methods or ciphers.
TEST(ZipWriter, SettingsAndRefusals) {
  struct Case {
    const char16_t *name;
    CPropValue value;
    HRESULT result;
  } cases[] = {
      {u"x9", CPropValue(), S_OK},         {u"X", Num(10), E_INVALIDARG},      {u"M", Text(u"bzip2"), S_OK},
      {u"M", Text(u"rar"), E_INVALIDARG}, {u"M", Num(98), E_INVALIDARG},      {u"em", Text(u"AES"), S_OK},
      {u"EM", Num(1), E_INVALIDARG},      {u"EM", Text(u"AES512"), E_INVALIDARG}, {u"D", CPropValue(), S_OK},
      {u"d64k", CPropValue(), S_OK},      {u"MEM", Text(u"32m"), S_OK},       {u"MT", CPropValue(true), S_OK},
      {u"TC", CPropValue(false), S_OK},   {u"CL", CPropValue(), S_OK},        {u"", CPropValue(), E_INVALIDARG},
      {u"Q", CPropValue(), E_INVALIDARG},
  };
  // Only the first property is passed, so each case tests a single name/value pair.
  for (const Case &c : cases) {
    ComPtr<NArchive::NZip::CZipWriter> writer = new NArchive::NZip::CZipWriter;
    const WChar *names[1] = {c.name};
    EXPECT_EQ(writer->SetProperties(names, &c.value, 1), c.result) << ToUtf8(UString(c.name));
  }
  // With CU and CL both set, the settings end up with ForceLocal on and ForceUtf8 off.
  ComPtr<NArchive::NZip::CZipWriter> writer = new NArchive::NZip::CZipWriter;
  const WChar *names[2] = {u"CU", u"CL"};
  const CPropValue values[2] = {CPropValue(true), CPropValue(true)};
  ASSERT_EQ(writer->SetProperties(names, values, 2), S_OK);
  EXPECT_TRUE(writer->Settings().ForceLocal);
  EXPECT_FALSE(writer->Settings().ForceUtf8);

  testsupport::ScratchDir dir;
  // A non-ASCII password; a file name that ends in a slash.
  EXPECT_EQ(WriteZip(dir / "p.zip", WriteCase{"Password", {{u"X", Num(0)}}, u"p\u00e4ss", false}, SampleItems()),
            E_INVALIDARG);
  // A file entry whose name ends in '/' is refused rather than written as a folder.
  EXPECT_EQ(WriteZip(dir / "s.zip", WriteCase{"Slash", {{u"X", Num(0)}}, nullptr, false}, {{u"a/", "x"}}),
            E_INVALIDARG);
}

// Deflate64 reaches 64 KiB back and copies up to 65538 bytes at once: runs, far repeats, noise
// that stays stored, blocks of more than a MiB; the peers extract every byte.
TEST(ZipWriter, Deflate64ItemsThePeersExtractByteForByte) {
  // The extracted bytes can only be compared when both peers are installed.
  if (!testsupport::HaveTool("7zz") || !testsupport::HaveTool("unzip")) GTEST_SKIP() << "7zz or unzip not installed";
  std::string far = WordsAndNoise(50000, 3);
  // The right-hand side uses the old 50,000-byte value, so far grows to 120,000 bytes, and its
  // second copy starts 70,000 bytes after the first.
  far += PatternBytes(20000, 4) + far;  // repeats 70,000 bytes back: past Deflate's 32 KiB
  std::string big;
  while (big.size() < 2500000) big += WordsAndNoise(300000, (unsigned)big.size()) + PatternBytes(1000, 9);
  const std::vector<SourceItem> items = {{u"zeros", std::string(300000, '\0')},
                                         {u"far", far},
                                         {u"noise", PatternBytes(200000, 5)},
                                         {u"big", big},
                                         {u"one", "x"},
                                         {u"zeros past the window", std::string(3000000, '\0') + "end"},
                                         {u"none", ""}};
  // Both a fast level and the slowest level must produce streams the peers accept.
  for (UInt32 level : {1u, 9u}) {
    SCOPED_TRACE(level);
    testsupport::ScratchDir dir;
    ASSERT_EQ(WriteZip(dir / "w.zip", WriteCase{"Deflate64", {{u"M", Num(9)}, {u"X", Num(level)}, {u"MT", Num(2)}}, nullptr,
                                                 true},
                       items),
              S_OK);
    EXPECT_EQ(testsupport::RunIn(dir.path(), "unzip -tq w.zip >/dev/null"), 0);
    ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz x -oout w.zip >/dev/null"), 0);
    for (const SourceItem &item : items) {
      const std::string name = ToUtf8(UString((const WChar *)item.name.c_str()));
      EXPECT_TRUE(ReadFileBytes(dir / ("out/" + name)) == item.data) << name;
    }
    // Every item says method 9; the long runs take a few bytes where Deflate needs hundreds.
    const std::string zip = ReadFileBytes(dir / "w.zip");
    ASSERT_GT(zip.size(), 30u);
    // Offset 8 of the first local header holds the method of the first item, "zeros", which must
    // be 9.
    EXPECT_EQ((Byte)zip[8], 9);
    // Bytes 18 to 21 of that header are the little-endian compressed size, so 300,000 zero bytes
    // must pack into fewer than 100 bytes.
    const UInt32 packed = (Byte)zip[18] | (Byte)zip[19] << 8 | (Byte)zip[20] << 16 | (UInt32)(Byte)zip[21] << 24;
    EXPECT_LT(packed, 100u);
    ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz l -slt w.zip | grep -c '^Method = Deflate64' > methods.txt"), 0);
    // grep -c prints one count, and it must equal the number of items, 7.
    EXPECT_EQ(ReadFileBytes(dir / "methods.txt"), std::to_string(items.size()) + "\n");
  }
}

// BZip2 items larger than a block: their coder compresses blocks on threads of its own, alone
// (8 threads) or beside other items (64 threads: 15 per coder, 4 items at once).
TEST(ZipWriter, BZip2CoderThreadsThePeersRead) {
  if (!testsupport::HaveTool("7zz") || !testsupport::HaveTool("unzip")) GTEST_SKIP() << "7zz or unzip not installed";
  std::vector<SourceItem> items;
  // Five items of about 1.5 MB each of text, with a run of 40,000·i 'r' bytes appended.
  for (unsigned i = 0; i < 5; i++) {
    const std::string n = "part" + std::to_string(i);
    items.push_back({std::u16string(n.begin(), n.end()), WordsAndNoise(1500000, i) + std::string(40000 * i, 'r')});
  }
  // 8 threads give one coder all of them; 64 threads let several items compress at once.
  for (UInt32 threads : {8u, 64u}) {
    SCOPED_TRACE(threads);
    testsupport::ScratchDir dir;
    ASSERT_EQ(WriteZip(dir / "w.zip",
                       WriteCase{"BZip2", {{u"M", Text(u"BZip2")}, {u"X", Num(1)}, {u"MT", Num(threads)}}, nullptr, true},
                       items),
              S_OK);
    EXPECT_EQ(testsupport::RunIn(dir.path(), "unzip -tq w.zip >/dev/null"), 0);
    ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz x -oout w.zip >/dev/null"), 0);
    for (const SourceItem &item : items) {
      const std::string name = ToUtf8(UString((const WChar *)item.name.c_str()));
      EXPECT_TRUE(ReadFileBytes(dir / ("out/" + name)) == item.data) << name;
    }
  }
}

// Items compressed on threads wait in a bounded pool of blocks; with only one block per thread
// the item written next takes its own, the others wait, and every byte arrives, encrypted too.
TEST(ZipWriter, ItemsWaitInABoundedBlockPool) {
  // Twelve items whose pattern part cycles through 150,000, 220,000 and 290,000 bytes, each
  // followed by 90,000 bytes of text.
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz not installed";
  std::vector<SourceItem> items;
  for (unsigned i = 0; i < 12; i++) {
    const std::string n = "item" + std::to_string(i);
    items.push_back({std::u16string(n.begin(), n.end()), PatternBytes(150000 + 70000 * (i % 3), i) + WordsAndNoise(90000, i)});
  }
  // PackBlocksPerThread is a static shared by every writer, so it is saved and put back after the
  // loop.
  const UInt32 saved = NArchive::NZip::CZipWriter::PackBlocksPerThread;
  // One block per thread makes items queue for blocks, while 512 leaves room for all of them.
  for (UInt32 perThread : {1u, 512u}) {
    NArchive::NZip::CZipWriter::PackBlocksPerThread = perThread;
    const WriteCase cases[] = {
        {"Deflate", {{u"X", Num(1)}, {u"MT", Num(4)}}, nullptr, true},
        {"ZipCrypto", {{u"X", Num(0)}, {u"MT", Num(3)}}, u"secret", true},
        {"Aes256", {{u"M", Text(u"Deflate64")}, {u"MT", Num(4)}, {u"EM", Text(u"AES256")}}, u"secret", false},
    };
    for (const WriteCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(perThread));
      testsupport::ScratchDir dir;
      ASSERT_EQ(WriteZip(dir / "w.zip", c, items), S_OK);
      const std::string pw = c.password ? " -psecret" : "";
      ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz x -oout" + pw + " w.zip >/dev/null"), 0);
      for (const SourceItem &item : items) {
        const std::string name = ToUtf8(UString((const WChar *)item.name.c_str()));
        EXPECT_TRUE(ReadFileBytes(dir / ("out/" + name)) == item.data) << name;
      }
      if (c.unzipReads && testsupport::HaveTool("unzip")) {
        EXPECT_EQ(testsupport::RunIn(dir.path(), "unzip -tq -P secret w.zip >/dev/null"), 0);
      }
    }
  }
  NArchive::NZip::CZipWriter::PackBlocksPerThread = saved;
}

// Thousands of small items reach the output in a few writes, and a failing output ends the run
// with its own error.
TEST(ZipWriter, OutputGoesThroughTheCache) {
  // 3,000 items with tiny bodies, so a writer without a cache would issue thousands of writes.
  std::vector<SourceItem> items;
  for (int i = 0; i < 3000; i++) {
    const std::string n = "d/" + std::to_string(i) + ".txt";
    items.push_back({std::u16string(n.begin(), n.end()), "item " + std::to_string(i)});
  }
  // -1 runs without a failure; 0 fails the stream's first write.
  for (int failAt : {-1, 0}) {
    SCOPED_TRACE(failAt);
    ComPtr<NArchive::NZip::CZipWriter> writer = new NArchive::NZip::CZipWriter;
    CTestUpdateCallback *obj = new CTestUpdateCallback;
    ComPtr<IArchiveUpdateCallback> callback = obj;
    obj->Items = items;
    CFailingOutStream *outObj = new CFailingOutStream;
    outObj->FailAt = failAt;
    ComPtr<ISequentialOutStream> out = outObj;
    const HRESULT res = writer->UpdateItems(out, (UInt32)items.size(), callback);
    if (failAt >= 0) {
      // The stream's own error must come back unchanged, and the remaining checks are skipped.
      EXPECT_EQ(res, (HRESULT)0x80070070);
      continue;
    }
    ASSERT_EQ(res, S_OK);
    // More than 300,000 bytes of output must arrive in at most three writes.
    EXPECT_GT(outObj->Data.size(), 300000u);
    EXPECT_LE(outObj->Writes, 3);
    testsupport::ScratchDir dir;
    WriteFileBytes(dir / "w.zip", outObj->Data);
    if (testsupport::HaveTool("7zz")) {
      EXPECT_EQ(testsupport::RunIn(dir.path(), "7zz t w.zip >/dev/null"), 0);
    }
    if (testsupport::HaveTool("unzip")) {
      EXPECT_EQ(testsupport::RunIn(dir.path(), "unzip -tq w.zip >/dev/null"), 0);
    }
  }
}

// 65,600 entries is more than the 65,535 a classic end record can count, so the writer must add
// Zip64 records.
TEST(ZipWriter, Zip64WithMoreThan65535Items) {
  testsupport::ScratchDir dir;
  std::vector<SourceItem> items;
  for (int i = 0; i < 65600; i++) {
    const std::string n = std::to_string(i);
    items.push_back({std::u16string(n.begin(), n.end()), std::to_string(i % 7)});
  }
  ASSERT_EQ(WriteZip(dir / "big.zip", WriteCase{"Zip64", {{u"X", Num(0)}, {u"TC", CPropValue(false)}}, nullptr, true},
                     items),
            S_OK);
  if (testsupport::HaveTool("7zz")) {
    EXPECT_EQ(testsupport::RunIn(dir.path(), "7zz t big.zip >/dev/null"), 0);
  }
  if (testsupport::HaveTool("unzip")) {
    EXPECT_EQ(testsupport::RunIn(dir.path(), "unzip -tq big.zip >/dev/null"), 0);
  }
  ComPtr<IInStream> in = new CMemInStream(ReadFileBytes(dir / "big.zip"));
  ComPtr<IArchiveReader> handler = new NArchive::NZip::CArchiveHandler;
  ASSERT_EQ(handler->Open(in, &kSearchLimit, nullptr), S_OK);
  UInt32 numItems = 0;
  handler->GetNumberOfItems(&numItems);
  // The handler must see all 65,600 entries, which is only possible through the Zip64 record.
  EXPECT_EQ(numItems, 65600u);
  CPropValue zip64;
  handler->GetArchiveProperty(kpidBit64, &zip64);
  // The handler reports kpidBit64 as a boolean property for this archive.
  EXPECT_EQ(zip64.vt, VT_BOOL);
}

// Builds old.zip with the zip tool, then writes new.zip from it, copying its two items and adding
// one.
TEST(ZipWriter, CopiesUnchangedItemsOfTheOpenArchive) {
  if (!testsupport::HaveTool("zip") || !testsupport::HaveTool("7zz")) GTEST_SKIP() << "zip or 7zz missing";
  testsupport::ScratchDir dir;
  WriteFileBytes(dir / "old.txt", WordsAndNoise(20000, 6));
  WriteFileBytes(dir / "old.bin", PatternBytes(3000, 6));
  // old.txt is compressed and old.bin is stored with -0, so both kinds of copied item are covered.
  ASSERT_EQ(testsupport::RunIn(dir.path(), "zip -q old.zip old.txt && zip -q -0 old.zip old.bin"), 0);
  CInFileStream *inObj = new CInFileStream;
  ComPtr<IInStream> in = inObj;
  ASSERT_TRUE(inObj->Open(SfxFromOsPath((dir / "old.zip").c_str())));
  NArchive::NZip::CArchiveHandler *handlerObj = new NArchive::NZip::CArchiveHandler;
  ComPtr<IArchiveReader> handler = handlerObj;
  ASSERT_EQ(handler->Open(in, &kSearchLimit, nullptr), S_OK);
  // numOld 2 keeps both old items at indices 0 and 1, and the LZMA setting applies only to
  // added.txt.
  ASSERT_EQ(WriteZip(dir / "new.zip", WriteCase{"Copy", {{u"M", Text(u"lzma")}}, nullptr, false},
                     {{u"added.txt", "added\n"}}, handlerObj, 2),
            S_OK);
  EXPECT_EQ(testsupport::RunIn(dir.path(), "7zz t new.zip >/dev/null"), 0);
  ExtractOutcome r = OpenAndExtractFile(dir / "new.zip");
  ASSERT_EQ(r.open, S_OK);
  EXPECT_EQ(r.files["old.txt"], ReadFileBytes(dir / "old.txt"));
  EXPECT_EQ(r.files["old.bin"], ReadFileBytes(dir / "old.bin"));
  EXPECT_EQ(r.files["added.txt"], "added\n");

  // Behind a prefix the offsets would not carry over: refused.
  WriteFileBytes(dir / "sfx.bin", StubPrefix() + ReadFileBytes(dir / "old.zip"));
  // The same archive opened behind the stub prefix; the handler still opens it.
  CInFileStream *sfxObj = new CInFileStream;
  ComPtr<IInStream> sfxIn = sfxObj;
  ASSERT_TRUE(sfxObj->Open(SfxFromOsPath((dir / "sfx.bin").c_str())));
  NArchive::NZip::CArchiveHandler *sfxHandlerObj = new NArchive::NZip::CArchiveHandler;
  ComPtr<IArchiveReader> sfxHandler = sfxHandlerObj;
  ASSERT_EQ(sfxHandler->Open(sfxIn, &kSearchLimit, nullptr), S_OK);
  // Copying from it is refused with E_NOTIMPL before anything is written.
  EXPECT_EQ(WriteZip(dir / "bad.zip", WriteCase{"Prefix", {{u"X", Num(0)}}, nullptr, false}, {{u"a", "b"}},
                     sfxHandlerObj, 2),
            E_NOTIMPL);
}

}  // namespace
