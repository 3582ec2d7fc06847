// BH archives through the library object, from a writer of their entries: stored, Deflate
// and "Fuse" entries list and extract byte-identical, encrypted ones with their password;
// damaged archives fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include "BhTestWriter.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

// Byte k about twice as frequent as byte k + 1, shuffled: literal codes up to 16 bits long.
std::string Skewed(size_t size) {
  std::string out;
  uint32_t seed = 7;
  while (out.size() < size) {
    // The fixed seed makes every call return the same bytes, so the two Skewed(60000) calls in one
    // case below agree.
    seed = seed * 1103515245u + 12345u;
    int k = 0;
    // k counts the low one bits of the draw, capped at 30: half the draws give 'A', a quarter 'B',
    // and so on; for example, bits ending in 011 give k = 2, which is 'C'.
    for (uint32_t r = seed >> 8; (r & 1) && k < 30; r >>= 1) k++;
    out += static_cast<char>('A' + k);
  }
  return out;
}

std::string Repeats(size_t size) {
  std::string out;
  while (out.size() < size) out += "one two three four five six seven eight nine ten ";
  // The last append overshoots, so substr cuts the result to exactly size bytes.
  return out.substr(0, size);
}

}  // namespace

// Entries are built in case order with the folder last, so item i matches cases[i] and index
// std::size(cases) is the folder.
TEST(BhReader, EveryMethodListsAndExtracts) {
  struct Case {
    const char* name;
    int method;
    int code;
    std::string data;
    std::string packed;  // empty: the writer's own
  } cases[] = {
      {"stored.txt", 0, VESK_METHOD_STORE, Mixed(20000, 1), ""},
      {"unknown method is stored.txt", 5, VESK_METHOD_STORE, "stored under method byte 5\n", ""},
      {"deflate.txt", 2, VESK_METHOD_DEFLATE, Mixed(30000, 2), ""},
      {"deflate8.txt", 8, VESK_METHOD_DEFLATE, Mixed(3000, 3), ""},
      {"fuse.txt", 1, VESK_METHOD_FUSE, Mixed(100000, 4), ""},
      {"dir\\fuse repeats.txt", 1, VESK_METHOD_FUSE, Repeats(50000), ""},
      {"fuse tiny.txt", 1, VESK_METHOD_FUSE, "ab", ""},
      {"fuse one byte value.bin", 1, VESK_METHOD_FUSE, std::string(30000, 'z'), ""},
      {"fuse long codes.txt", 1, VESK_METHOD_FUSE, Skewed(60000), BhTestWriter::Fuse(Skewed(60000), false)},
      {"fuse small blocks.txt", 1, VESK_METHOD_FUSE, Mixed(40000, 5), BhTestWriter::Fuse(Mixed(40000, 5), true, 700)},
      {"fuse without end mark.txt", 1, VESK_METHOD_FUSE, Mixed(20000, 6),
       BhTestWriter::Fuse(Mixed(20000, 6), true, 20000, false)},
      {"empty.txt", 1, VESK_METHOD_FUSE, "", ""},
  };
  std::vector<BhEntry> entries;
  for (const Case& c : cases) {
    BhEntry e;
    e.name = c.name;
    e.data = c.data;
    e.method = c.method;
    // When packed is non-empty, it goes to the writer as the entry's packed bytes, so the Fuse
    // cases test the reader against streams built with chosen settings.
    e.packedOverride = c.packed;
    entries.push_back(e);
  }
  BhEntry folder;
  folder.name = "dir";
  folder.attributes = 0x10;
  entries.push_back(folder);
  ScratchDir dir;
  WriteFileBytes(dir / "a.bh", BhTestWriter::Build(entries));
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "a.bh").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_BH);
  ASSERT_EQ(vesk->GetFileItemCount(), static_cast<int>(std::size(cases)) + 1);
  for (size_t i = 0; i < std::size(cases); i++) {
    const VeskItemInfo* item = vesk->GetFileItem(static_cast<int>(i));
    EXPECT_EQ(item->name, std::string(cases[i].name));
    EXPECT_EQ(item->method, cases[i].code) << cases[i].name;
    EXPECT_EQ(item->unpackedSize, static_cast<int64_t>(cases[i].data.size()));
    // The listed CRC must equal AlzTestWriter::Crc of the plain data, including for the method-5
    // entry that lists as stored.
    EXPECT_EQ(item->crc, AlzTestWriter::Crc(cases[i].data));
    // Every entry is expected to list the DOS time 0x5A8C6B2D as converted by DosTimeToTimeValue.
    EXPECT_EQ(item->timeValue, DosTimeToTimeValue(0x5A8C6B2D));
  }
  EXPECT_EQ(vesk->GetFileItem(static_cast<int>(std::size(cases)))->attributes, 0x10u);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  for (const Case& c : cases) {
    std::string path = c.name;
    // Names in the archive use a backslash between folders, so "dir\\fuse repeats.txt" must land
    // at out/dir/fuse repeats.txt.
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + path)), c.data) << c.name;
  }
}

TEST(BhReader, EncryptedEntries) {
  std::vector<BhEntry> entries(2);
  entries[0].name = "fuse.txt";
  entries[0].method = 1;
  entries[0].data = Mixed(30000, 7);
  entries[1].name = "stored.txt";
  entries[1].data = "plain words\n";
  // Both entries share one password, and each case below reopens the same archive with a different
  // password or none.
  for (auto& e : entries) e.password = "s3cret";
  ScratchDir dir;
  WriteFileBytes(dir / "e.bh", BhTestWriter::Build(entries));
  struct Case {
    const char* password;
    bool ok;
    VeskError error;
  } cases[] = {{"s3cret", true, VESK_OK}, {"wrong", false, VESK_E_WRONG_PASSWORD}, {nullptr, false, VESK_E_NO_PASSWORD}};
  for (const Case& c : cases) {
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "e.bh").c_str(), c.password));
    EXPECT_TRUE(vesk->IsEncryptedArchive());
    EXPECT_EQ(vesk->GetFileItem(0)->encryption, VESK_ENC_ZIPCRYPTO);
    // Each case extracts into its own folder, so a failing case cannot pass by finding files from
    // the successful one.
    std::string out = dir / (std::string("out-") + (c.password ? c.password : "none"));
    EXPECT_EQ(vesk->ExtractAllTo(Wide(out).c_str()) != FALSE, c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadFileBytes(out + "/fuse.txt"), entries[0].data);
      EXPECT_EQ(ReadFileBytes(out + "/stored.txt"), entries[1].data);
    } else {
      EXPECT_EQ(sink.errors["fuse.txt"], c.error) << (c.password ? c.password : "none");
      EXPECT_FALSE(Exists(out + "/fuse.txt"));
    }
  }
}

TEST(BhReader, SizesMethodsNamesAndDamage) {
  ScratchDir dir;
  const std::string data = Mixed(30000, 8);
  {
    // Decoded data beyond the declared size is not written: the item is its first 1000 bytes.
    BhEntry cut;
    cut.name = "cut.txt";
    cut.method = 1;
    cut.data = data;
    // The CRC override is taken over the first 1000 bytes, so the CRC check passes on the cut
    // output and only the declared size limits what is written.
    cut.unpackedOverride = 1000;
    cut.crcOverride = AlzTestWriter::Crc(data.substr(0, 1000));
    BhEntry fuse2;
    fuse2.name = "fuse2.bin";
    fuse2.method = 3;
    fuse2.data = "listed, not extracted";
    BhEntry bad;
    bad.name = "bad crc.txt";
    bad.method = 1;
    bad.data = data;
    bad.crcOverride = 0x12345678;
    WriteFileBytes(dir / "s.bh", BhTestWriter::Build({cut, fuse2, bad}));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "s.bh").c_str(), nullptr));
    EXPECT_EQ(vesk->GetFileItem(1)->method, VESK_METHOD_FUSE2);
    // ExtractAllTo returns false because two of the three items fail, yet cut.txt is still
    // written.
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / "out/cut.txt"), data.substr(0, 1000));
    EXPECT_EQ(sink.errors["fuse2.bin"], VESK_E_METHOD);
    EXPECT_EQ(sink.errors["bad crc.txt"], VESK_E_CRC);
    // What the damaged item decoded stays for salvage.
    EXPECT_FALSE(ReadFileBytes(dir / "out/bad crc.txt").empty());
  }
  // Entries whose names would leave the target are not listed; the others are, and the
  // archive counts as damaged.
  {
    BhEntry a, evil, b;
    a.name = "a.txt";
    a.data = "first";
    // The name climbs two levels, so extracting into nout/inner checks that neither nout nor dir
    // receives evil.txt.
    evil.name = "../../evil.txt";
    evil.data = "never";
    b.name = "b.txt";
    b.method = 1;
    b.data = data;
    WriteFileBytes(dir / "n.bh", BhTestWriter::Build({a, evil, b}));
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "n.bh").c_str(), nullptr));
    EXPECT_TRUE(vesk->IsBrokenArchive());
    ASSERT_EQ(vesk->GetFileItemCount(), 2);
    for (int i = 0; i < 2; i++) EXPECT_NE(vesk->GetFileItem(i)->wname, nullptr);
    // The result is not checked here; only the files written and not written matter.
    vesk->ExtractAllTo(Wide(dir / "nout/inner").c_str());
    EXPECT_EQ(ReadFileBytes(dir / "nout/inner/b.txt"), data);
    EXPECT_FALSE(Exists(dir / "evil.txt"));
    EXPECT_FALSE(Exists(dir / "nout/evil.txt"));
  }
  // Header damage behind a good entry: the listing so far stays, the archive counts as
  // damaged and tells why.
  BhEntry one;
  one.name = "one.txt";
  one.method = 1;
  one.data = data;
  // good is a whole archive holding one entry, and next is that entry's bytes alone, so each case
  // appends a damaged second entry after a valid one.
  const std::string good = BhTestWriter::Build({one});
  std::string next = BhTestWriter::Entry(one);
  struct Case {
    const char* what;
    std::string tail;
    VeskError error;
  } cases[] = {
      {"wrong magic", "BH\x05\x08" + next.substr(4), VESK_E_DIRECTORY},
      {"short header", next.substr(0, 20), VESK_E_HEADER},
      {"header size", next.substr(0, 4) + std::string("\x30\0\0\0", 4) + next.substr(8), VESK_E_HEADER},
      {"no name", [&] {
         // Offsets 4-5 hold the header size and 33-34 the name length, both little-endian; a size
         // of 37 with a zero name length leaves only the fixed part.
         std::string s = next;
         s[4] = 37;
         s[33] = s[34] = 0;
         return s;
       }(), VESK_E_HEADER},
      {"name too long", [&] {
         std::string s = next;
         // Low byte 40 plus high byte 1 gives 40 + 256 = 296, and the name length 3 + 256 gives
         // 259.
         s[4] = static_cast<char>(37 + 3);
         s[5] = 1;   // 37 + 259
         s[33] = 3;  // 259
         s[34] = 1;
         return s;
       }(), VESK_E_HEADER},
      {"packed data cut", next.substr(0, next.size() - 10), VESK_E_TRUNCATED},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "d.bh", good + c.tail);
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "d.bh").c_str(), nullptr)) << c.what;
    EXPECT_TRUE(vesk->IsBrokenArchive()) << c.what;
    EXPECT_EQ(vesk->GetLastError(), c.error) << c.what;
    // Only the cut packed data leaves the second header whole, so it is listed (2 items) before
    // truncation is found; every other case stops at the header, leaving 1.
    EXPECT_EQ(vesk->GetFileItemCount(), c.error == VESK_E_TRUNCATED ? 2 : 1) << c.what;
  }
  // Flipped bytes in a Fuse entry: a failed item or, by chance, a good one; never a crash.
  for (size_t at = 37 + one.name.size(); at < good.size(); at += at < 400 ? 5 : 401) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x10);
    WriteFileBytes(dir / "f.bh", s);
    // The output folder is cleared so each round starts without files from the one before.
    std::filesystem::remove_all(dir / "fout");
    Vesk vesk;
    // A refused Open is accepted; this loop only requires that Open and extraction return.
    if (vesk->Open(Wide(dir / "f.bh").c_str(), nullptr)) vesk->ExtractAllTo(Wide(dir / "fout").c_str());
  }
}
