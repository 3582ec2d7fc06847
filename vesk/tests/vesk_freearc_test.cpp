// FreeArc archives through the library object: the real sample lists its names, sizes and
// CRCs; archives from a small writer show the method texts, encrypted control blocks and
// damage. Item data is never extracted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include "EggTestWriter.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"
#include "VeskUnArc.h"

using namespace vesktest;

namespace {

using W = AlzTestWriter;

// Control blocks as FreeArc lays them out, packed with raw LZMA.
class ArcTestWriter {
 public:
  // One entry of the directory block; Build writes each field as its own column across all files,
  // so the fields of one file never sit side by side in the output.
  struct File {
    std::string name;
    uint64_t directory;  // index into directories
    uint64_t size;
    uint32_t time;
    bool folder;
    uint32_t crc;
  };
  // Index 0 is the root, and its empty name makes a file with directory 0 list under its bare
  // name, as readme.txt does in TwoFiles.
  std::vector<std::string> directories = {""};
  std::vector<File> files;
  std::string dataMethod = "storing";
  std::string directoryMethod = "lzma:1mb:normal:bt4:32";
  std::string footerMethod = "lzma:1mb:normal:bt4:32";
  // Only the packed directory uses this lc; the footer list is always packed with lc 3. No LZMA
  // properties reach the archive, so the reader must take lc from directoryMethod: a mismatch
  // fails, and declaring lc0 for an lc 0 stream opens.
  int lc = 3;  // of the LZMA stream the writer makes
  uint64_t declaredDirectorySize = 0;  // 0: the real one

  // The length counts the 7-bit groups v needs, capped at 8, and the first byte's low bits hold
  // length-1 ones and a zero, with v shifted above them. For 193, 193 >> 7 is 1, so length is 2
  // and (193 << 2) | 1 = 0x305 is written as 05 03. With the cap, 8 bytes carry 56 bits of v.
  static void Number(std::string& out, uint64_t v) {
    int length = 1;
    while (length < 8 && (v >> (7 * length)) != 0) length++;
    W::PutN(out, (v << length) | ((1ull << (length - 1)) - 1), length);
  }
  static void Text(std::string& out, const std::string& s) { out += s + '\0'; }
  // props is a local that is dropped, so the packed stream goes into the archive without any
  // property bytes.
  static std::string Lzma(const std::string& in, int lc) {
    Byte props[LZMA_PROPS_SIZE];
    return EggTestWriter::RawLzma(in, props, 1 << 20, lc, false);
  }
  static uint32_t Crc(const std::string& s) { return W::Crc(s); }

  // Output order is the signature, eight zero bytes, the packed directory, the packed footer list,
  // and the descriptor last. The reader looks for the descriptor in the file's last 4096 bytes, so
  // it must end the file.
  std::string Build() const {
    std::string dir;
    Number(dir, 1);  // one solid block holding every file
    Number(dir, files.size());
    Text(dir, dataMethod);
    Number(dir, 8);  // the data block sits 8 bytes in front of the directory block
    Number(dir, 0);
    Number(dir, directories.size());
    // After the directory names come the file columns: names, directory indices, sizes, 4-byte
    // times, one folder byte and 4-byte CRCs.
    for (const auto& d : directories) Text(dir, d);
    for (const auto& f : files) Text(dir, f.name);
    for (const auto& f : files) Number(dir, f.directory);
    for (const auto& f : files) Number(dir, f.size);
    for (const auto& f : files) W::Put32(dir, f.time);
    for (const auto& f : files) dir += static_cast<char>(f.folder ? 1 : 0);
    for (const auto& f : files) W::Put32(dir, f.crc);

    std::string out = "ArC\1";
    W::Put32(out, 0);
    W::Put32(out, 0);  // where the data block would be
    uint64_t dirPos = out.size();
    std::string dirPacked = Lzma(dir, lc);
    out += dirPacked;

    std::string list;
    Number(list, 1);
    Number(list, 3);  // directory block
    Text(list, directoryMethod);
    std::string footerPacked = Lzma(list, 3);  // placeholder length, fixed below
    // The footer block starts right behind the packed directory, so footerPos - dirPos below
    // equals dirPacked.size().
    uint64_t footerPos = out.size();
    list.clear();
    Number(list, 1);
    Number(list, 3);
    Text(list, directoryMethod);
    Number(list, footerPos - dirPos);
    // A nonzero declaredDirectorySize replaces the real decoded size, so the huge-size case
    // declares a length the stream cannot deliver.
    Number(list, declaredDirectorySize ? declaredDirectorySize : dir.size());
    Number(list, dirPacked.size());
    W::Put32(list, Crc(dir));
    footerPacked = Lzma(list, 3);
    out += footerPacked;

    // The descriptor ends with a CRC over its own earlier bytes, so a change to any field before
    // it also changes that word.
    std::string descriptor = "ArC\1";
    Number(descriptor, 4);
    Text(descriptor, footerMethod);
    Number(descriptor, list.size());
    Number(descriptor, footerPacked.size());
    W::Put32(descriptor, Crc(list));
    W::Put32(descriptor, Crc(descriptor));
    return out + descriptor;
  }
};

// Four entries: a root file, a folder in docs, a file in docs\old, and one whose directory index 9
// lies past the three directories. That last one is expected under its bare name.
ArcTestWriter TwoFiles() {
  ArcTestWriter w;
  w.directories = {"", "docs", "docs\\old"};
  w.files = {{"readme.txt", 0, 12, 0x5F5E1000, false, 0x11223344},
             {"old", 1, 0, 0x5F5E1000, true, 0},
             {"notes.txt", 2, 70000, 0x12345678, false, 0xCAFEF00D},
             {"stray.txt", 9, 5, 0, false, 0x1}};  // directory index out of range
  return w;
}

}  // namespace

// Listing works, but the items report VESK_METHOD_UNKNOWN and a packed size of UINT64_MAX.
// ExtractAllTo fails with VESK_E_NOT_SUPPORTED and creates nothing.
TEST(FreeArcReader, FoundSampleListsNamesSizesAndCrcs) {
  SKIP_WITHOUT_SAMPLES("freearc/t.freearc.arc");
  std::string sample = testsupport::FoundSamples() + "freearc/t.freearc.arc";
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(sample).c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_FREEARC);
  EXPECT_FALSE(vesk->IsBrokenArchive());
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  const uint32_t crc42 = 0x3224B088;  // both files hold "42"
  for (int i = 0; i < 2; i++) {
    const VeskItemInfo* item = vesk->GetFileItem(i);
    EXPECT_STREQ(item->wname, i == 0 ? L"t.txt" : L"t2.txt");
    EXPECT_EQ(item->unpackedSize, 2);
    EXPECT_EQ(item->crc, crc42);
    EXPECT_EQ(item->method, VESK_METHOD_UNKNOWN);
    EXPECT_EQ(item->packedSize, UINT64_MAX);
  }
  ScratchDir dir;
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(vesk->GetLastError(), VESK_E_NOT_SUPPORTED);
  EXPECT_FALSE(Exists(dir / "out/t.txt"));
}

TEST(FreeArcReader, WrittenArchiveListsFoldersTimesAndPaths) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.arc", TwoFiles().Build());
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "a.arc").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_FREEARC);
  ASSERT_EQ(vesk->GetFileItemCount(), 4);
  // A folder entry carries attribute 0x10, and its path joins its directory's name with its own.
  // notes.txt takes the whole docs\old prefix from directory 2.
  struct Want {
    const wchar_t* name;
    int64_t size;
    uint32_t attributes, crc;
  } want[] = {{L"readme.txt", 12, 0, 0x11223344},
              {L"docs\\old", 0, 0x10, 0},
              {L"docs\\old\\notes.txt", 70000, 0, 0xCAFEF00D},
              {L"stray.txt", 5, 0, 0x1}};
  for (int i = 0; i < 4; i++) {
    const VeskItemInfo* item = vesk->GetFileItem(i);
    EXPECT_STREQ(item->wname, want[i].name);
    EXPECT_EQ(item->unpackedSize, want[i].size) << i;
    EXPECT_EQ(item->attributes, want[i].attributes) << i;
    EXPECT_EQ(item->crc, want[i].crc) << i;
  }
  const VeskItemInfo* first = vesk->GetFileItem(0);
  EXPECT_EQ(first->timeValue, 0x5F5E1000);
  // FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before the Unix epoch.
  // The stored 0x5F5E1000 is 1600000000, so the expected ticks are (1600000000 + 11644473600) *
  // 10000000.
  uint64_t ticks = (static_cast<uint64_t>(first->fileTime.dwHighDateTime) << 32) | first->fileTime.dwLowDateTime;
  EXPECT_EQ(ticks, (0x5F5E1000ull + 11644473600ull) * 10000000ull);
}

// Each case starts from TwoFiles and changes one thing. Only the encrypted footer expects
// VESK_E_ENCRYPTION; an encrypted directory expects VESK_E_HEADER like the other damage.
TEST(FreeArcReader, MethodsAndDamage) {
  struct Case {
    const char* what;
    void (*change)(ArcTestWriter*);
    VeskError error;  // VESK_OK: opens
  } cases[] = {
      {"plain", [](ArcTestWriter*) {}, VESK_OK},
      {"lzma2 data block", [](ArcTestWriter* w) { w->dataMethod = "lzma2:64m"; }, VESK_E_HEADER},
      {"encrypted footer", [](ArcTestWriter* w) { w->footerMethod = "lzma:1mb+aes-256"; }, VESK_E_ENCRYPTION},
      {"encrypted directory", [](ArcTestWriter* w) { w->directoryMethod = "lzma+aes-128"; }, VESK_E_HEADER},
      {"lc beyond LZMA's range", [](ArcTestWriter* w) { w->directoryMethod = "lzma:lc9"; }, VESK_E_HEADER},
      {"other lc than the stream's", [](ArcTestWriter* w) { w->lc = 0; }, VESK_E_HEADER},
      {"stream's own lc declared", [](ArcTestWriter* w) { w->lc = 0, w->directoryMethod = "lzma:1m:lc0"; }, VESK_OK},
      {"zero dictionary", [](ArcTestWriter* w) { w->directoryMethod = "lzma:dx"; }, VESK_E_HEADER},
      {"huge decoded size", [](ArcTestWriter* w) { w->declaredDirectorySize = 0xFFFFFFFFFFFFF8ull; }, VESK_E_HEADER},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    ArcTestWriter w = TwoFiles();
    c.change(&w);
    WriteFileBytes(dir / "a.arc", w.Build());
    Vesk vesk;
    BOOL opened = vesk->Open(Wide(dir / "a.arc").c_str(), nullptr);
    EXPECT_EQ(opened != FALSE, c.error == VESK_OK) << c.what;
    if (!opened) {
      EXPECT_EQ(vesk->GetLastError(), c.error) << c.what;
    }
  }
  // No footer descriptor in the last 4096 bytes.
  WriteFileBytes(dir / "none.arc", "ArC\1" + std::string(5000, 'x'));
  Vesk vesk;
  EXPECT_FALSE(vesk->Open(Wide(dir / "none.arc").c_str(), nullptr));
  EXPECT_EQ(vesk->GetLastError(), VESK_E_ARC_NO_FOOTER);
  // Flipped bytes anywhere: an error or a listing, never a crash.
  const std::string good = TwoFiles().Build();
  // The loop starts at 4, so the signature stays intact. The result of Open is ignored; the check
  // is only that every altered file returns.
  for (size_t at = 4; at < good.size(); at++) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x21);
    WriteFileBytes(dir / "bad.arc", s);
    Vesk v;
    v->Open(Wide(dir / "bad.arc").c_str(), nullptr);
  }
}

// The low bits of the first byte give the length. 0x02 ends in 0, so it is one byte with value 1.
// 0x0305 ends in 01, two bytes, 0x305 >> 2 = 193. 0x010003 ends in 011, three bytes, value 8192.
// 0xFF puts the next eight bytes in plain. A lone 0x01 announces two bytes and fails, as empty
// input does.
TEST(FreeArcReader, NumbersAndMethodTexts) {
  struct Number {
    std::string bytes;
    bool ok;
    uint64_t value;
  } numbers[] = {{"\x02", true, 1},
                 {"\x05\x03", true, 193},
                 {std::string("\x03\x00\x01", 3), true, 8192},
                 {std::string("\x7F\x00\x00\x00\x00\x00\x00\x01", 8), true, 1ull << 48},
                 {std::string("\xFF\x01\x00\x00\x00\x00\x00\x00\x80", 9), true, 0x8000000000000001ull},
                 {"\x01", false, 0},
                 {"", false, 0}};
  for (const Number& n : numbers) {
    size_t at = 0;
    uint64_t value = 0;
    EXPECT_EQ(ReadArcNumber(reinterpret_cast<const BYTE*>(n.bytes.data()), n.bytes.size(), &at, &value), n.ok);
    if (n.ok) {
      EXPECT_EQ(value, n.value);
      EXPECT_EQ(at, n.bytes.size());
    }
  }
  // Plain lzma defaults to a 64 MiB dictionary, lc 3, lp 0 and pb 2, and case is ignored. Options
  // such as normal, bt4, mc16 and fb=32 are passed over. A bare size, d1m, d=16^ and dz set the
  // dictionary. A cipher after lzma sets encrypted and leaves the default dictionary; one before
  // it does not. lzma2 fails.
  struct Method {
    const char* text;
    bool ok;
    uint64_t dictionary;
    uint32_t lc, lp, pb;
    bool encrypted;
  } methods[] = {{"lzma", true, 64u << 20, 3, 0, 2, false},
                 {"LZMA:d1m:lc4:lp1:pb0", true, 1u << 20, 4, 1, 0, false},
                 {"lzma:64m:normal:bt4:32", true, 64u << 20, 3, 0, 2, false},
                 {"lzma:8k::mc16:fb=32", true, 8192, 3, 0, 2, false},
                 {"lzma:d=16^:lc=2", true, 1u << 16, 2, 0, 2, false},
                 {"lzma:dz", true, 0, 3, 0, 2, false},
                 {"lzma:d1m+aes-256", true, 64u << 20, 3, 0, 2, true},
                 {"aes-128+lzma:d2m", true, 2u << 20, 3, 0, 2, false},
                 {"twofish", true, 64u << 20, 3, 0, 2, true},
                 {"delta+lzma2:64m", false, 0, 0, 0, 0, false},
                 {"exe+lzma:4m", true, 4u << 20, 3, 0, 2, false}};
  for (const Method& m : methods) {
    ArcMethodParams p;
    EXPECT_EQ(ParseArcMethodChain(m.text, &p), m.ok) << m.text;
    if (!m.ok) continue;
    EXPECT_EQ(p.dictionary, m.dictionary) << m.text;
    EXPECT_EQ(p.lc, m.lc) << m.text;
    EXPECT_EQ(p.lp, m.lp) << m.text;
    EXPECT_EQ(p.pb, m.pb) << m.text;
    EXPECT_EQ(p.encrypted, m.encrypted) << m.text;
  }
}
