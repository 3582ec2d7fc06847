// ZIP archives through the library object: archives made by zip and 7zz at test time, hand-built
// archives for hostile and damaged cases, and real samples read in place.
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "Utf8Compose.h"
#include "VeskInStream.h"
#include "VeskMan.h"
#include "VeskOutStream.h"
#include "VeskTestUtil.h"
#include "VeskUnZip.h"

using namespace vesktest;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>("abcdefghij \n0123"[(x >> 16) & 15]);
  }
  return s;
}

// A tree with text, binary, an empty file, an empty folder and a nested folder.
void MakeTree(const std::string& root) {
  RunIn(".", "mkdir -p " + Quote(root + "/sub/deeper") + " " + Quote(root + "/emptydir"));
  WriteFileBytes(root + "/a.txt", "hello\n");
  WriteFileBytes(root + "/empty", "");
  WriteFileBytes(root + "/sub/text.txt", Pattern(200000, 1));
  std::string binary;
  for (int i = 0; i < 150000; i++) binary += static_cast<char>((static_cast<unsigned>(i) * 2654435761u) >> 24);
  WriteFileBytes(root + "/sub/deeper/bin.dat", binary);
  WriteFileBytes(root + "/sub/\xC3\xBCn\xC3\xAF c\xC3\xB6" "de.txt", "unicode\n");
}

bool SameTree(const std::string& a, const std::string& b) {
  return RunIn(".", "diff -r " + Quote(a) + " " + Quote(b) + " >/dev/null") == 0;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string* s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

// Builds ZIP archives entry by entry, including ones no real writer makes.
struct ZipEntry {
  std::string name;
  std::string data;         // as stored
  uint16_t method = VESK_METHOD_STORE;
  uint32_t crc = 0;
  uint32_t unpacked = 0;
  uint32_t packed32 = 0;    // 0: the data's size
  uint16_t flags = 0;
  std::string localExtra;
  std::string centralExtra;
  uint32_t centralUnpacked32 = 0;  // 0: unpacked
};

ZipEntry Stored(const std::string& name, const std::string& data) {
  ZipEntry e;
  e.name = name;
  e.data = data;
  e.crc = Crc(data);
  e.unpacked = static_cast<uint32_t>(data.size());
  return e;
}

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out, dir;
  for (const ZipEntry& e : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t packed = e.packed32 ? e.packed32 : static_cast<uint32_t>(e.data.size());
    Put32(&out, 0x04034b50);
    Put16(&out, 20);
    Put16(&out, e.flags);
    Put16(&out, e.method);
    Put32(&out, 0x5A8C6000);  // 2025-04-12 12:00
    Put32(&out, e.crc);
    Put32(&out, packed);
    Put32(&out, e.unpacked);
    Put16(&out, static_cast<uint32_t>(e.name.size()));
    Put16(&out, static_cast<uint32_t>(e.localExtra.size()));
    out += e.name + e.localExtra + e.data;

    Put32(&dir, 0x02014b50);
    Put16(&dir, 20);
    Put16(&dir, 20);
    Put16(&dir, e.flags);
    Put16(&dir, e.method);
    Put32(&dir, 0x5A8C6000);
    Put32(&dir, e.crc);
    Put32(&dir, packed);
    Put32(&dir, e.centralUnpacked32 ? e.centralUnpacked32 : e.unpacked);
    Put16(&dir, static_cast<uint32_t>(e.name.size()));
    Put16(&dir, static_cast<uint32_t>(e.centralExtra.size()));
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put32(&dir, 0);
    Put32(&dir, offset);
    dir += e.name + e.centralExtra;
  }
  uint32_t dirOffset = static_cast<uint32_t>(out.size());
  out += dir;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(entries.size()));
  Put16(&out, static_cast<uint32_t>(entries.size()));
  Put32(&out, static_cast<uint32_t>(dir.size()));
  Put32(&out, dirOffset);
  Put16(&out, 0);
  return out;
}

std::string ExtraBlock(uint16_t id, const std::string& data) {
  std::string s;
  Put16(&s, id);
  Put16(&s, static_cast<uint32_t>(data.size()));
  return s + data;
}

// Where the data of the entry named so begins, by its local header.
size_t DataOffset(const std::string& zip, const std::string& name) {
  for (size_t at = 0; (at = zip.find("PK\3\4", at)) != std::string::npos; at += 4) {
    size_t nameLength = static_cast<uint8_t>(zip[at + 26]) | (static_cast<uint8_t>(zip[at + 27]) << 8);
    size_t extraLength = static_cast<uint8_t>(zip[at + 28]) | (static_cast<uint8_t>(zip[at + 29]) << 8);
    if (zip.compare(at + 30, nameLength, name) == 0) return at + 30 + nameLength + extraLength;
  }
  return std::string::npos;
}

// A minimal PE image (one section, image ends at 0x400) to put in front of an archive.
std::string PeStub() {
  std::string s(0x400, '\0');
  s[0] = 'M';
  s[1] = 'Z';
  s[60] = 0x40;
  memcpy(&s[0x40], "PE\0\0", 4);
  s[0x44] = 0x4C;  // i386
  s[0x45] = 0x01;
  s[0x46] = 1;     // one section
  s[0x54] = static_cast<char>(0xE0);  // optional header size
  s[0x58] = 0x0B;  // PE32 magic
  s[0x59] = 0x01;
  size_t section = 0x58 + 0xE0;
  memcpy(&s[section], ".text\0\0\0", 8);
  s[section + 16] = 0x00;  // SizeOfRawData 0x200
  s[section + 17] = 0x02;
  s[section + 20] = 0x00;  // PointerToRawData 0x200
  s[section + 21] = 0x02;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Archives made by the peers extract byte-identical.

struct PeerCase {
  const char* label;
  const char* tool;
  const char* command;   // run in src/, writes ../a.zip (or the file named by archive)
  const char* archive;   // the file to open
  const char* password;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.label; }

class ZipPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ZipPeers, ExtractByteIdentical) {
  const PeerCase& c = GetParam();
  if (!HaveTool(c.tool) || !HaveTool("diff")) GTEST_SKIP() << c.tool << " missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", c.command), 0) << c.command;
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / c.archive).c_str(), c.password)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_ZIP);
  EXPECT_FALSE(vesk->IsBrokenArchive());
  EXPECT_EQ(vesk->IsEncryptedArchive() != 0, c.password != nullptr);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_TRUE(SameTree(dir / "src", dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZipPeers,
    ::testing::Values(
        PeerCase{"ZipStored", "zip", "zip -qr -0 ../a.zip .", "a.zip", nullptr},
        PeerCase{"ZipDeflate", "zip", "zip -qr -9 ../a.zip .", "a.zip", nullptr},
        PeerCase{"ZipBzip2", "zip", "zip -qr -Z bzip2 ../a.zip .", "a.zip", nullptr},
        PeerCase{"ZipCrypto", "zip", "zip -qr -e -P 'p\xC3\xA4ss word' ../a.zip .", "a.zip", "p\xC3\xA4ss word"},
        // A password in a legacy code page (not UTF-8) keeps its bytes through the secret holder.
        PeerCase{"ZipCryptoLegacyBytes", "zip", "zip -qr -e -P '\xB0\xA1pw' ../a.zip .", "a.zip", "\xB0\xA1pw"},
        PeerCase{"Zip64", "zip", "zip -qr -fz ../a.zip .", "a.zip", nullptr},
        PeerCase{"Split", "zip", "zip -qr -s 64k ../a.zip . && test -f ../a.z01", "a.zip", nullptr},
        // Written to a pipe: sizes follow the data in descriptors, ZIP64 descriptors with -fz.
        PeerCase{"Descriptors", "zip", "zip -qr - . | cat > ../a.zip", "a.zip", nullptr},
        PeerCase{"Zip64Descriptors", "zip", "zip -qr -fz - . | cat > ../a.zip", "a.zip", nullptr},
        PeerCase{"SevenDeflate64", "7zz", "7zz a -tzip -mm=Deflate64 ../a.zip .", "a.zip", nullptr},
        PeerCase{"SevenLzma", "7zz", "7zz a -tzip -mm=LZMA ../a.zip .", "a.zip", nullptr},
        PeerCase{"SevenAes128", "7zz", "7zz a -tzip -ppw -mem=AES128 ../a.zip .", "a.zip", "pw"},
        PeerCase{"SevenAes192", "7zz", "7zz a -tzip -ppw -mem=AES192 ../a.zip .", "a.zip", "pw"},
        PeerCase{"SevenAes256", "7zz", "7zz a -tzip -ppw -mem=AES256 ../a.zip .", "a.zip", "pw"},
        PeerCase{"SevenZipCrypto", "7zz", "7zz a -tzip -ppw -mem=ZipCrypto ../a.zip .", "a.zip", "pw"},
        PeerCase{"SevenLzmaAes", "7zz", "7zz a -tzip -mm=LZMA -ppw -mem=AES256 ../a.zip .", "a.zip", "pw"},
        PeerCase{"SevenDeflate64Aes192", "7zz", "7zz a -tzip -mm=Deflate64 -ppw -mem=AES192 ../a.zip .", "a.zip", "pw"},
        PeerCase{"SevenBzip2ZipCrypto", "7zz", "7zz a -tzip -mm=BZip2 -ppw -mem=ZipCrypto ../a.zip .", "a.zip", "pw"}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

// An archive behind a program stub, with offsets counted from the archive (as cat leaves them)
// and from the file (after zip -A, which cannot adjust ZIP64 archives).
TEST(ZipReader, ArchiveBehindProgramStub) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  for (bool adjusted : {false, true}) {
    for (const char* options : {"-qr", "-qr -fz"}) {
      if (adjusted && strstr(options, "-fz")) continue;
      ScratchDir dir;
      MakeTree(dir / "src");
      ASSERT_EQ(RunIn(dir / "src", std::string("zip ") + options + " ../a.zip ."), 0);
      WriteFileBytes(dir / "a.exe", PeStub() + ReadFileBytes(dir / "a.zip"));
      if (adjusted) {
        ASSERT_EQ(RunIn(".", "zip -qA " + Quote(dir / "a.exe")), 0);
      }
      Vesk vesk;
      ASSERT_TRUE(vesk->Open(Wide(dir / "a.exe").c_str(), nullptr)) << vesk->GetLastError();
      EXPECT_EQ(vesk->GetFormat(), VESK_FMT_ZIP);
      EXPECT_FALSE(vesk->IsBrokenArchive());
      ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
      EXPECT_TRUE(SameTree(dir / "src", dir / "out")) << "adjusted " << adjusted << " " << options;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Passwords

struct PasswordCase {
  const char* label;
  const char* tool;
  const char* command;
  const char* password;
  VeskError expected;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.label; }

class ZipPasswords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(ZipPasswords, WrongOrMissingPasswordFailsAndWritesNothing) {
  const PasswordCase& c = GetParam();
  if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  // Several entries: a traditional header passes a wrong password in 1 case of 256, so one
  // entry in four is enough to see the refusal every time.
  for (int i = 0; i < 4; i++) WriteFileBytes(dir / ("src/f" + std::to_string(i)), Pattern(5000, i));
  ASSERT_EQ(RunIn(dir / "src", c.command), 0);
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "a.zip").c_str(), c.password)) << vesk->GetLastError();
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  ASSERT_EQ(sink.errors.size(), 4u);
  int refused = 0;
  for (auto& [name, error] : sink.errors) {
    if (error == c.expected) {
      refused++;
    } else {
      // The 1-in-256 case decodes garbage: the inflater refuses it, or the CRC does.
      EXPECT_TRUE(error == VESK_E_CRC || error == VESK_E_DATA) << name << " " << error;
    }
  }
  EXPECT_GE(refused, 1);
  if (c.expected == VESK_E_NO_PASSWORD) {
    EXPECT_EQ(refused, 4);
  }
  // Nothing half-decoded stays behind.
  int files = 0;
  if (Exists(dir / "out"))
    for (auto& e : std::filesystem::recursive_directory_iterator(dir / "out")) files += e.is_regular_file();
  EXPECT_EQ(files, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ZipPasswords,
    ::testing::Values(
        PasswordCase{"ZipCryptoWrong", "zip", "zip -q -e -P right ../a.zip f0 f1 f2 f3", "wrong", VESK_E_WRONG_PASSWORD},
        PasswordCase{"ZipCryptoMissing", "zip", "zip -q -e -P right ../a.zip f0 f1 f2 f3", nullptr, VESK_E_NO_PASSWORD},
        PasswordCase{"Aes256Wrong", "7zz", "7zz a -tzip -pright -mem=AES256 ../a.zip f0 f1 f2 f3", "wrong", VESK_E_WRONG_PASSWORD},
        PasswordCase{"Aes192Missing", "7zz", "7zz a -tzip -pright -mem=AES192 ../a.zip f0 f1 f2 f3", nullptr, VESK_E_NO_PASSWORD},
        PasswordCase{"LzmaAesWrong", "7zz", "7zz a -tzip -mm=LZMA -pright -mem=AES128 ../a.zip f0 f1 f2 f3", "wrong", VESK_E_WRONG_PASSWORD}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Damaged and hostile archives

// A damaged entry reports its own error; the entries around it still extract.
TEST(ZipReader, CorruptedEntryFailsAloneWithItsError) {
  struct Case {
    const char* label;
    std::string archive;
    VeskError expected;
  };
  std::string a = Pattern(3000, 1), b = Pattern(3000, 2), c = Pattern(3000, 3);
  std::string stored = BuildZip({Stored("a.txt", a), Stored("b.txt", b), Stored("c.txt", c)});
  stored[stored.find(b) + 1000] ^= 0x20;
  // AES: the authentication code catches the change before the CRC could.
  std::vector<Case> cases = {{"stored", stored, VESK_E_CRC}};
  ScratchDir dir;
  if (HaveTool("7zz")) {
    RunIn(".", "mkdir -p " + Quote(dir / "src"));
    WriteFileBytes(dir / "src/a.txt", a);
    WriteFileBytes(dir / "src/b.txt", b);
    WriteFileBytes(dir / "src/c.txt", c);
    ASSERT_EQ(RunIn(dir / "src", "7zz a -tzip -mm=Copy -ppw -mem=AES256 ../aes.zip a.txt b.txt c.txt"), 0);
    std::string aes = ReadFileBytes(dir / "aes.zip");
    // Entry b's data, behind its salt and verifier (18 bytes).
    aes[DataOffset(aes, "b.txt") + 18 + 1000] ^= 0x20;
    cases.push_back({"aes", aes, VESK_E_READ});
  }
  for (const Case& k : cases) {
    WriteFileBytes(dir / "t.zip", k.archive);
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "t.zip").c_str(), "pw")) << k.label;
    std::string out = dir / (std::string("out-") + k.label);
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(out).c_str())) << k.label;
    EXPECT_EQ(sink.errors.size(), 1u) << k.label;
    EXPECT_EQ(sink.errors["b.txt"], k.expected) << k.label;
    EXPECT_EQ(ReadFileBytes(out + "/a.txt"), a) << k.label;
    EXPECT_EQ(ReadFileBytes(out + "/c.txt"), c) << k.label;
    // A damaged entry leaves a file only when bytes reached it (kept for salvage).
    if (Exists(out + "/b.txt")) {
      EXPECT_FALSE(ReadFileBytes(out + "/b.txt").empty()) << k.label;
    }
  }
}

// Names as systems that store decomposed text write them: with the library's code page 65002
// each composes into its own name, plain names stay as they are, and every item keeps its file.
TEST(ZipReader, ComposedUtf8CodePageKeepsEveryName) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is needed";
  struct Name {
    std::string stored;   // decomposed UTF-8, as written
    std::wstring listed;  // composed
    std::string disk;     // composed UTF-8 under the target
  };
  const Name names[] = {
      {"e\xCC\x81t\xC3\xA9.txt", L"\u00E9t\u00E9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB.txt", L"\uD55C.txt", "\xED\x95\x9C.txt"},
      {"dir/A\xCC\x8A.txt", L"dir\\\u00C5.txt", "dir/\xC3\x85.txt"},
      {"plain.txt", L"plain.txt", "plain.txt"},
  };
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src/dir");
  std::string list;
  for (const Name& n : names) {
    WriteFileBytes(dir / ("src/" + n.stored), "data of " + n.disk);
    list += " " + Quote(n.stored);
  }
  ASSERT_EQ(RunIn(dir / "src", "zip -q ../a.zip" + list), 0);

  Vesk vesk;
  vesk->SetCodePage(static_cast<int>(kCodePageUtf8Composed));
  ASSERT_TRUE(vesk->Open(Wide(dir / "a.zip").c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_EQ(vesk->GetFileItemCount(), 4);
  for (const Name& n : names) EXPECT_GE(vesk->FindItem(n.listed.c_str(), nullptr, TRUE), 0) << n.disk;
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  for (const Name& n : names) EXPECT_EQ(ReadFileBytes(dir / ("out/" + n.disk)), "data of " + n.disk);

  // A code page that cannot convert is refused at open, never a rename of every item.
  Vesk unknown;
  unknown->SetCodePage(12345);
  EXPECT_FALSE(unknown->Open(Wide(dir / "a.zip").c_str(), nullptr));
  EXPECT_EQ(unknown->GetLastError(), VESK_E_NOT_SUPPORTED);
  EXPECT_EQ(unknown->GetFileItemCount(), 0);
}

TEST(ZipReader, Zip64FieldsReadByPresence) {
  struct Case {
    const char* label;
    ZipEntryHeader header;
    std::string data;
    uint64_t unpacked, packed, offset;
    uint32_t disk;
  };
  auto header = [](uint32_t unpacked, uint32_t packed, uint32_t offset, uint16_t disk) {
    ZipEntryHeader h;
    h.central = true;
    h.unpacked32 = unpacked;
    h.packed32 = packed;
    h.localOffset32 = offset;
    h.disk16 = disk;
    h.unpacked = unpacked;
    h.packed = packed;
    h.localOffset = offset;
    h.disk = disk;
    return h;
  };
  std::string two, one, all, shortBlock;
  Put64(&two, 5000000000ull);
  Put64(&two, 7000000000ull);
  Put64(&one, 9000000000ull);
  all = two;
  Put64(&all, 123456789012ull);
  Put32(&all, 3);
  shortBlock = std::string(4, '\x11');
  constexpr uint32_t F = 0xFFFFFFFFu;
  std::vector<Case> cases = {
      {"sizes", header(F, F, 10, 0), two, 5000000000ull, 7000000000ull, 10, 0},
      // Only the offset is too large: the block holds the offset alone.
      {"offset only", header(100, 50, F, 0), one, 100, 50, 9000000000ull, 0},
      {"packed only", header(100, F, 10, 0), one, 100, 9000000000ull, 10, 0},
      {"everything", header(F, F, F, 0xFFFF), all, 5000000000ull, 7000000000ull, 123456789012ull, 3},
      // Too short for what it should hold: the header's values stay.
      {"short", header(F, 50, 10, 0), shortBlock, F, 50, 10, 0},
  };
  for (const Case& c : cases) {
    ZipEntryHeader h = c.header;
    CVeskUnZip::ReadZip64Fields(reinterpret_cast<const BYTE*>(c.data.data()), c.data.size(), &h);
    EXPECT_EQ(h.unpacked, c.unpacked) << c.label;
    EXPECT_EQ(h.packed, c.packed) << c.label;
    EXPECT_EQ(h.localOffset, c.offset) << c.label;
    EXPECT_EQ(h.disk, c.disk) << c.label;
  }
}

// Extra blocks are found by id wherever they stand, and a block claiming more than the extra
// area holds is not read.
TEST(ZipReader, ExtraBlocksFoundByIdAndBounded) {
  ScratchDir dir;
  std::string text = Pattern(4000, 7);
  ZipEntry e = Stored("big.txt", text);
  std::string zip64;
  Put64(&zip64, text.size());
  e.centralUnpacked32 = 0xFFFFFFFFu;
  e.centralExtra = ExtraBlock(0x5455, std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x00", 9)) +
                   ExtraBlock(0x0001, zip64);
  ZipEntry bad = Stored("bad.txt", "small");
  std::string overlong;
  Put16(&overlong, 0x0001);
  Put16(&overlong, 0xFFF0);  // far more than the 8 bytes behind it
  Put64(&overlong, 0x4141414141414141ull);
  bad.centralExtra = overlong;
  ZipEntry aes = Stored("aes.txt", "x");
  aes.centralExtra = ExtraBlock(0x9901, std::string("\x02\x00", 2));  // too short to carry fields
  WriteFileBytes(dir / "x.zip", BuildZip({e, bad, aes}));
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "x.zip").c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_EQ(vesk->GetFileItemCount(), 3);
  EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, static_cast<int64_t>(text.size()));
  EXPECT_EQ(vesk->GetFileItem(1)->unpackedSize, 5);
  EXPECT_EQ(vesk->GetFileItem(2)->encryption, VESK_ENC_NONE);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/big.txt"), text);
  EXPECT_EQ(ReadFileBytes(dir / "out/bad.txt"), "small");
}

TEST(ZipReader, NamesByUtf8FlagOrCallersCodePage) {
  ScratchDir dir;
  const std::string utf8Name = "\xC3\xA9t\xC3\xA9.txt";   // été.txt
  const std::string cp932Name = "\x95\x5C.txt";           // 表.txt in Shift-JIS
  ZipEntry flagged = Stored(utf8Name, "u");
  flagged.flags = 0x0800;
  ZipEntry plain = Stored(cp932Name, "s");
  WriteFileBytes(dir / "n.zip", BuildZip({flagged, plain}));
  struct Case {
    int codePage;
    std::wstring first, second;
  };
  for (const Case& c : {Case{0, L"\u00e9t\u00e9.txt", L""}, Case{932, L"", L"\u8868.txt"},
                        Case{437, L"\u251c\u2310t\u251c\u2310.txt", L""}}) {
    Vesk vesk;
    vesk->SetCodePage(c.codePage);
    ASSERT_TRUE(vesk->Open(Wide(dir / "n.zip").c_str(), nullptr));
    ASSERT_EQ(vesk->GetFileItemCount(), 2);
    if (!c.first.empty()) {
      EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), c.first) << c.codePage;
    }
    if (!c.second.empty()) {
      EXPECT_EQ(std::wstring(vesk->GetFileItem(1)->wname), c.second) << c.codePage;
    }
  }
}

// A Shift-JIS name is decoded before it is split: the byte 0x5C that ends 表 is no separator, so
// neither a folder level nor a folder.
TEST(ZipReader, ShiftJisTrailByteIsNoSeparator) {
  ScratchDir dir;
  WriteFileBytes(dir / "n.zip", BuildZip({Stored("d/\x88\xEA\x97\x97\x95\x5C", "list"),    // d/一覧表
                                          Stored("\x95\x5C/a.txt", "in folder")}));       // 表/a.txt
  Vesk vesk;
  vesk->SetCodePage(932);
  ASSERT_TRUE(vesk->Open(Wide(dir / "n.zip").c_str(), nullptr));
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), L"d\\\u4E00\u89A7\u8868");
  EXPECT_EQ(vesk->GetFileItem(0)->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(std::wstring(vesk->GetFileItem(1)->wname), L"\u8868\\a.txt");
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/d/\xE4\xB8\x80\xE8\xA6\xA7\xE8\xA1\xA8"), "list");
  EXPECT_EQ(ReadFileBytes(dir / "out/\xE8\xA1\xA8/a.txt"), "in folder");
}

// Without the flag and with the system's code page, a name that is valid UTF-8 is UTF-8 and any
// other is the user's legacy code page; bytes that fit neither keep their escape.
TEST(ZipReader, UnflaggedNamesUtf8ElseTheUsersCodePage) {
  ScratchDir dir;
  WriteFileBytes(dir / "n.zip", BuildZip({Stored("\xED\x95\x9C\xEA\xB8\x80.txt", "u"), Stored("\xC7\xD1.txt", "k"),
                                          Stored("\xC7\xD1\xFF.txt", "x")}));
  const char* saved = getenv("TAZLO_CODEPAGE");
  const std::string previous = saved ? saved : "";
  setenv("TAZLO_CODEPAGE", "949", 1);
  {
    Vesk vesk;
    vesk->SetCodePage(0);
    ASSERT_TRUE(vesk->Open(Wide(dir / "n.zip").c_str(), nullptr));
    ASSERT_EQ(vesk->GetFileItemCount(), 3);
    EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), L"\uD55C\uAE00.txt");
    EXPECT_EQ(std::wstring(vesk->GetFileItem(1)->wname), L"\uD55C.txt");
    EXPECT_EQ(std::wstring(vesk->GetFileItem(2)->wname), std::wstring(L"\uD55C") + L"\xDCFF.txt");
    ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  }
  saved ? setenv("TAZLO_CODEPAGE", previous.c_str(), 1) : unsetenv("TAZLO_CODEPAGE");
  EXPECT_EQ(ReadFileBytes(dir / "out/\xED\x95\x9C\xFF.txt"), "x");
}

// A Deflate64 entry that decodes to more than its stated size stops at that size.
TEST(ZipReader, Deflate64OutputBoundedByItemSize) {
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  WriteFileBytes(dir / "src/z", std::string(3000000, 'z'));
  ASSERT_EQ(RunIn(dir / "src", "7zz a -tzip -mm=Deflate64 ../a.zip z"), 0);
  std::string zip = ReadFileBytes(dir / "a.zip");
  // Claim 1000 bytes in both headers.
  for (size_t at = 0; (at = zip.find("PK\3\4", at)) != std::string::npos; at += 4)
    zip.replace(at + 22, 4, std::string("\xE8\x03\0\0", 4));
  for (size_t at = 0; (at = zip.find("PK\1\2", at)) != std::string::npos; at += 4)
    zip.replace(at + 24, 4, std::string("\xE8\x03\0\0", 4));
  WriteFileBytes(dir / "b.zip", zip);
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "b.zip").c_str(), nullptr));
  ASSERT_EQ(vesk->GetFileItem(0)->unpackedSize, 1000);
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(sink.errors["z"], VESK_E_DATA);
  EXPECT_FALSE(Exists(dir / "out/z"));
}

// Deflate items whose declared size is within the one-call bound and past it (streamed): a
// claim below the data fails as bad data and writes nothing, a claim above it is a size
// mismatch, on both decoding paths.
TEST(ZipReader, DeflateOutputAgainstTheDeclaredSize) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  WriteFileBytes(dir / "src/z", std::string(3000000, 'z'));
  ASSERT_EQ(RunIn(dir / "src", "zip -q ../a.zip z"), 0);
  const std::string zip = ReadFileBytes(dir / "a.zip");
  struct {
    uint32_t claim;
    int expected;
  } cases[] = {{1000, VESK_E_DATA}, {4000000, VESK_E_SIZE_MISMATCH}, {80u << 20, VESK_E_SIZE_MISMATCH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claim);
    std::string claimed = zip, size(4, '\0');
    for (int i = 0; i < 4; i++) size[static_cast<size_t>(i)] = static_cast<char>(c.claim >> (8 * i));
    for (size_t at = 0; (at = claimed.find("PK\3\4", at)) != std::string::npos; at += 4) claimed.replace(at + 22, 4, size);
    for (size_t at = 0; (at = claimed.find("PK\1\2", at)) != std::string::npos; at += 4) claimed.replace(at + 24, 4, size);
    WriteFileBytes(dir / "b.zip", claimed);
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "b.zip").c_str(), nullptr));
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
    EXPECT_EQ(sink.errors["z"], c.expected);
    if (c.expected == VESK_E_DATA) EXPECT_FALSE(Exists(dir / "out/z"));
    else EXPECT_EQ(ReadFileBytes(dir / "out/z"), std::string(3000000, 'z'));
  }
}

// bzip2 data of several streams in a row (as parallel compressors write it) decodes whole; a
// second stream cut short is an error, never a shorter success.
TEST(ZipReader, Bzip2EntryOfSeveralStreams) {
  if (!HaveTool("bzip2")) GTEST_SKIP() << "bzip2 missing";
  ScratchDir dir;
  std::string first = Pattern(300000, 8), second = Pattern(200000, 9);
  WriteFileBytes(dir / "1", first);
  WriteFileBytes(dir / "2", second);
  ASSERT_EQ(RunIn(".", "bzip2 -c " + Quote(dir / "1") + " > " + Quote(dir / "1.bz2")), 0);
  ASSERT_EQ(RunIn(".", "bzip2 -c " + Quote(dir / "2") + " > " + Quote(dir / "2.bz2")), 0);
  std::string packed = ReadFileBytes(dir / "1.bz2") + ReadFileBytes(dir / "2.bz2");
  ZipEntry whole;
  whole.name = "whole.txt";
  whole.data = packed;
  whole.method = VESK_METHOD_BZIP2;
  whole.crc = Crc(first + second);
  whole.unpacked = static_cast<uint32_t>(first.size() + second.size());
  ZipEntry cut = whole;
  cut.name = "cut.txt";
  cut.data = packed.substr(0, packed.size() - 100);
  WriteFileBytes(dir / "b.zip", BuildZip({whole, cut}));
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "b.zip").c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / "out/whole.txt"), first + second);
  EXPECT_EQ(sink.errors.count("whole.txt"), 0u);
  EXPECT_NE(sink.errors["cut.txt"], VESK_OK);
  // What the cut entry decoded stays for salvage.
  EXPECT_FALSE(ReadFileBytes(dir / "out/cut.txt").empty());
}

TEST(ZipReader, DamagedArchivesGiveErrorsNotCrashes) {
  ScratchDir dir;
  std::string good = BuildZip({Stored("a.txt", Pattern(2000, 4)), Stored("b.txt", Pattern(2000, 5))});
  std::string hugeSize = good;
  hugeSize.replace(hugeSize.find("PK\1\2") + 20, 4, "\xFF\xFF\xFF\x7F");
  std::string wrongOffset = good;
  wrongOffset.replace(wrongOffset.size() - 6, 4, "\x10\x00\x00\x00");
  // Where the directory is missing or cannot be trusted, the local headers are walked and every
  // item whose data checks comes out whole; an item whose size runs past the archive fails alone.
  const struct {
    const char* label;
    std::string bytes;
    bool opens;
    VeskError openError;
    std::string a, b;
    VeskError aError;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 30), true, VESK_OK, Pattern(2000, 4), Pattern(2000, 5), VESK_OK},
      {"no directory", good.substr(0, good.find("PK\1\2")), true, VESK_OK, Pattern(2000, 4), Pattern(2000, 5), VESK_OK},
      // A size that claims more bytes than the file holds: the data ends with the file.
      {"huge packed size", hugeSize, true, VESK_OK, "", Pattern(2000, 5), VESK_E_TRUNCATED},
      {"wrong directory offset", wrongOffset, true, VESK_OK, Pattern(2000, 4), Pattern(2000, 5), VESK_OK},
      {"end record only", good.substr(good.rfind("PK\5\6")), false, VESK_E_UNKNOWN_FORMAT, "", "", VESK_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(dir / "d.zip", c.bytes);
    std::filesystem::remove_all(dir / "out");
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_EQ(vesk->Open(Wide(dir / "d.zip").c_str(), nullptr), c.opens);
    if (!c.opens) {
      EXPECT_EQ(vesk->GetLastError(), c.openError);
      continue;
    }
    EXPECT_EQ(vesk->GetFileItemCount(), 2);
    EXPECT_EQ(vesk->ExtractAllTo(Wide(dir / "out").c_str()), c.aError == VESK_OK);
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), c.a);
    EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), c.b);
    if (c.aError != VESK_OK) {
      EXPECT_EQ(sink.errors["a.txt"], c.aError);
    }
    EXPECT_EQ(sink.errors.count("b.txt"), 0u);
  }
  // An archive of an end record alone (too short for detection) lists nothing and opens.
  std::string empty = good.substr(good.rfind("PK\5\6"));
  memset(&empty[8], 0, 12);
  auto* stream = new CVeskInMemStream(empty.data(), static_cast<uint32_t>(empty.size()), false);
  stream->AddRef();
  {
    CVeskUnZip reader;
    EXPECT_TRUE(reader.Open(stream, 0)) << reader.GetLastError();
    EXPECT_EQ(reader.GetItemList()->Count(), 0);
  }
  stream->Release();
}

TEST(ZipReader, RewriteItemHeadersMarksItemStoredAndEmpty) {
  ScratchDir dir;
  WriteFileBytes(dir / "r.zip", BuildZip({Stored("a.txt", "first"), Stored("b.txt", "second")}));
  {
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "r.zip").c_str(), nullptr));
    ASSERT_TRUE(vesk->RewriteItemHeaders(1)) << vesk->GetLastError();
  }
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "r.zip").c_str(), nullptr));
  EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, 5);
  EXPECT_EQ(vesk->GetFileItem(1)->unpackedSize, 0);
  EXPECT_EQ(vesk->GetFileItem(1)->crc, 0u);
  EXPECT_EQ(vesk->GetFileItem(1)->method, VESK_METHOD_STORE);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "first");
  EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "");
}

// ---------------------------------------------------------------------------------------------
// Real samples, read in place.

TEST(ZipReader, FoundSamples) {
  SKIP_WITHOUT_SAMPLES("");
  const std::string root = testsupport::FoundSamples();
  struct Case {
    const char* file;
    const char* password;
    int codePage;
    int files;
    const char* oneName;   // one extracted file and its size
    size_t oneSize;
  };
  const Case cases[] = {
      {"zip-aes/test_read_format_zip_winzip_aes128.zip", "password", 0, 1, "README", 6818},
      {"zip-aes/test_read_format_zip_winzip_aes256.zip", "password", 0, 1, "README", 6818},
      {"zip-aes/test_read_format_zip_winzip_aes256_stored.zip", "password", 0, 1, "README", 6818},
      {"zip-aes/Zip.deflate.WinzipAES.zip", "test", 0, 3, "jpg/test.jpg", 40372},
      {"zip-aes/test_read_format_zip_traditional_encryption_data.zip", "12345678", 0, 2, "foo.txt", 495},
      {"zip-deflate64/COMPRESS-380.zip", nullptr, 0, 1, "input2", 3072},
      {"zip-deflate64/lorem-ipsum-deflate64.zip", nullptr, 0, 1, "lorem-ipsum.txt", 144060},
      {"zip-deflate64/Zip.deflate64.zip", nullptr, 866, 3, "exe/test.exe", 45056},
      {"zip-names/test_read_format_zip_filename_cp932.zip", nullptr, 932, 2,
       "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE6\xBC\xA2\xE5\xAD\x97.txt", 5},
  };
  ScratchDir dir;
  int seen = 0;
  for (const Case& c : cases) {
    std::string path = root + c.file;
    if (!Exists(path)) continue;
    seen++;
    Vesk vesk;
    vesk->SetCodePage(c.codePage);
    ASSERT_TRUE(vesk->Open(Wide(path).c_str(), c.password)) << c.file << " " << vesk->GetLastError();
    EXPECT_EQ(vesk->GetFormat(), VESK_FMT_ZIP) << c.file;
    std::string out = dir / ("out" + std::to_string(seen));
    ASSERT_TRUE(vesk->ExtractAllTo(Wide(out).c_str())) << c.file << " " << vesk->GetLastError();
    int files = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(out)) files += e.is_regular_file();
    if (c.files >= 0) {
      EXPECT_EQ(files, c.files) << c.file;
    } else {
      EXPECT_GT(files, 0) << c.file;
    }
    if (c.oneName) {
      EXPECT_EQ(ReadFileBytes(out + "/" + c.oneName).size(), c.oneSize) << c.file;
    }
  }
  // 1 KiB of data that is not a program in front of the archive: detection does not look that
  // far, the reader reads it from the archive's start.
  std::string sfx = root + "zip-sfx/test_read_format_zip_sfx.exe";
  if (Exists(sfx)) {
    seen++;
    int64_t start = static_cast<int64_t>(ReadFileBytes(sfx).find("PK\3\4"));
    auto* stream = new CVeskInFileStreamWin();
    stream->AddRef();
    ASSERT_TRUE(stream->Open(Wide(sfx).c_str()));
    {
      CVeskUnZip reader;
      reader.SetOutStreamFactory(DefaultOutStreamFactory, nullptr);
      ASSERT_TRUE(reader.Open(stream, start)) << reader.GetLastError();
      ASSERT_TRUE(reader.ExtractAll(Wide(dir / "sfx").c_str())) << reader.GetLastError();
    }
    stream->Release();
    EXPECT_EQ(ReadFileBytes(dir / "sfx/build.sh").size(), 23u);
    EXPECT_TRUE(Exists(dir / "sfx/file0"));
  }
  // Methods and encryption this reader does not decode: listed, refused per item, no crash.
  for (const char* folder : {"zip-legacy", "zip-strong"}) {
    if (!Exists(root + folder)) continue;
    for (auto& e : std::filesystem::directory_iterator(root + folder)) {
      seen++;
      Vesk vesk;
      ErrorSink sink;
      vesk->SetEvent(&sink);
      if (!vesk->Open(Wide(e.path().string()).c_str(), "1")) continue;
      EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "refused").c_str())) << e.path();
      EXPECT_FALSE(sink.errors.empty()) << e.path();
    }
  }
  if (seen == 0) GTEST_SKIP() << "no ZIP samples present";
}

// zip -y keeps a symbolic link as its target's name with the link type in the Unix mode: the
// link lists as one and is never written as a file holding that name: refused by an output that
// makes no links, handed as its target to one that does.
TEST(ZipReader, SymbolicLinksFromZipYAreRefusedNotWritten) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  ScratchDir dir;
  RunIn(".", "mkdir -p " + Quote(dir / "src"));
  WriteFileBytes(dir / "src/a.txt", "hello\n");
  ASSERT_EQ(RunIn(dir / "src", "ln -s a.txt link && ln -s ../outside.txt evil && zip -qy ../l.zip a.txt link evil"), 0);
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "l.zip").c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_EQ(vesk->GetFileItemCount(), 3);
  EXPECT_FALSE(vesk->GetFileItem(0)->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(vesk->GetFileItem(1)->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(vesk->GetFileItem(2)->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(sink.errors["link"], VESK_E_NOT_SUPPORTED);
  EXPECT_EQ(sink.errors["evil"], VESK_E_NOT_SUPPORTED);
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "hello\n");
  EXPECT_FALSE(Exists(dir / "out/link"));
  EXPECT_FALSE(Exists(dir / "out/evil"));

  // An output that makes links gets each one's target, decoded from its data, and no bytes.
  LinkRecordingStream linking;
  sink.errors.clear();
  EXPECT_TRUE(vesk->ExtractAllToStream(&linking)) << vesk->GetLastError();
  const std::map<std::string, std::string> links = {{"link", "a.txt"}, {"evil", "../outside.txt"}};
  EXPECT_EQ(linking.links, links);
  EXPECT_EQ(linking.files["a.txt"], "hello\n");
  EXPECT_EQ(linking.files["link"], "");
  EXPECT_TRUE(sink.errors.empty());
}

// Info-ZIP's Unicode path field names the entry in UTF-8 beside a legacy-code-page name; it
// counts only while its CRC is that of the stored name.
TEST(ZipReader, UnicodePathFieldWhenItsCrcMatches) {
  ScratchDir dir;
  const std::string legacy = "Gr\x81\xE1" "e.txt";  // Grüße.txt in code page 437
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e-\xE8\xA1\xA8.txt";  // Grüße-表.txt
  auto unicodePath = [](uint32_t crc, const std::string& name) {
    std::string field(1, '\x01');
    for (int i = 0; i < 4; i++) field += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return ExtraBlock(0x7075, field + name);
  };
  ZipEntry matching = Stored(legacy, "u");
  matching.centralExtra = matching.localExtra = unicodePath(Crc(legacy), utf8);
  ZipEntry stale = Stored("old.txt", "s");  // renamed by a tool that left the field behind
  stale.centralExtra = unicodePath(Crc("other.txt"), "new.txt");
  ZipEntry climbing = Stored("safe.txt", "c");  // the field's name is checked like any other
  climbing.centralExtra = unicodePath(Crc("safe.txt"), "../up.txt");
  WriteFileBytes(dir / "u.zip", BuildZip({matching, stale, climbing}));
  Vesk vesk;
  vesk->SetCodePage(437);
  ASSERT_TRUE(vesk->Open(Wide(dir / "u.zip").c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_EQ(vesk->GetFileItemCount(), 3);
  EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), L"Gr\u00fc\u00dfe-\u8868.txt");
  EXPECT_EQ(std::wstring(vesk->GetFileItem(1)->wname), L"old.txt");
  EXPECT_EQ(std::wstring(vesk->GetFileItem(2)->wname), L"safe.txt");
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/" + utf8), "u");
}
