// RAR reader over real archives read in place: every sample of known contents extracts
// byte-identical (size and CRC-32), encrypted ones with their passwords, and damage ends in an
// error, never a crash or a hang.
#include <gtest/gtest.h>
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include "RarCrypt.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

const std::string kFound = TAZLO_SOURCE_ROOT "/../shared/fixtures/found/rar";

// Size and CRC-32 of what the library hands out, per file: big samples never reach the disk.
class CrcStream : public IVeskSimpleOutStream {
 public:
  BOOL OpenFile(const wchar_t* path) override {
    current_ = winplat::WideToUtf8(path ? path : L"");
    std::replace(current_.begin(), current_.end(), '\\', '/');
    files[current_] = {0, 0};
    return TRUE;
  }
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL Write(const void* buffer, int length) override {
    auto& f = files[current_];
    f.first += static_cast<uint64_t>(length);
    f.second = static_cast<uint32_t>(crc32(f.second, static_cast<const Bytef*>(buffer), static_cast<uInt>(length)));
    return TRUE;
  }
  BOOL Close() override { return TRUE; }
  BOOL CreateFolder(const wchar_t*) override { return TRUE; }
  std::map<std::string, std::pair<uint64_t, uint32_t>> files;

 private:
  std::string current_;
};

struct Expected {
  std::string path;
  uint64_t size;
  uint32_t crc;
};
struct Sample {
  const char* file;
  const char* password;
  std::vector<Expected> files;
};

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"Rar2.rar", nullptr, {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar2.multi.rar", nullptr, {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar.rar", nullptr, {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar.solid.rar", nullptr, {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar.none.rar", nullptr, {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar.encrypted_filesOnly.rar", "test", {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar.encrypted_filesAndHeader.rar", "test", {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"Rar.multi.part01.rar", nullptr, {{"exe/test.exe", 45056, 0xcfb109c8}, {"jpg/test.jpg", 40372, 0x088814e3}, {"тест.txt", 15498, 0x9bd160fa}}},
      {"test_read_format_rar.rar", nullptr, {{"test.txt", 20, 0xbec8a242}, {"testdir/test.txt", 20, 0xbec8a242}}},
      {"test_read_format_rar_unicode.rar", nullptr, {{"abcdefghijklmnopqrsテスト.txt", 16, 0x15b6d005}, {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0, 0x00000000}, {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, 0x426f9ddc}}},
      {"test_read_format_rar_compress_best.rar", nullptr, {{"LibarchiveAddingTest.html", 20111, 0x5e05a663}, {"testdir/LibarchiveAddingTest.html", 20111, 0x5e05a663}, {"testdir/test.txt", 20, 0xbec8a242}}},
      {"test_read_format_rar_multi_lzss_blocks.rar", nullptr, {{"multi_lzss_blocks_test.txt", 20131111, 0x6ba21570}}},
      {"test_read_format_rar_filter.rar", nullptr, {{"bsdcat.exe", 204288, 0x4db10349}}},
      {"test_read_format_rar_subblock.rar", nullptr, {{"test.txt", 20, 0xbec8a242}}},
      {"test_read_format_rar4_encrypted_filenames.rar", "password", {{"a.txt", 18, 0xee5a6e55}, {"b.txt", 18, 0xa9fa1485}, {"c.txt", 18, 0x949a3d35}, {"d.txt", 18, 0x26bae125}}},
      {"test_read_format_rar4_solid_encrypted.rar", "password", {{"a.txt", 18, 0xee5a6e55}, {"b.txt", 18, 0xa9fa1485}, {"c.txt", 18, 0x949a3d35}, {"d.txt", 18, 0x26bae125}}},
      {"test_rar_multivolume_multiple_files.part1.rar", nullptr, {{"LibarchiveAddingTest.html", 20111, 0x5e05a663}, {"LibarchiveAddingTest2.html", 20111, 0x5e05a663}}},
      {"rar202-comment-nopsw.rar", nullptr, {{"FILE1.TXT", 7, 0x7a197dba}, {"FILE2.TXT", 7, 0x785fc3e3}}},
      {"rar3-comment-psw.rar", "password", {{"file1.txt", 0, 0x00000000}, {"file2.txt", 0, 0x00000000}}},
      {"rar3-comment-hpsw.rar", "password", {{"file1.txt", 0, 0x00000000}, {"file2.txt", 0, 0x00000000}}},
      {"rar3-subdirs.rar", nullptr, {{"sub/dir1/file1.txt", 6, 0xe229f704}, {"sub/dir2/file2.txt", 6, 0xc904a4c7}, {"sub/with space/long fn.txt", 8, 0x71b7247d}, {"sub/üȵĩöḋè/file.txt", 5, 0x2fec89c1}}},
      {"unicode.rar", nullptr, {{"уииоотивл.txt", 2, 0x6751fc53}, {"𝐀𝐁𝐁𝐂.txt", 2, 0x6751fc53}}},
      {"Rar15.rar", nullptr, {{"EXE/TEST.EXE", 45056, 0xcfb109c8}, {"JPG/TEST.JPG", 40372, 0x088814e3}, {"TECT.TXT", 15498, 0x9bd160fa}}},
      {"test_read_format_rar_ppmd_lzss_conversion.rar", nullptr, {{"ppmd_lzss_conversion_test.txt", 241647978, 0xf72b4477}}},
      {"rar15-comment.rar", nullptr, {{"FILE1.TXT", 7, 0xe27f07a9}, {"FILE2.TXT", 8, 0x3c4306f7}}},
      {"rar202-comment-psw.rar", "password", {{"FILE1.TXT", 7, 0x7a197dba}, {"FILE2.TXT", 7, 0x785fc3e3}}},
  };
  return samples;
}

bool HaveSamples() { return std::filesystem::exists(kFound); }

}  // namespace

TEST(RarReader, FoundSamplesExtractByteIdentical) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  for (const Sample& s : Samples()) {
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(kFound + "/" + s.file).c_str(), s.password)) << s.file << " " << vesk->GetLastError();
    EXPECT_FALSE(vesk->IsBrokenArchive()) << s.file;
    CrcStream out;
    EXPECT_TRUE(vesk->ExtractAllToStream(&out)) << s.file << " " << vesk->GetLastError();
    for (const Expected& e : s.files) {
      auto it = out.files.find(e.path);
      ASSERT_NE(it, out.files.end()) << s.file << " " << e.path;
      EXPECT_EQ(it->second.first, e.size) << s.file << " " << e.path;
      EXPECT_EQ(it->second.second, e.crc) << s.file << " " << e.path;
    }
    EXPECT_TRUE(sink.errors.empty()) << s.file << " " << (sink.errors.empty() ? "" : sink.errors.begin()->first);
  }
}

// The samples' files land on disk under their own names, folders included.
TEST(RarReader, ExtractsToFoldersWithUnicodeNames) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  ScratchDir dir;
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(kFound + "/rar3-subdirs.rar").c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/sub/with space/long fn.txt").size(), 8u);
  EXPECT_TRUE(Exists(dir / "out/sub/üȵĩöḋè/file.txt"));
  Vesk solid;
  ASSERT_TRUE(solid->Open(Wide(kFound + "/Rar.solid.rar").c_str(), nullptr));
  EXPECT_TRUE(solid->IsSolidArchive());
  ASSERT_TRUE(solid->ExtractAllTo(Wide(dir / "solid").c_str())) << solid->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "solid/тест.txt").size(), 15498u);
}

TEST(RarReader, WrongPasswordGivesError33) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  {
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(kFound + "/Rar.encrypted_filesOnly.rar").c_str(), "wrong"));
    CrcStream out;
    EXPECT_FALSE(vesk->ExtractAllToStream(&out));
    EXPECT_EQ(vesk->GetLastError(), VESK_E_WRONG_PASSWORD);
    EXPECT_EQ(sink.errors["jpg\\test.jpg"], VESK_E_WRONG_PASSWORD);
  }
  {
    Vesk vesk;
    EXPECT_FALSE(vesk->Open(Wide(kFound + "/Rar.encrypted_filesAndHeader.rar").c_str(), "wrong"));
    EXPECT_EQ(vesk->GetLastError(), VESK_E_WRONG_PASSWORD);
  }
  {
    Vesk vesk;
    EXPECT_FALSE(vesk->Open(Wide(kFound + "/Rar.encrypted_filesAndHeader.rar").c_str(), nullptr));
    EXPECT_EQ(vesk->GetLastError(), VESK_E_NO_PASSWORD);
  }
  // Each entry its own password: d.txt was sealed with another one.
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(kFound + "/test_read_format_rar4_encrypted.rar").c_str(), "password"));
  CrcStream out;
  EXPECT_FALSE(vesk->ExtractAllToStream(&out));
  EXPECT_EQ(sink.errors["d.txt"], VESK_E_WRONG_PASSWORD);
  EXPECT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(out.files["b.txt"].second, 0xa9fa1485u);
}

TEST(RarReader, CommentsAndVolumes) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(kFound + "/rar3-comment-psw.rar").c_str(), "password"));
  ASSERT_NE(vesk->GetArchiveComment(), nullptr);
  EXPECT_NE(std::wstring(vesk->GetArchiveComment()).find(L"comment"), std::wstring::npos);
  // A later volume alone is not an archive to open.
  Vesk later;
  EXPECT_FALSE(later->Open(Wide(kFound + "/Rar.multi.part02.rar").c_str(), nullptr));
  EXPECT_EQ(later->GetLastError(), VESK_E_NEXT_VOLUME);
}

// Skipping one entry of a solid archive drops its output only: the run goes on decoding it for
// the entries behind it.
TEST(RarReader, SkipInsideASolidRunKeepsTheRest) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  class SkipFirst : public ErrorSink {
   public:
    void OnStartFile(VeskItemInfo* item, int* skip, int*) override {
      if (item && item->wname && std::wstring(item->wname) == L"exe\\test.exe") *skip = 1;
    }
  } sink;
  Vesk vesk;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(kFound + "/Rar.solid.rar").c_str(), nullptr));
  CrcStream out;
  vesk->ExtractAllToStream(&out);
  EXPECT_EQ(out.files["jpg/test.jpg"].second, 0x088814e3u);
  EXPECT_EQ(out.files["\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt"].second, 0x9bd160fau);
  EXPECT_EQ(out.files["exe/test.exe"].first, 0u);
}

TEST(RarReader, RarFiveIsRefused) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  Vesk vesk;
  EXPECT_FALSE(vesk->Open(Wide(kFound + "/Rar5.rar").c_str(), nullptr));
  EXPECT_EQ(vesk->GetFileItemCount(), 0);
}

TEST(RarCrypt, PrimitivesAndKeyCache) {
  EXPECT_EQ(Crc32Update("abc", 3), 0xCADBBE3Du);
  RarCryptState a, b;
  RarKeyCache cache;
  const std::u16string pw = u"password";
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RarSetCryptKeys(&a, &cache, pw.data(), pw.size(), nullptr, salt, false, false);
  RarSetCryptKeys(&b, nullptr, pw.data(), pw.size(), nullptr, salt, false, false);
  EXPECT_EQ(memcmp(a.aesKey, b.aesKey, 16), 0);
  EXPECT_EQ(memcmp(a.aesIv, b.aesIv, 16), 0);
  uint8_t key[16], iv[16];
  EXPECT_TRUE(cache.Find(pw.data(), pw.size(), salt, false, key, iv));
  EXPECT_FALSE(cache.Find(pw.data(), pw.size(), nullptr, false, key, iv));
  uint8_t data[40] = {};
  EXPECT_EQ(RarAesDecryptCbc(&a, data, sizeof(data), data), 32u);
  // A password past the longest taken gives the key of its first units.
  std::u16string longer(200, u'x');
  RarSetCryptKeys(&a, nullptr, longer.data(), longer.size(), nullptr, nullptr, false, true);
  RarSetCryptKeys(&b, nullptr, longer.data(), kRarMaxPassword, nullptr, nullptr, false, true);
  EXPECT_EQ(memcmp(a.aesKey, b.aesKey, 16), 0);
}

// The 2.9 keys with and without the hands-off switch: a password of 80 bytes or more fills
// whole SHA-1 blocks from the caller's message, which the switch decides whether to change.
TEST(RarCrypt, KeysOfBothSha1Modes) {
  struct Case {
    size_t length;  // of a password of that many 'x' (8: "password")
    bool salted;
    bool handsOff;
    const char* key;
    const char* iv;
  };
  const Case cases[] = {
      {8, true, false, "413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"},
      {40, false, false, "03676f6ab508c9dc52c00be31865cdd0", "d03872b617e9ca1f5cd793c39283ddc8"},
      {40, false, true, "ed08ea3237ea5a39b7122f3645c58ed9", "d0dca72ca081c2b2109d1dbdcc18af21"},
      {40, true, false, "8f910a989630d776b3e3b9e1df6844ed", "0f29a336f5a93fd0efa7a945d3e530a9"},
      {40, true, true, "a1c3766ac99ef6ff4b45e4369f6c6a6b", "0f6d4d3161282ede98a1e806cdd7b0cd"},
  };
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto hex = [](const uint8_t* bytes) {
    std::string text;
    char two[3];
    for (int i = 0; i < 16; i++) {
      snprintf(two, sizeof(two), "%02x", bytes[i]);
      text += two;
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.salted ? " salted" : "") << (c.handsOff ? " hands-off" : ""));
    const std::u16string pw = c.length == 8 ? std::u16string(u"password") : std::u16string(c.length, u'x');
    RarCryptState state;
    RarSetCryptKeys(&state, nullptr, pw.data(), pw.size(), nullptr, c.salted ? salt : nullptr, false, c.handsOff);
    EXPECT_EQ(hex(state.aesKey), c.key);
    EXPECT_EQ(hex(state.aesIv), c.iv);
  }
}

// A crash check: damage anywhere may give an error or a listing; only a crash, a sanitizer
// report or a hang fails it. Entries go to a stream, so where files land is not checked here.
TEST(RarReader, MutatedArchivesNeverCrash) {
  if (!HaveSamples()) GTEST_SKIP() << "no samples at " << kFound;
  ScratchDir dir;
  unsigned x = 777;
  for (const char* name : {"test_read_format_rar_compress_best.rar", "Rar.solid.rar", "test_read_format_rar4_solid_encrypted.rar",
                           "test_read_format_rar_filter.rar", "Rar2.rar"}) {
    std::string archive = ReadFileBytes(kFound + "/" + name);
    for (int round = 0; round < 12; round++) {
      std::string bytes = archive;
      if (round == 0) bytes.resize(bytes.size() / 2);
      if (round == 1 && bytes.size() > 30) bytes[25] = bytes[26] = 0;  // header size below 7
      for (int k = 0; round > 1 && k < 1 + round % 4; k++) {
        x = x * 1103515245u + 12345u;
        size_t at = (x >> 8) % bytes.size();
        x = x * 1103515245u + 12345u;
        bytes[at] = static_cast<char>(x >> 24);
      }
      std::string path = dir / "m.rar";
      WriteFileBytes(path, bytes);
      Vesk vesk;
      if (vesk->Open(Wide(path).c_str(), "password")) {
        CrcStream out;
        vesk->ExtractAllToStream(&out);
      }
    }
  }
}
