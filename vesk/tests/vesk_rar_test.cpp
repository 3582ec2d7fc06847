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
#include <vector>
#include "RarCrypt.h"
#include "RarVm.h"

#include "RarTestWriter.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

const std::string kFound = testsupport::FoundSamples() + "rar";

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

// The samples' symbolic-link members, by the names their errors are reported under.
const std::map<std::string, std::vector<const char*>> kSampleLinks = {
    {"test_read_format_rar.rar", {"testlink"}},
    {"test_read_format_rar_unicode.rar", {"表だよ\\ファイル"}},
    {"test_read_format_rar_compress_best.rar", {"testlink"}},
};


}  // namespace

TEST(RarReader, FoundSamplesExtractByteIdentical) {
  SKIP_WITHOUT_SAMPLES("rar");
  for (const Sample& s : Samples()) {
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(kFound + "/" + s.file).c_str(), s.password)) << s.file << " " << vesk->GetLastError();
    EXPECT_FALSE(vesk->IsBrokenArchive()) << s.file;
    CrcStream out;
    // Symbolic links made on Unix are refused one by one; every file beside them comes out.
    const auto links = kSampleLinks.find(s.file);
    std::map<std::string, VeskError> refused;
    if (links != kSampleLinks.end())
      for (const char* link : links->second) refused[link] = VESK_E_NOT_SUPPORTED;
    EXPECT_EQ(vesk->ExtractAllToStream(&out) != FALSE, refused.empty()) << s.file << " " << vesk->GetLastError();
    for (const Expected& e : s.files) {
      auto it = out.files.find(e.path);
      ASSERT_NE(it, out.files.end()) << s.file << " " << e.path;
      EXPECT_EQ(it->second.first, e.size) << s.file << " " << e.path;
      EXPECT_EQ(it->second.second, e.crc) << s.file << " " << e.path;
    }
    EXPECT_EQ(sink.errors, refused) << s.file;
  }
}

// The samples' files land on disk under their own names, folders included.
TEST(RarReader, ExtractsToFoldersWithUnicodeNames) {
  SKIP_WITHOUT_SAMPLES("rar");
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
  SKIP_WITHOUT_SAMPLES("rar");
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
  SKIP_WITHOUT_SAMPLES("rar");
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
  SKIP_WITHOUT_SAMPLES("rar");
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
  SKIP_WITHOUT_SAMPLES("rar");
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
  SKIP_WITHOUT_SAMPLES("rar");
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

namespace {

std::string Le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; i++) s += static_cast<char>(v >> (8 * i));
  return s;
}

uint32_t Crc32(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One RAR block: CRC-16 (the low half of the CRC-32 of what follows it), type, flags, size, body.
std::string Block(int type, uint16_t flags, const std::string& body) {
  std::string rest = Le(static_cast<uint64_t>(type), 1) + Le(flags, 2) + Le(7 + body.size(), 2) + body;
  return Le(Crc32(rest) & 0xFFFF, 2) + rest;
}

// A stored file header for one piece of a file of the given whole size and CRC.
std::string StoredPart(const std::string& name, const std::string& piece, uint64_t whole, uint32_t crc,
                       uint16_t splitFlags) {
  std::string body = Le(piece.size(), 4) + Le(whole, 4) + Le(2, 1) + Le(crc, 4) + Le(0x5A8C6000, 4) + Le(29, 1) +
                     Le(0x30, 1) + Le(name.size(), 2) + Le(0x20, 4) + name;
  return Block(0x74, static_cast<uint16_t>(0x8000 | splitFlags), body) + piece;
}

// A volume set of new numbering whose first file is spread over all but the last volume, and
// whose second file lies wholly in the last one.
std::vector<std::string> StoredVolumeSet(int volumes, const std::string& spread, const std::string& last) {
  std::vector<std::string> set;
  const size_t piece = spread.size() / static_cast<size_t>(volumes - 1) + 1;
  for (int v = 0; v < volumes; v++) {
    std::string bytes = std::string("Rar!\x1A\x07\x00", 7);
    bytes += Block(0x73, static_cast<uint16_t>(0x0001 | 0x0010 | (v == 0 ? 0x0100 : 0)), std::string(6, '\0'));
    if (v < volumes - 1) {
      std::string part = spread.substr(static_cast<size_t>(v) * piece, piece);
      uint16_t split = static_cast<uint16_t>((v > 0 ? 0x01 : 0) | (v < volumes - 2 ? 0x02 : 0));
      uint32_t crc = v < volumes - 2 ? Crc32(part) : Crc32(spread);
      bytes += StoredPart("spread.bin", part, spread.size(), crc, split);
    } else {
      bytes += StoredPart("last.txt", last, last.size(), Crc32(last), 0);
    }
    bytes += Block(0x7B, v < volumes - 1 ? 0x0001 : 0, "");
    set.push_back(bytes);
  }
  return set;
}

}  // namespace

// Sets of ten and more "partNN" volumes go on with the same digit count (part09, part10); a
// missing volume fails the entry that runs into it and the open, never a shorter success.
TEST(RarReader, LongVolumeSetsKeepTheirDigitsAndMissVolumesLoudly) {
  const std::string spread = Mixed(12 * 3000, 4);
  const std::string last = "the last volume's own file\n";
  const std::vector<std::string> set = StoredVolumeSet(13, spread, last);
  for (int width : {1, 2, 3}) {
    SCOPED_TRACE(width);
    ScratchDir dir;
    auto name = [&](int n) {
      char number[16];
      snprintf(number, sizeof number, "%0*d", width, n);
      return dir / (std::string("x.part") + number + ".rar");
    };
    for (size_t v = 0; v < set.size(); v++) WriteFileBytes(name(static_cast<int>(v) + 1), set[v]);
    {
      Vesk vesk;
      ASSERT_TRUE(vesk->Open(Wide(name(1)).c_str(), nullptr)) << vesk->GetLastError();
      EXPECT_FALSE(vesk->IsBrokenArchive());
      ASSERT_EQ(vesk->GetFileItemCount(), 2);
      ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
      EXPECT_EQ(ReadFileBytes(dir / "out/spread.bin"), spread);
      EXPECT_EQ(ReadFileBytes(dir / "out/last.txt"), last);
    }
    std::filesystem::remove(name(12));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(name(1)).c_str(), nullptr)) << vesk->GetLastError();
    EXPECT_TRUE(vesk->IsBrokenArchive());
    EXPECT_EQ(vesk->GetLastError(), VESK_E_NEXT_VOLUME);
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "cut").c_str()));
    EXPECT_EQ(sink.errors["spread.bin"], VESK_E_NEXT_VOLUME);
  }
}

// A RAR 2.0 password is taken in the OEM code page, as the packer on a legacy system had it: "é"
// is the byte 0x82 in page 437, not its two UTF-8 bytes.
TEST(RarReader, OldPasswordIsTakenInTheOemCodePage) {
  std::string cipher = Mixed(32, 9);
  std::string plain = cipher;
  RarCryptState state;
  RarSetCryptKeys(&state, nullptr, nullptr, 0, "\x82", nullptr, true, false);
  RarDecrypt20(&state, reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  std::string body = Le(cipher.size(), 4) + Le(plain.size(), 4) + Le(2, 1) + Le(Crc32(plain), 4) + Le(0x5A8C6000, 4) +
                     Le(20, 1) + Le(0x30, 1) + Le(5, 2) + Le(0x20, 4) + "e.txt";
  std::string archive = std::string("Rar!\x1A\x07\x00", 7) + Block(0x73, 0, std::string(6, '\0')) +
                        Block(0x74, 0x8000 | 0x04, body) + cipher + Block(0x7B, 0, "");
  ScratchDir dir;
  WriteFileBytes(dir / "old.rar", archive);
  const char* saved = getenv("TAZLO_CODEPAGE");
  std::string keep = saved ? saved : "";
  setenv("TAZLO_CODEPAGE", "1252,437", 1);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "old.rar").c_str(), "\xC3\xA9")) << vesk->GetLastError();
  EXPECT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/e.txt"), plain);
  if (saved) setenv("TAZLO_CODEPAGE", keep.c_str(), 1);
  else unsetenv("TAZLO_CODEPAGE");
}

namespace {

// Bits most significant first, as the RAR 2.9 decoder reads them.
struct BitWriter {
  std::vector<int> bits;
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) bits.push_back((value >> i) & 1);
  }
  void Data(uint32_t v) {  // the filter machine's variable-length number
    if (v < 16) Put(v, 6);
    else if (v < 256) Put(0x100 | v, 10);
    else if (v < 0x10000) Put(0x20000 | v, 18);
    else {
      Put(3, 2);
      Put(v, 32);
    }
  }
  std::string Bytes() const {
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
      int b = 0;
      for (size_t k = 0; k < 8; k++) b = (b << 1) | (i + k < bits.size() ? bits[i + k] : 0);
      out += static_cast<char>(b);
    }
    return out;
  }
};

// A RAR 2.9 entry whose data is one filter over the whole block followed by the block as
// literals. Tables: literals 9 bits ("1" and the byte), end of block "00", filter code "01".
std::string FilteredEntry(const std::string& program, uint32_t r0, const std::string& block, uint32_t crc) {
  BitWriter w;
  w.Put(0, 2);  // a Huffman block, fresh tables
  for (int symbol = 0; symbol < 20; symbol++) w.Put(symbol == 2 || symbol == 9 || symbol == 18 || symbol == 19 ? 2 : 0, 4);
  for (int i = 0; i < 256; i++) w.Put(1, 2);  // length 9 for each literal
  w.Put(0, 2);                                // 256: length 2
  w.Put(0, 2);                                // 257: length 2
  w.Put(3, 2);                                // 138 zeros
  w.Put(127, 7);
  w.Put(2, 2);  // 8 zeros: the rest of all four tables
  w.Put(5, 3);
  BitWriter record;
  record.Data(0);  // the block starts here
  record.Data(static_cast<uint32_t>(block.size()));
  record.Put(1, 7);  // R0 given
  record.Data(r0);
  record.Data(static_cast<uint32_t>(program.size()));
  for (char c : program) record.Put(static_cast<uint8_t>(c), 8);
  std::string bytes = record.Bytes();
  w.Put(1, 2);  // filter code
  w.Put(0x30 | 6, 8);
  w.Put(static_cast<uint32_t>(bytes.size() - 7), 8);
  for (char c : bytes) w.Put(static_cast<uint8_t>(c), 8);
  for (char c : block) w.Put(0x100 | static_cast<uint8_t>(c), 9);
  w.Put(0, 2);  // end of block
  w.Put(0, 2);  // and of the file
  std::string data = w.Bytes() + std::string(8, '\0');
  std::string body = Le(data.size(), 4) + Le(block.size(), 4) + Le(2, 1) + Le(crc, 4) + Le(0x5A8C6000, 4) + Le(29, 1) +
                     Le(0x33, 1) + Le(5, 2) + Le(0x20, 4) + "f.bin";
  return std::string("Rar!\x1A\x07\x00", 7) + Block(0x73, 0, std::string(6, '\0')) + Block(0x74, 0x8000, body) + data +
         Block(0x7B, 0, "");
}

std::string WithCheckByte(std::string code) {
  code[0] = 0;
  for (size_t i = 1; i < code.size(); i++) code[0] = static_cast<char>(code[0] ^ code[i]);
  return code;
}

}  // namespace

// A filter program that no built-in routine matches is interpreted: the byte-delta transform
// written as a program gives the built-in routine's output; a program that never ends fails the
// entry with a data error.
TEST(RarReader, InterpretedFiltersAndEndlessOnes) {
  const std::string block = Mixed(3000, 5);
  // The byte-delta transform, assembled: loops over the channels and the bytes, byte-mode
  // memory operands, jumps by command index.
  const std::string delta = WithCheckByte(std::string(
      "\077\001\232\101\200\274\045\340\044\000\024\000\051\212\210\004\120\033\204\331\007\000\013\156\242\001\022"
      "\077\044\025\171\224\115\210\010\004\053\366\114\004\002\013\160",
      43));
  RarVm vm;
  ASSERT_TRUE(vm.Init());
  RarFilter builtIn;
  builtIn.standard = 6;
  builtIn.initR[0] = 3;
  builtIn.initR[4] = static_cast<uint32_t>(block.size());
  builtIn.globalData.assign(RarVm::kFixedGlobalSize, 0);
  for (int k = 0; k < 4; k++) builtIn.globalData[0x1C + k] = static_cast<char>(block.size() >> (8 * k));
  memcpy(vm.Memory(), block.data(), block.size());
  vm.Execute(&builtIn);
  const std::string want(reinterpret_cast<const char*>(builtIn.filteredData), builtIn.filteredSize);
  ASSERT_EQ(want.size(), block.size());

  // INC R0; JMP 0: a loop without end.
  BitWriter loop;
  loop.Put(0, 8);
  loop.Put(0, 1);
  loop.Put(0x6, 4);
  loop.Put(0, 1);
  loop.Put(0x8, 4);
  loop.Put(32, 6);
  loop.Put(0, 2);
  loop.Data(256);
  const std::string endless = WithCheckByte(loop.Bytes());

  struct Case {
    const char* what;
    std::string program;
    VeskError error;
  } cases[] = {{"delta program", delta, VESK_OK}, {"endless program", endless, VESK_E_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFileBytes(dir / "f.rar", FilteredEntry(c.program, 3, block, Crc32(want)));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "f.rar").c_str(), nullptr)) << vesk->GetLastError();
    EXPECT_EQ(vesk->ExtractAllTo(Wide(dir / "out").c_str()) != FALSE, c.error == VESK_OK) << vesk->GetLastError();
    if (c.error == VESK_OK) EXPECT_TRUE(ReadFileBytes(dir / "out/f.bin") == want);
    else EXPECT_EQ(sink.errors["f.bin"], c.error);
  }
}

// A stored CRC of 0 is checked like any other: damaged data cannot pass by zeroing the field.
// Only an empty entry has that CRC for real.
TEST(RarReader, ZeroCrcFieldIsChecked) {
  ScratchDir dir;
  struct Case {
    rartest::RarEntry entry;
    VeskError error;  // VESK_OK: extracts whole
  };
  const Case cases[] = {
      {{"damaged.txt", "these bytes do not have CRC 0", 2, 0x20, true, 0}, VESK_E_CRC},
      {{"empty.txt", "", 2, 0x20, true, 0}, VESK_OK},
      {{"right.txt", "these bytes carry their own CRC", 2, 0x20}, VESK_OK},
  };
  for (const Case& c : cases) {
    std::string path = dir / "crc.rar";
    WriteFileBytes(path, rartest::MakeRar({c.entry}));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(path).c_str(), nullptr)) << c.entry.name;
    RecordingStream out;
    EXPECT_EQ(vesk->ExtractAllToStream(&out) != FALSE, c.error == VESK_OK) << c.entry.name;
    if (c.error == VESK_OK) {
      EXPECT_TRUE(sink.errors.empty()) << c.entry.name;
    } else {
      EXPECT_EQ(sink.errors[c.entry.name], c.error) << c.entry.name;
    }
  }
}

// A symbolic link made on Unix (its mode in ATTR) lists as a link and is never written as a
// file holding its target's name; the files beside it come out, in a plain and a solid run.
TEST(RarReader, UnixSymbolicLinkIsRefusedNotWritten) {
  for (bool solid : {false, true}) {
    ScratchDir dir;
    std::string path = dir / "links.rar";
    WriteFileBytes(path, rartest::MakeRar({{"a.txt", "hello\n", 3, 0100644},
                                           {"link", "a.txt", 3, 0120777},
                                           {"b.txt", "world\n", 3, 0100644}},
                                          solid));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(path).c_str(), nullptr));
    ASSERT_EQ(vesk->GetFileItemCount(), 3);
    EXPECT_EQ(vesk->IsSolidArchive() != FALSE, solid);
    EXPECT_FALSE(vesk->GetFileItem(0)->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(vesk->GetFileItem(1)->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << solid;
    EXPECT_EQ(sink.errors["link"], VESK_E_NOT_SUPPORTED) << solid;
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "hello\n") << solid;
    EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "world\n") << solid;
    EXPECT_FALSE(Exists(dir / "out/link")) << solid;
  }
  // A Windows host's attributes never make a link, whatever their bits.
  ScratchDir dir;
  std::string path = dir / "plain.rar";
  WriteFileBytes(path, rartest::MakeRar({{"plain", "content", 2, 0x420}}));
  Vesk windows;
  ASSERT_TRUE(windows->Open(Wide(path).c_str(), nullptr));
  EXPECT_FALSE(windows->GetFileItem(0)->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// To a caller that makes links, a Unix link comes as its target, decoded and checked in its place
// in the run, never as a file's bytes; a target that fails its check or is longer than a path can
// be is an error of its own, and the items beside it come out.
TEST(RarReader, UnixSymbolicLinkGoesToACallerThatMakesLinks) {
  const std::string longTarget(5000, 'x');
  for (bool solid : {false, true}) {
    ScratchDir dir;
    std::string path = dir / "links.rar";
    WriteFileBytes(path, rartest::MakeRar({{"a.txt", "hello\n", 3, 0100644},
                                           {"sub/link", "../a.txt", 3, 0120777},
                                           {"bad", "a.txt", 3, 0120777, true, 0x12345678},
                                           {"long", longTarget, 3, 0120777},
                                           {"b.txt", "world\n", 3, 0100644}},
                                          solid));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(path).c_str(), nullptr));
    LinkRecordingStream out;
    EXPECT_FALSE(vesk->ExtractAllToStream(&out)) << solid;
    const std::map<std::string, std::string> links = {{"sub/link", "../a.txt"}};
    EXPECT_EQ(out.links, links) << solid;
    const std::map<std::string, VeskError> errors = {{"bad", VESK_E_CRC}, {"long", VESK_E_NOT_SUPPORTED}};
    EXPECT_EQ(sink.errors, errors) << solid;
    EXPECT_EQ(out.files["a.txt"], "hello\n") << solid;
    EXPECT_EQ(out.files["b.txt"], "world\n") << solid;
    for (const char* link : {"sub/link", "bad", "long"}) EXPECT_EQ(out.files[link], "") << solid << " " << link;
  }
}

// Damage is reported where it is and goes no further than it must: a header whose check fails
// is passed over to the next block that checks (the archive opens as broken, the items behind it
// listed), a name that climbs out of the target is listed and fails alone, and damaged data in a
// solid run is an error of each item it takes with it.
TEST(RarReader, DamageIsReportedByItemAndTheRestStays) {
  const std::vector<rartest::RarEntry> three = {{"a.txt", "first\n"}, {"b.txt", "second\n"}, {"c.txt", "third\n"}};
  auto flipped = [](std::string bytes, const std::string& near) {
    bytes[bytes.find(near)] ^= 0x20;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool broken;                              // the open reports damaged headers
    std::vector<std::string> listed;          // names as listed
    std::map<std::string, VeskError> errors;  // item errors of the extraction
  };
  std::string solid;
  if (testsupport::SamplesFor("solid data", "rar/Rar.solid.rar")) {
    solid = ReadFileBytes(kFound + "/Rar.solid.rar");
    solid[solid.size() / 4] ^= 0xFF;
  }
  const Case cases[] = {
      {"second header", flipped(rartest::MakeRar(three), "b.txt"), true, {"a.txt", "c.txt"}, {}},
      {"first header", flipped(rartest::MakeRar(three), "a.txt"), true, {"b.txt", "c.txt"}, {}},
      {"climbing name",
       rartest::MakeRar({{"a.txt", "first\n"}, {"x/../../evil.txt", "evil\n"}, {"c.txt", "third\n"}}),
       false,
       {"a.txt", "x\\..\\..\\evil.txt", "c.txt"},
       {{"x\\..\\..\\evil.txt", VESK_E_NAME_REFUSED}}},
      {"solid data", solid, false, {}, {{"exe\\test.exe", VESK_E_CRC}, {"jpg\\test.jpg", VESK_E_CRC}}},
  };
  for (const Case& c : cases) {
    if (c.bytes.empty()) continue;  // said above
    ScratchDir dir;
    WriteFileBytes(dir / "d.rar", c.bytes);
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "d.rar").c_str(), nullptr)) << c.name;
    EXPECT_EQ(vesk->IsBrokenArchive() != FALSE, c.broken) << c.name;
    if (c.broken) {
      EXPECT_EQ(vesk->GetLastError(), VESK_E_HEADER) << c.name;
    }
    if (!c.listed.empty()) {
      std::vector<std::string> listed;
      for (int i = 0; i < vesk->GetFileItemCount(); i++) listed.push_back(winplat::WideToUtf8(vesk->GetFileItem(i)->wname));
      EXPECT_EQ(listed, c.listed) << c.name;
    }
    EXPECT_EQ(vesk->ExtractAllTo(Wide(dir / "out").c_str()) != FALSE, c.errors.empty()) << c.name;
    EXPECT_EQ(sink.errors, c.errors) << c.name;
    // Every listed item without an error of its own came out.
    for (const std::string& name : c.listed) {
      if (c.errors.count(name)) continue;
      EXPECT_TRUE(Exists(dir / ("out/" + name))) << c.name << ": " << name;
    }
    EXPECT_FALSE(Exists(dir / "evil.txt")) << c.name;
  }
}
