// The zip reader's and handler's edges on archives built here: where the archive starts,
// damaged directories, headers that disagree, method texts, names, and a seeded damage run.
#include <gtest/gtest.h>

#include <random>

#include "ZipTestArchive.h"
#include "ZipTestWriter.h"
#include "core/SfxOs.h"

namespace {

using namespace zip_test_archive;
using zip_test_writer::MakeZip;
using zip_test_writer::Put16;
using zip_test_writer::Put32;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kData = "stored data of the sample item\n";

ComPtr<IArchiveReader> OpenBytes(const std::string &bytes, HRESULT &res) {
  ComPtr<IInStream> in = new CMemInStream(bytes);
  ComPtr<IArchiveReader> handler = new NArchive::NZip::CArchiveHandler;
  res = handler->Open(in, &kSearchLimit, nullptr);
  return handler;
}

size_t FindBytes(const std::string &s, const std::string &what, size_t from = 0) { return s.find(what, from); }

TEST(ZipReader, WhereTheArchiveStarts) {
  const std::string zip = MakeZip("a.txt", 0, kData, kData);
  struct Case {
    const char *what;
    std::string bytes;
    HRESULT open;
    UInt64 offset;  // 0: the property is empty
  } cases[] = {
      {"at the start", zip, S_OK, 0},
      {"behind the stub space", StubPrefix() + zip, S_OK, kStubSpace},
      // A local signature followed by a byte of 128 or more is no marker, nor an end record
      // followed by a non-zero 16-bit value.
      {"behind false markers", std::string("xxPK\x03\x04\x80yyPK\x05\x06\x01\x00zz", 18) + zip, S_OK, 18},
      {"past the search limit", std::string(0x7D000 + 0x10000 + 10, 'x') + zip, S_FALSE, 0},
      {"too short", "PK", S_FALSE, 0},
      {"no marker", std::string(100000, 'Q'), S_FALSE, 0},
  };
  for (const Case &c : cases) {
    HRESULT res;
    ComPtr<IArchiveReader> handler = OpenBytes(c.bytes, res);
    EXPECT_EQ(res, c.open) << c.what;
    if (res != S_OK) continue;
    CPropValue offset;
    handler->GetArchiveProperty(kpidOffset, &offset);
    if (c.offset == 0) EXPECT_EQ(offset.vt, VT_EMPTY) << c.what;
    else EXPECT_EQ(offset.uhVal, c.offset) << c.what;
    ExtractOutcome r = OpenAndExtractBytes(c.bytes);
    EXPECT_EQ(r.files["a.txt"], kData) << c.what;
  }
}

TEST(ZipReader, DamagedDirectories) {
  const std::string zip = MakeZip("a.txt", 0, kData, kData);
  const size_t central = FindBytes(zip, "PK\x01\x02");
  const size_t end = FindBytes(zip, "PK\x05\x06");
  ASSERT_NE(central, std::string::npos);

  std::string gap = zip.substr(0, end) + "junk" + zip.substr(end);
  std::string diskStart = zip;
  diskStart[central + 34] = 1;  // disk number start
  std::string multiDisk = zip;
  multiDisk[end + 4] = 1;  // number of this disk
  // A tail longer than the end-record search: the local-header walk finds the items.
  std::string longTail = zip + std::string(70000, 'T');
  // A central entry that names a local header that is not there.
  std::string badOffset = zip;
  badOffset[central + 42] = 9;

  struct Case {
    const char *what;
    std::string bytes;
    HRESULT open;
  } cases[] = {
      {"data between directory and end record", gap, S_FALSE},
      {"disk number start", diskStart, S_FALSE},
      {"several disks", multiDisk, S_FALSE},
      {"long tail", longTail, S_OK},
      {"bad local offset", badOffset, S_OK},
  };
  for (const Case &c : cases) {
    HRESULT res;
    OpenBytes(c.bytes, res);
    EXPECT_EQ(res, c.open) << c.what;
  }
  EXPECT_EQ(OpenAndExtractBytes(longTail).files["a.txt"], kData);
  // The directory points at nothing: the item is unsupported in a test, skipped silently
  // when no stream is wanted.
  EXPECT_EQ(OpenAndExtractBytes(badOffset, nullptr, true).results["a.txt"],
            NExtract::NOperationResult::kUnSupportedMethod);
}

// A local header whose Zip64 packed size, read as a signed seek, leads back to the header
// itself: the walk must end rather than read it forever.
TEST(ZipReader, WalkDoesNotSeekBackwards) {
  std::string zip;
  Put32(zip, 0x04034B50);
  Put16(zip, 45);
  Put16(zip, 0);
  Put16(zip, 0);
  Put32(zip, 0);
  Put32(zip, 0);
  Put32(zip, 0xFFFFFFFF);
  Put32(zip, 0xFFFFFFFF);
  Put16(zip, 1);
  Put16(zip, 20);
  zip += "a";
  Put16(zip, 1);
  Put16(zip, 16);
  const UInt64 back = ~(UInt64)(30 + 1 + 20) + 1;  // minus the header's length
  Put32(zip, 0);
  Put32(zip, 0);
  Put32(zip, (UInt32)back);
  Put32(zip, (UInt32)(back >> 32));
  HRESULT res;
  OpenBytes(zip + std::string(100, 'x'), res);
  EXPECT_EQ(res, S_FALSE);
}

TEST(ZipExtract, ItemResults) {
  std::string localCrc = MakeZip("a.txt", 0, kData, kData);
  localCrc[14] ^= 1;  // the local header's CRC
  std::string altered = MakeZip("a.txt", 0, kData, kData);
  altered[30 + 5 + 3] ^= 0x20;
  // An LZMA item whose header declares 4 property bytes.
  const std::string lzma4 = MakeZip("a.txt", 14, std::string("\x09\x14\x04\x00", 4) + "\x5d\0\0\1\0" + "xxxx", kData);
  const std::string tokenizing = MakeZip("a.txt", 7, kData, kData);
  const std::string folder = MakeZip("dir/", 0, "", "");
  const std::string aesNoField = MakeZip("a.txt", 99, kData, kData, 1);
  // Strong encryption without its extra field.
  const std::string strongNoField = MakeZip("a.txt", 8, kData, kData, 0x41);
  const std::string truncated = MakeZip("a.txt", 8, "\x04", kData);

  struct Case {
    const char *what;
    std::string bytes;
    const char *path;
    Int32 result;
  } cases[] = {
      {"local header disagrees", localCrc, "a.txt", NExtract::NOperationResult::kUnSupportedMethod},
      {"stored data altered", altered, "a.txt", NExtract::NOperationResult::kCRCError},
      {"LZMA with 4 property bytes", lzma4, "a.txt", NExtract::NOperationResult::kUnSupportedMethod},
      {"method without a decoder", tokenizing, "a.txt", NExtract::NOperationResult::kUnSupportedMethod},
      {"folder", folder, "dir", NExtract::NOperationResult::kOK},
      {"WinZip AES without its field", aesNoField, "a.txt", NExtract::NOperationResult::kUnSupportedMethod},
      {"strong encryption without its field", strongNoField, "a.txt", NExtract::NOperationResult::kUnSupportedMethod},
      {"damaged deflate", truncated, "a.txt", NExtract::NOperationResult::kDataError},
  };
  for (const Case &c : cases) {
    ExtractOutcome r = OpenAndExtractBytes(c.bytes, u"pw");
    ASSERT_EQ(r.open, S_OK) << c.what;
    EXPECT_EQ(r.extract, S_OK) << c.what;
    ASSERT_TRUE(r.results.count(c.path)) << c.what;
    EXPECT_EQ(r.results[c.path], c.result) << c.what;
  }

  // A disagreeing local header outside test mode, with no stream wanted: no callback at all.
  HRESULT res;
  ComPtr<IArchiveReader> handler = OpenBytes(localCrc, res);
  ASSERT_EQ(res, S_OK);
  CTestExtractCallback *obj = new CTestExtractCallback;
  ComPtr<IArchiveExtractCallback> callback = obj;
  obj->WantStreams = false;
  EXPECT_EQ(handler->Extract(nullptr, kExtractAllItems, 0, callback), S_OK);
  EXPECT_TRUE(obj->Results.empty());
  EXPECT_EQ(handler->Extract(nullptr, 0, 0, callback), S_OK);
}

NArchive::NZip::CZipItem Item(UInt16 method, UInt16 flags, const std::string &extra = "", UInt16 extraId = 0) {
  NArchive::NZip::CZipItem item;
  item.Method = method;
  item.Flags = flags;
  if (extraId != 0) {
    NArchive::NZip::CExtraField &f = item.CentralExtra.Fields.AddNew();
    f.Id = extraId;
    for (char ch : extra) f.Data.Add((Byte)ch);
  }
  return item;
}

TEST(ZipHandler, MethodHostAndNameTexts) {
  struct Case {
    NArchive::NZip::CZipItem item;
    const char *text;
  } cases[] = {
      {Item(99, 1, std::string("\x02\x00" "AE\x03\x08\x00", 7), 0x9901), "AES-256 Deflate"},
      {Item(99, 1), "AES99"},
      {Item(8, 0x41, std::string("\x02\x00\x10\x66\x00\x01\x01\x00", 8), 0x0017), "pkAES-256 Deflate"},
      {Item(8, 0x41, std::string("\x02\x00\x99\x99\x00\x01\x01\x00", 8), 0x0017), "StrongCrypto Deflate"},
      {Item(0, 1), "ZipCrypto Store"},
      {Item(14, 2), "LZMA:EOS"},
      {Item(14, 0), "LZMA"},
      {Item(200, 0), "200"},
  };
  for (const Case &c : cases) EXPECT_EQ(ToUtf8(NArchive::NZip::GetMethodText(c.item)), c.text);
  EXPECT_EQ(ToUtf8(NArchive::NZip::GetHostOSText(30)), "Unknown");
  EXPECT_EQ(ToUtf8(NArchive::NZip::GetHostOSText(11)), "NTFS");

  const std::string zip = MakeZip("caf\x82.txt", 0, kData, kData, 0x800);
  HRESULT res;
  ComPtr<IArchiveReader> handler = OpenBytes(zip, res);
  ASSERT_EQ(res, S_OK);
  UInt32 numProps = 0;
  handler->GetNumberOfProperties(&numProps);
  PROPID id;
  VARTYPE vt;
  EXPECT_EQ(handler->GetPropertyInfo(numProps, nullptr, &id, &vt), E_INVALIDARG);
  CPropValue pastTheItems;
  EXPECT_EQ(handler->GetProperty(1, kpidPath, &pastTheItems), E_INVALIDARG);
  RegisterSfxFormats();
  EXPECT_EQ(StringCompareW(GetArc(0)->Name, u"zip"), 0);
}

// Names without the UTF-8 flag (every zip Info-ZIP makes) by the rule the rest of the system
// reads them with: valid UTF-8 is UTF-8, anything else is the user's OEM code page.
TEST(ZipHandler, NamesByTheUsersCodePage) {
  struct Case {
    const char *Locale;
    const char *Override;  // TAZLO_CODEPAGE
    std::string Stored;
    UInt32 Flags;
    std::string Expected;
  } cases[] = {
      {"en_US.UTF-8", "", "\xed\x8f\xb4\xeb\x8d\x94_\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80", 0,
       "\xed\x8f\xb4\xeb\x8d\x94_\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80"},
      {"C.UTF-8", "", "caf\xc3\xa9.txt", 0, "caf\xc3\xa9.txt"},
      {"en_US.UTF-8", "", "caf\x82.txt", 0, "caf\xc3\xa9.txt"},           // 437
      {"de_DE.UTF-8", "", "caf\x82.txt", 0, "caf\xc3\xa9.txt"},           // 850
      {"ru_RU.UTF-8", "", "\x8f\xe0\xa8\xa2\xa5\xe2", 0, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},  // 866
      {"ko_KR.UTF-8", "", "\xc7\xd1\xb1\xdb.txt", 0, "\xed\x95\x9c\xea\xb8\x80.txt"},  // 949
      {"C.UTF-8", "949", "\xc7\xd1\xb1\xdb.txt", 0, "\xed\x95\x9c\xea\xb8\x80.txt"},
      {"en_US.UTF-8", "1252,437", "caf\x82.txt", 0x800, "caf\xc3\xa9.txt"},  // flagged, yet not UTF-8
      // The C locale names no page: bytes that are not UTF-8 reach the disk as they are.
      {"C", "", "caf\x82.txt", 0, "caf\x82.txt"},
  };
  const char *savedLang = getenv("LANG");
  const char *savedAll = getenv("LC_ALL");
  const std::string keepLang = savedLang ? savedLang : "", keepAll = savedAll ? savedAll : "";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Locale) + " " + c.Override);
    setenv("LC_ALL", c.Locale, 1);
    c.Override[0] ? setenv("TAZLO_CODEPAGE", c.Override, 1) : unsetenv("TAZLO_CODEPAGE");
    HRESULT res;
    ComPtr<IArchiveReader> handler = OpenBytes(MakeZip(c.Stored, 0, kData, kData, c.Flags), res);
    ASSERT_EQ(res, S_OK);
    CPropValue path;
    ASSERT_EQ(handler->GetProperty(0, kpidPath, &path), S_OK);
    ASSERT_EQ(path.vt, VT_BSTR);
    const AString onDisk = SfxToOsPath(path.bstrVal);
    EXPECT_EQ(std::string(onDisk.Ptr(), onDisk.Length()), c.Expected);
  }
  unsetenv("TAZLO_CODEPAGE");
  savedAll ? setenv("LC_ALL", keepAll.c_str(), 1) : unsetenv("LC_ALL");
  savedLang ? setenv("LANG", keepLang.c_str(), 1) : unsetenv("LANG");
}

// Damaged archives end with a result, never a crash or a hang: a seeded run of byte changes and
// cuts over archives of every method, extracted with a password.
TEST(ZipReader, SeededDamageRun) {
  std::vector<std::string> seeds;
  testsupport::ScratchDir dir;
  WriteFileBytes(dir / "t.txt", WordsAndNoise(3000, 4));
  const char *commands[] = {"zip -q a.zip t.txt", "zip -q -Z bzip2 a.zip t.txt", "zip -q -P pw a.zip t.txt",
                            "7zz a -bso0 -tzip -mm=LZMA a.zip t.txt", "7zz a -bso0 -tzip -mm=PPMd a.zip t.txt",
                            "7zz a -bso0 -tzip -mm=Deflate64 a.zip t.txt", "7zz a -bso0 -tzip -mem=AES256 -ppw a.zip t.txt",
                            "7zz a -tzip -so -an t.txt > a.zip"};
  for (const char *command : commands) {
    std::remove((dir / "a.zip").c_str());
    // Every seed is made: a peer that fails here would leave a method untried.
    ASSERT_EQ(testsupport::RunIn(dir.path(), std::string(command) + " 2>/dev/null </dev/null"), 0) << command;
    seeds.push_back(ReadFileBytes(dir / "a.zip"));
    ASSERT_GT(seeds.back().size(), 100u) << command;
  }
  seeds.push_back(MakeZip("a.txt", 0, kData, kData));

  std::mt19937 rng(20261213);
  const int kRounds = 2500;
  for (int round = 0; round < kRounds; round++) {
    std::string data = seeds[round % seeds.size()];
    switch (rng() % 4) {
      case 0:
        data.resize(rng() % data.size());
        break;
      case 1:
        for (int k = 1 + rng() % 4; k > 0; k--) data[rng() % data.size()] = (char)rng();
        break;
      case 2: {
        // A field of a header: sizes, counts and offsets set to extremes, 32 or 64 bits wide.
        const size_t width = rng() % 2 ? 4 : 8;
        const size_t at = rng() % (data.size() - width);
        const UInt64 v = rng() % 2 ? ~(UInt64)(rng() % 64) : ((UInt64)rng() << 32 | rng());
        memcpy(&data[at], &v, width);
        break;
      }
      default:
        data.insert(rng() % data.size(), std::string(1 + rng() % 20, (char)rng()));
        break;
    }
    HRESULT res;
    ComPtr<IArchiveReader> handler = OpenBytes(data, res);
    ASSERT_TRUE(res == S_OK || res == S_FALSE) << round;
    if (res != S_OK) continue;
    UInt32 numItems = 0;
    handler->GetNumberOfItems(&numItems);
    bool bounded = numItems < 100;
    for (UInt32 i = 0; i < numItems && bounded; i++) {
      CPropValue size;
      handler->GetProperty(i, kpidSize, &size);
      CPropValue method;
      handler->GetProperty(i, kpidMethod, &method);
      // The output stays bounded as the fuzz targets' outputs are.
      if (size.uhVal > (1 << 20)) bounded = false;
    }
    if (!bounded) continue;
    RegisterSfxCodecs();
    CTestExtractCallback *obj = new CTestExtractCallback;
    ComPtr<IArchiveExtractCallback> callback = obj;
    obj->HasPassword = true;
    obj->Password = u"pw";
    const HRESULT extract = handler->Extract(nullptr, kExtractAllItems, round % 2, callback);
    EXPECT_TRUE(extract == S_OK || extract < 0) << round;
    for (const auto &[index, result] : obj->Results) EXPECT_TRUE(result >= 0 && result <= 3) << round;
  }
}

}  // namespace
