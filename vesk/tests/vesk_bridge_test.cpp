// Formats the library reaches through the outside 7-Zip library: archives made at test time by
// Debian's tools, opened through Vesk64.so (which finds 7z.so beside itself) and compared
// byte for byte with what went in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include "IVesk.h"
#include "LzhTestWriter.h"
#include "VeskExtractor.h"
#include "VeskTestUtil.h"
#include "winplat.h"

using namespace vesktest;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_ = Load(TAZLO_BIN_DIR "/" VESK_MODULE ".so");
    ASSERT_NE(vesk_, nullptr);
    src_ = dir_ / "src";
    fs::create_directories(src_ + "/sub");
    WriteFileBytes(src_ + "/a.txt", "hello bridge\n");
    WriteFileBytes(src_ + "/sub/b.bin", RandomBytes(70000, 7));
    WriteFileBytes(src_ + "/sub/c.txt", std::string(5000, 'c'));
  }
  void TearDown() override {
    if (vesk_) vesk_->Release();
  }
  IVesk* Load(const std::string& path) {
    HMODULE module = LoadLibraryW(Wide(path).c_str());
    if (!module) return nullptr;
    auto create = reinterpret_cast<CreateVeskFunc>(GetProcAddress(module, "CreateVesk"));
    return create ? create(VESK_INTERFACE_VERSION) : nullptr;
  }
  // Makes the archive with a peer tool in the scratch folder; false when the tool is missing.
  bool Make(const char* tool, const std::string& command) {
    if (!HaveTool(tool)) return false;
    return RunIn(dir_.path(), command + " > /dev/null 2>&1") == 0;
  }
  Tree ExtractAll(const std::string& archive, const char* password = nullptr) {
    std::string out = dir_ / ("out-" + std::to_string(++runs_));
    EXPECT_TRUE(vesk_->Open(Wide(archive).c_str(), password)) << archive << " error " << vesk_->GetLastError();
    EXPECT_TRUE(vesk_->ExtractAllTo(Wide(out).c_str())) << archive << " error " << vesk_->GetLastError();
    vesk_->Close();
    return ReadTree(out);
  }

  ScratchDir dir_;
  std::string src_;
  IVesk* vesk_ = nullptr;
  int runs_ = 0;
};

// The bridge's property texts, one row per value type it may meet.
TEST(PropertyText, EveryTypeAsTheBridgeReadsIt) {
  BSTR text = SysAllocString(L"docs\\a.txt");
  // The library's strings are UTF-16: a pair is one character here.
  BSTR pair = SysAllocString(L"\xD83D\xDE00 \xD840\xDC00.txt");
  struct Case {
    PROPVARIANT value;
    bool ok;
    const wchar_t* text;
  };
  auto make = [](VARTYPE vt, auto set) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  FILETIME ft = winplat::TimeTToFileTime(951782400 + 3 * 3600 + 4 * 60 + 5);  // 2000-02-29 03:04:05 UTC
  const Case cases[] = {
      {make(VT_EMPTY, [](PROPVARIANT&) {}), true, L""},
      {make(VT_BSTR, [&](PROPVARIANT& v) { v.bstrVal = text; }), true, L"docs\\a.txt"},
      {make(VT_BSTR, [&](PROPVARIANT& v) { v.bstrVal = pair; }), true, L"\x1F600 \x20000.txt"},
      {make(VT_BOOL, [](PROPVARIANT& v) { v.boolVal = VARIANT_TRUE; }), true, L"1"},
      {make(VT_BOOL, [](PROPVARIANT& v) { v.boolVal = 0; }), true, L"0"},
      {make(VT_I2, [](PROPVARIANT& v) { v.iVal = -12; }), true, L"-12"},
      {make(VT_I4, [](PROPVARIANT& v) { v.lVal = -70000; }), true, L"-70000"},
      {make(VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = -5000000000LL; }), true, L"-5000000000"},
      {make(VT_UI1, [](PROPVARIANT& v) { v.bVal = 255; }), true, L"255"},
      {make(VT_UI2, [](PROPVARIANT& v) { v.uiVal = 65535; }), true, L"65535"},
      {make(VT_UI4, [](PROPVARIANT& v) { v.ulVal = 4294967295u; }), true, L"4294967295"},
      {make(VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = 18446744073709551615ull; }), true, L"18446744073709551615"},
      {make(VT_FILETIME, [&](PROPVARIANT& v) { v.filetime = ft; }), true, L"2000-02-29 03:04:05"},
      {make(VT_R8, [](PROPVARIANT& v) { v.dblVal = 1.5; }), false, L""},
  };
  for (const Case& c : cases) {
    std::wstring out = L"stale";
    EXPECT_EQ(PropertyToText(c.value, &out), c.ok) << c.value.vt;
    EXPECT_EQ(out, c.text) << c.value.vt;
  }
  SysFreeString(text);
  SysFreeString(pair);
}

}  // namespace

TEST_F(Bridge, PeerArchivesExtractByteIdentical) {
  struct Case {
    const char* name;
    const char* tool;
    std::string command;
    std::string archive;
    VeskFormat format;
    // Path of each source file inside the archive's extracted tree.
    std::function<std::string(const std::string&)> where;
  };
  auto same = [](const std::string& p) { return p; };
  auto flat = [](const std::string& p) { return fs::path(p).filename().string(); };
  const Case cases[] = {
      {"7z solid", "7zz", "7zz a -ms=on solid.7z ./src/*", "solid.7z", VESK_FMT_7Z, same},
      {"7z volumes", "7zz", "7zz a -mx=0 -v30k vol.7z ./src/*", "vol.7z.001", VESK_FMT_7Z_SPLIT, same},
      {"cab", "gcab", "cd src && gcab -c -z ../c.cab a.txt sub/b.bin sub/c.txt", "c.cab", VESK_FMT_CAB,
       [](const std::string& p) { return p; }},
      {"udf", "genisoimage", "genisoimage -quiet -udf -o u.iso src", "u.iso", VESK_FMT_UDF, same},
      {"nsis", "makensis",
       "printf 'OutFile \"inst.exe\"\\nInstallDir \"$TEMP\\\\x\"\\nSection\\nSetOutPath \"$INSTDIR\"\\n"
       "File \"src/a.txt\"\\nFile \"src/sub/b.bin\"\\nFile \"src/sub/c.txt\"\\nSectionEnd\\n' > s.nsi && makensis -V1 s.nsi",
       "inst.exe", VESK_FMT_NSIS, flat},
  };
  Tree expected = ReadTree(src_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Make(c.tool, c.command)) {
      ADD_FAILURE() << c.tool << " could not make the archive";
      continue;
    }
    std::string archive = dir_ / c.archive;
    EXPECT_EQ(vesk_->CheckFormat(Wide(archive).c_str()), c.format);
    Tree want;
    for (const auto& [path, bytes] : expected) want[c.where(path)] = bytes;
    EXPECT_EQ(Summary(ExtractAll(archive)), Summary(want));
  }
}

TEST_F(Bridge, XzFileIsOneItemNamedAfterTheFile) {
  ASSERT_TRUE(Make("xz", "cp src/sub/b.bin data.bin && xz -k data.bin"));
  std::string archive = dir_ / "data.bin.xz";
  ASSERT_TRUE(vesk_->Open(Wide(archive).c_str(), nullptr)) << vesk_->GetLastError();
  EXPECT_EQ(vesk_->GetFormat(), VESK_FMT_XZ);
  ASSERT_EQ(vesk_->GetFileItemCount(), 1);
  EXPECT_STREQ(vesk_->GetFileItem(0)->wname, L"data.bin");
  std::string out = dir_ / "out";
  EXPECT_TRUE(vesk_->ExtractAllTo(Wide(out).c_str())) << vesk_->GetLastError();
  EXPECT_EQ(ReadFileBytes(out + "/data.bin"), ReadFileBytes(src_ + "/sub/b.bin"));
}

TEST_F(Bridge, SplitSetOfAnotherFileIsOneJoinedItem) {
  std::string whole = RandomBytes(50000, 3);
  WriteFileBytes(dir_ / "big.dat.001", whole.substr(0, 20000));
  WriteFileBytes(dir_ / "big.dat.002", whole.substr(20000, 20000));
  WriteFileBytes(dir_ / "big.dat.003", whole.substr(40000));
  // The library announces each further volume as the handler moves to its start.
  struct VolumeSink : ErrorSink {
    void OnMultiVolumeChange(const wchar_t* path) override { volumes.push_back(winplat::WideToUtf8(path)); }
    std::vector<std::string> volumes;
  } sink;
  vesk_->SetEvent(&sink);
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "big.dat.001").c_str(), nullptr)) << vesk_->GetLastError();
  EXPECT_EQ(vesk_->GetFormat(), VESK_FMT_SPLIT);
  ASSERT_EQ(vesk_->GetFileItemCount(), 1);
  EXPECT_STREQ(vesk_->GetFileItem(0)->wname, L"big.dat");
  EXPECT_TRUE(vesk_->ExtractAllTo(Wide(dir_ / "out").c_str())) << vesk_->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir_ / "out/big.dat"), whole);
  EXPECT_NE(std::find(sink.volumes.begin(), sink.volumes.end(), dir_ / "big.dat.003"), sink.volumes.end());
  vesk_->Close();
  vesk_->SetEvent(nullptr);
}

TEST_F(Bridge, EncryptedHeadersNeedThePassword) {
  ASSERT_TRUE(Make("7zz", "7zz a -pSecret9 -mhe=on enc.7z ./src/*"));
  std::string archive = dir_ / "enc.7z";
  // Without the password the archive opens with no items and says it is encrypted.
  ASSERT_TRUE(vesk_->Open(Wide(archive).c_str(), nullptr)) << vesk_->GetLastError();
  EXPECT_EQ(vesk_->GetFileItemCount(), 0);
  EXPECT_TRUE(vesk_->IsEncryptedArchive());
  vesk_->Close();
  EXPECT_EQ(Summary(ExtractAll(archive, "Secret9")), Summary(ReadTree(src_)));
}

TEST_F(Bridge, EncryptedDataWithoutOrWithAWrongPasswordFails) {
  ASSERT_TRUE(Make("7zz", "7zz a -pSecret9 data.7z ./src/a.txt"));
  std::string archive = dir_ / "data.7z";
  struct Case {
    const char* password;
    VeskError error;
  } cases[] = {{nullptr, VESK_E_NO_PASSWORD}, {"wrong", VESK_E_WRONG_PASSWORD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password ? c.password : "none");
    ErrorSink sink;
    vesk_->SetEvent(&sink);
    ASSERT_TRUE(vesk_->Open(Wide(archive).c_str(), c.password));
    EXPECT_TRUE(vesk_->IsEncryptedArchive());
    EXPECT_FALSE(vesk_->ExtractAllTo(Wide(dir_ / "bad").c_str()));
    EXPECT_EQ(vesk_->GetLastError(), c.error);
    // Without a password the library asks before the first item starts: no item to name.
    if (c.password) {
      EXPECT_EQ(sink.errors["a.txt"], c.error);
    }
    EXPECT_FALSE(Exists(dir_ / "bad/a.txt"));
    vesk_->Close();
    vesk_->SetEvent(nullptr);
  }
}

TEST_F(Bridge, SelectionIsPassedInOrderAndOthersStayOut) {
  ASSERT_TRUE(Make("7zz", "7zz a -ms=on solid.7z ./src/*"));
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "solid.7z").c_str(), nullptr));
  int count = vesk_->GetFileItemCount();
  int a = vesk_->FindItem(L"a.txt", nullptr, TRUE);
  int c = vesk_->FindItem(L"sub\\c.txt", nullptr, TRUE);
  ASSERT_GE(a, 0);
  ASSERT_GE(c, 0);
  ASSERT_GT(count, 2);
  vesk_->AddToSelection(c);
  vesk_->AddToSelection(a);
  std::string out = dir_ / "out";
  EXPECT_TRUE(vesk_->ExtractSelectionTo(Wide(out).c_str())) << vesk_->GetLastError();
  EXPECT_EQ(ReadTree(out), (Tree{{"a.txt", "hello bridge\n"}, {"sub/c.txt", std::string(5000, 'c')}}));
}

TEST_F(Bridge, HostileNamesStayInsideTheFolder) {
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
  // 7zz keeps a "../" name with -spf; the library must refuse that item and keep the others.
  fs::create_directories(dir_ / "deep/in");
  WriteFileBytes(dir_ / "deep/in/ok.txt", "ok");
  WriteFileBytes(dir_ / "deep/evil.txt", "evil");
  ASSERT_EQ(RunIn(dir_ / "deep/in", "7zz a -spf ../../h.7z ok.txt ../evil.txt > /dev/null 2>&1"), 0);
  ErrorSink sink;
  vesk_->SetEvent(&sink);
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "h.7z").c_str(), nullptr));
  std::string out = dir_ / "target/out";
  EXPECT_FALSE(vesk_->ExtractAllTo(Wide(out).c_str()));
  EXPECT_EQ(ReadFileBytes(out + "/ok.txt"), "ok");
  EXPECT_FALSE(Exists(dir_ / "target/evil.txt"));
  EXPECT_FALSE(Exists(dir_ / "evil.txt"));
  vesk_->Close();
  vesk_->SetEvent(nullptr);
}

TEST_F(Bridge, FoundLzhSamples) {
  SKIP_WITHOUT_SAMPLES("lzh");
  std::string folder = testsupport::FoundSamples() + "lzh";
  // Sizes and CRCs of the files, as the manifest beside the samples gives them (names are in
  // a Japanese code page; the contents tell the files apart).
  struct Case {
    const char* file;
    std::multiset<std::pair<size_t, uint32_t>> files;
  } cases[] = {
      {"test_read_format_lha_filename_cp932.lzh", {{8, 0xc31b9b3f}, {4, 0x44c8f818}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string archive = folder + "/" + c.file;
    EXPECT_EQ(vesk_->CheckFormat(Wide(archive).c_str()), VESK_FMT_LZH);
    std::multiset<std::pair<size_t, uint32_t>> got;
    for (const auto& [name, bytes] : ExtractAll(archive))
      got.insert({bytes.size(), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                             static_cast<uInt>(bytes.size())))});
    EXPECT_EQ(got, c.files);
  }
}

// The outside handler reads LZH headers of levels 0 to 2: a level-3 archive is a kind it does
// not read, not a damaged one.
TEST_F(Bridge, LzhLevel3IsNotSupported) {
  SKIP_WITHOUT_SAMPLES("lzh/test_read_format_lha_header3.lzh");
  std::string archive = testsupport::FoundSamples() + "lzh/test_read_format_lha_header3.lzh";
  EXPECT_FALSE(vesk_->Open(Wide(archive).c_str(), nullptr));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_UNSUPPORTED);
}

// A handler that meets a damaged header stops there and lists what it read before: the archive
// opens as broken, never as whole, and the items before the damage stay.
TEST_F(Bridge, DamagedLzhHeadersOpenAsBroken) {
  std::vector<testsupport::LzhEntry> entries;
  for (int i = 0; i < 4; i++) entries.push_back({"", "f" + std::to_string(i) + ".txt", std::string(300, 'a' + i)});
  const std::string whole = testsupport::BuildLzh(entries);
  const size_t third = 2 * (whole.size() - 1) / 4;  // the entries are of one size
  const struct {
    const char* name;
    std::string bytes;
    int listed;
  } cases[] = {
      {"header cut", whole.substr(0, third + 10), 2},
      {"data cut", whole.substr(0, third + 100), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_ / "d.lzh", c.bytes);
    ASSERT_TRUE(vesk_->Open(Wide(dir_ / "d.lzh").c_str(), nullptr));
    EXPECT_TRUE(vesk_->IsBrokenArchive());
    EXPECT_EQ(vesk_->GetLastError(), VESK_E_7Z_BROKEN);
    EXPECT_EQ(vesk_->GetFileItemCount(), c.listed);
    vesk_->Close();
  }
  WriteFileBytes(dir_ / "d.lzh", whole);
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "d.lzh").c_str(), nullptr));
  EXPECT_FALSE(vesk_->IsBrokenArchive());
  EXPECT_EQ(vesk_->GetFileItemCount(), 4);
  vesk_->Close();
}

// The handler checks neither the CRC a level-1 or level-2 header carries nor a level-2 header's
// size field (it frames the header by its extended headers): a header that fails its CRC, or
// whose size disagrees with it, opens as broken though the handler lists every item; so does one
// whose size's low byte reads as the end byte, where the handler's list ends.
TEST_F(Bridge, LzhHeadersFailingTheirCrcOpenAsBroken) {
  std::vector<testsupport::LzhEntry> entries;
  for (int i = 0; i < 4; i++) entries.push_back({"", "f" + std::to_string(i) + ".txt", std::string(300, 'a' + i)});
  for (testsupport::LzhEntry& e : entries) e.headerCrc = true;
  const std::string level2 = testsupport::BuildLzh(entries);
  for (testsupport::LzhEntry& e : entries) e.level = 1;
  const std::string level1 = testsupport::BuildLzh(entries);
  // The third header: a level-1 name follows 22 bytes, its common header's CRC 6 bytes after the
  // name; a level-2 name follows the fixed part of 26 bytes, the common header (its type, CRC and
  // the size of the next) and the name header's type.
  const size_t third1 = level1.find("f2.txt") - 22, third2 = level2.find("f2.txt") - 26 - 5 - 1;
  std::string crc1 = level1, size2 = level2, past2 = level2, zero2 = level2;
  crc1[third1 + 22 + 6 + 6] ^= 0x10;
  size2[third2] += 2;
  past2[third2 + 1] = '\x7F';
  zero2[third2] = '\0';  // the handler takes it for the end byte
  const struct {
    const char* name;
    std::string bytes;
    bool broken;
    int listed;  // the items before the damaged header
  } cases[] = {
      {"level 1", level1, false, 4},
      {"level 1 CRC", crc1, true, 2},
      {"level 2", level2, false, 4},
      {"level 2 size", size2, true, 2},
      {"level 2 size past the end", past2, true, 2},
      {"level 2 size's low byte 0", zero2, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_ / "d.lzh", c.bytes);
    ASSERT_TRUE(vesk_->Open(Wide(dir_ / "d.lzh").c_str(), nullptr));
    EXPECT_EQ(vesk_->IsBrokenArchive(), c.broken);
    if (c.broken) {
      EXPECT_EQ(vesk_->GetLastError(), VESK_E_7Z_BROKEN);
    }
    EXPECT_EQ(vesk_->GetFileItemCount(), c.listed);
    vesk_->Close();
  }
}

// LHA on Unix stores a link as a "-lhd-" entry named "link|target", which the outside handler
// lists as a folder of that name: the library lists it as a link named by the part before the
// '|' and refuses it, never making a folder or a file in its place.
TEST_F(Bridge, LhaLinksAreRefusedNotWritten) {
  WriteFileBytes(dir_ / "l.lzh", testsupport::BuildLzh({{"", "a.txt", "hello\n", "-lh0-", 0100644},
                                                       {"", "link|a.txt", "", "-lhd-", 0120777},
                                                       {"evil|..", "outside.txt", "", "-lhd-", 0120777},
                                                       {"", "dir", "", "-lhd-", 040755}}));
  ErrorSink sink;
  vesk_->SetEvent(&sink);
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "l.lzh").c_str(), nullptr)) << vesk_->GetLastError();
  ASSERT_EQ(vesk_->GetFileItemCount(), 4);
  const struct {
    const char* name;
    bool link;
  } listed[] = {{"a.txt", false}, {"link", true}, {"evil", true}, {"dir", false}};
  for (int i = 0; i < 4; i++) {
    const VeskItemInfo* item = vesk_->GetFileItem(i);
    EXPECT_EQ(winplat::WideToUtf8(item->wname), listed[i].name);
    EXPECT_EQ((item->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, listed[i].link) << listed[i].name;
    EXPECT_EQ((item->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, i == 3) << listed[i].name;
  }
  EXPECT_FALSE(vesk_->ExtractAllTo(Wide(dir_ / "out").c_str()));
  EXPECT_EQ(sink.errors["link"], VESK_E_NOT_SUPPORTED);
  EXPECT_EQ(sink.errors["evil"], VESK_E_NOT_SUPPORTED);
  EXPECT_EQ(ReadFileBytes(dir_ / "out/a.txt"), "hello\n");
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/out/dir"));
  for (const char* gone : {"out/link", "out/link|a.txt", "out/evil", "out/evil|..", "outside.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() + "/" + gone))) << gone;
  vesk_->Close();
  vesk_->SetEvent(nullptr);
}

TEST_F(Bridge, MissingOutsideLibraryFailsTheOpen) {
  ASSERT_TRUE(Make("xz", "cp src/a.txt a.txt && xz -k a.txt"));
  // A copy of the library in a folder without 7z.so.
  ScratchDir alone;
  fs::copy_file(TAZLO_BIN_DIR "/" VESK_MODULE ".so", alone / VESK_MODULE ".so");
  IVesk* lonely = Load(alone / VESK_MODULE ".so");
  ASSERT_NE(lonely, nullptr);
  EXPECT_FALSE(lonely->Open(Wide(dir_ / "a.txt.xz").c_str(), nullptr));
  EXPECT_EQ(lonely->GetLastError(), VESK_E_7Z_LIBRARY);
  lonely->Release();
}

TEST_F(Bridge, DataErrorEndsTheRun) {
  ASSERT_TRUE(Make("7zz", "cd src && 7zz a -mx=0 -ms=off ../plain.7z a.txt sub/c.txt"));
  std::string bytes = ReadFileBytes(dir_ / "plain.7z");
  // Stored data starts behind the 32-byte signature header, the first file first.
  bytes[32 + 3] ^= 0x20;
  WriteFileBytes(dir_ / "plain.7z", bytes);
  ErrorSink sink;
  vesk_->SetEvent(&sink);
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "plain.7z").c_str(), nullptr));
  std::string out = dir_ / "out";
  EXPECT_FALSE(vesk_->ExtractAllTo(Wide(out).c_str()));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_DATA_OTHER);
  EXPECT_EQ(sink.errors["a.txt"], VESK_E_DATA_OTHER);
  EXPECT_FALSE(Exists(out + "/sub/c.txt"));
  vesk_->Close();
  vesk_->SetEvent(nullptr);
}

// A cut installer that the outside library refuses to open is never extracted through that
// handler: each cut either fails to open or fails per item, and nothing comes out damaged.
TEST_F(Bridge, CutInstallersFailWithoutACrash) {
  if (!HaveTool("makensis")) GTEST_SKIP() << "makensis is needed";
  WriteFileBytes(src_ + "/d.txt", Mixed(60000, 5));
  for (const char* compressor : {"zlib", "bzip2"}) {
    SCOPED_TRACE(compressor);
    std::string script = std::string("printf 'SetCompressor ") + compressor +
                         "\\nOutFile \"cut.exe\"\\nInstallDir \"$TEMP\\\\x\"\\nSection\\nSetOutPath \"$INSTDIR\"\\n"
                         "File \"src/a.txt\"\\nFile \"src/sub/b.bin\"\\nFile \"src/d.txt\"\\nFile \"src/sub/c.txt\"\\n"
                         "SectionEnd\\n' > cut.nsi && makensis -V1 cut.nsi";
    ASSERT_TRUE(Make("makensis", script));
    std::string whole = ReadFileBytes(dir_ / "cut.exe");
    Tree want;
    for (const char* name : {"a.txt", "sub/b.bin", "d.txt", "sub/c.txt"})
      want[fs::path(name).filename().string()] = ReadFileBytes(src_ + "/" + name);
    std::vector<size_t> cuts;
    for (size_t at = 512; at < whole.size(); at += whole.size() / 37) cuts.push_back(at);
    for (size_t back : {1, 4, 5, 16, 100, 1000}) cuts.push_back(whole.size() - back);
    int failed = 0;
    for (size_t cut : cuts) {
      SCOPED_TRACE(cut);
      std::string archive = dir_ / "cut-part.exe";
      WriteFileBytes(archive, whole.substr(0, cut));
      std::string out = dir_ / ("cut-out-" + std::to_string(cut));
      if (!vesk_->Open(Wide(archive).c_str(), nullptr)) {
        failed++;
        continue;
      }
      if (!vesk_->ExtractAllTo(Wide(out).c_str())) {
        failed++;
      } else {
        // Only a cut in the installer's tail may still give everything, and then whole.
        EXPECT_EQ(Summary(ReadTree(out)), Summary(want));
      }
      vesk_->Close();
    }
    EXPECT_GE(failed, static_cast<int>(cuts.size()) - 2);
  }
}

// Through the bridge too the caller's folder stays as given and legal names keep their characters.
TEST_F(Bridge, CallersFolderAndLegalNamesStay) {
  WriteFileBytes(dir_ / "odd/a?b|c.txt", "odd name\n");
  ASSERT_TRUE(Make("7zz", "cd odd && 7zz a ../odd.7z 'a?b|c.txt'"));
  std::string out = dir_ / "out:1 ?";
  EXPECT_EQ(ExtractAll(dir_ / "odd.7z"), (Tree{{"a?b|c.txt", "odd name\n"}}));
  ASSERT_TRUE(vesk_->Open(Wide(dir_ / "odd.7z").c_str(), nullptr));
  ASSERT_TRUE(vesk_->ExtractAllTo(Wide(out).c_str())) << vesk_->GetLastError();
  EXPECT_EQ(ReadFileBytes(out + "/a?b|c.txt"), "odd name\n");
  EXPECT_FALSE(Exists(dir_ / "out_1 _"));
  vesk_->Close();
}
