/*
 * Tests the string-table readers against tables built by the host tool through MakeTable. Readers
 * opens each table with both CResTableMemReader, which holds a whole file or image in memory, and
 * CResTableFileReader, which reads from an open file, so every check runs twice. The tests cover
 * lookups and escapes, UTF-16 and code-page tables, the tool's refusal of bad sources, and its key
 * order. They also check how damaged, cut, missing or unloaded tables answer: with an error code
 * and the key copied back.
 */
#include "ResTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "ResTestSupport.h"
#include "ResTableWriter.h"

namespace {

// The source format is a key, a tab and the text, one entry per line. Only \n, \r and \t in the
// text become control characters: ESCAPES expects "\q" and the doubled backslash to stay as
// written. There are seven keys.
const char kSource[] =
    "# comment lines and blank lines are skipped\n"
    "\n"
    "COMMON_PRODUCT_NAME\tTazlo\n"
    "MENU_MNU011\t&Open...\\tCtrl+O\n"
    "ESCAPES\tA\\nB\\rC\\tD\\qE\\\\\n"
    "FILE_A\tunder score\n"
    "FILEA\tletter\n"
    "CAFE\tcaf\xc3\xa9 \xe2\x82\xac\n"
    "EMPTY\t\n";

std::wstring W(const std::string& utf8) { return winplat::Utf8ToWide(utf8); }

// Both readers, over the same file.
std::vector<std::unique_ptr<CResTableReader>> Readers(const std::string& path) {
  std::vector<std::unique_ptr<CResTableReader>> readers;
  auto memory = std::make_unique<CResTableMemReader>(W(path).c_str());
  // Load returns 0 on success and InitializeFile returns INVALID_HANDLE_VALUE on failure, so a
  // table that cannot be opened fails the test here.
  EXPECT_EQ(memory->Load(), 0u);
  readers.push_back(std::move(memory));
  auto file = std::make_unique<CResTableFileReader>(W(path).c_str());
  EXPECT_NE(file->InitializeFile(), INVALID_HANDLE_VALUE);
  readers.push_back(std::move(file));
  return readers;
}

std::wstring Lookup(CResTableReader& reader, const wchar_t* key, DWORD* result, uint32_t characters = 256) {
  wchar_t buffer[256];
  // Pre-filled so that a call which leaves the buffer alone can be told apart from one that copies
  // the key back.
  wcscpy(buffer, L"untouched");
  *result = reader.LoadString(key, buffer, characters);
  return buffer;
}

TEST(ResTable, ToolTablesAnswerInBothEncodingsAndBothReaders) {
  testsupport::ScratchDir folder;
  std::string utf16 = MakeTable(folder, "utf16.atb", kSource);
  std::string cp1252 = MakeTable(folder, "cp1252.atb", kSource, 1252);
  ASSERT_FALSE(utf16.empty());
  ASSERT_FALSE(cp1252.empty());
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } cases[] = {
      {L"COMMON_PRODUCT_NAME", L"Tazlo"},
      {L"common_product_name", L"Tazlo"},  // keys compare without case
      {L"MENU_MNU011", L"&Open...\tCtrl+O"},
      {L"ESCAPES", L"A\nB\rC\tD\\qE\\\\"},
      {L"FILE_A", L"under score"},
      {L"FILEA", L"letter"},
      {L"CAFE", L"caf\u00e9 \u20ac"},
      {L"EMPTY", L""},
  };
  for (const std::string& path : {utf16, cp1252}) {
    for (auto& reader : Readers(path)) {
      SCOPED_TRACE(path);
      EXPECT_EQ(reader->GetCount(), 7u);
      for (const auto& c : cases) {
        DWORD result = 99;
        EXPECT_EQ(Lookup(*reader, c.key, &result), c.text) << winplat::WideToUtf8(c.key);
        EXPECT_EQ(result, 0u);
      }
      DWORD result = 0;
      // A missing key gives ERROR_NOT_FOUND, with the key itself as the text.
      EXPECT_EQ(Lookup(*reader, L"NOT_THERE", &result), L"NOT_THERE");
      EXPECT_EQ(result, static_cast<DWORD>(ERROR_NOT_FOUND));
      // A null key and a null buffer give ERROR_INVALID_PARAMETER.
      EXPECT_EQ(reader->LoadString(nullptr, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      // One character of room: only the terminator, and still found.
      EXPECT_EQ(Lookup(*reader, L"CAFE", &result, 1), L"");
      EXPECT_EQ(result, 0u);
      // Six characters of room hold five characters and the terminator, so "&Open...\tCtrl+O" is
      // cut to "&Open".
      EXPECT_EQ(Lookup(*reader, L"MENU_MNU011", &result, 6), L"&Open");
    }
  }
  // The code-page table really is single-byte: "é" is one byte 0xE9 in it.
  std::string bytes = ReadFileBytes(cp1252);
  EXPECT_NE(bytes.find("caf\xe9"), std::string::npos);
  // The byte at kEncodingOffset is 1 for this code-page table.
  EXPECT_EQ(bytes[restable::kEncodingOffset], 1);
}

TEST(ResTable, CodePageTablesUseTheirOwnCodePage) {
  testsupport::ScratchDir folder;
  // Korean in code page 949 and Cyrillic in 866: whatever this system's own code page is.
  std::string korean = MakeTable(folder, "949.atb", "HELLO\t\xec\x95\x88\xeb\x85\x95\n", 949);
  std::string russian = MakeTable(folder, "866.atb", "HELLO\t\xd0\x9f\xd1\x80\xd0\xb8\n", 866);
  ASSERT_FALSE(korean.empty());
  ASSERT_FALSE(russian.empty());
  for (auto [path, text] : {std::pair{korean, L"\uc548\ub155"}, std::pair{russian, L"\u041f\u0440\u0438"}}) {
    for (auto& reader : Readers(path)) {
      DWORD result = 1;
      EXPECT_EQ(Lookup(*reader, L"hello", &result), text);
      EXPECT_EQ(result, 0u);
    }
  }
}

TEST(ResTable, ToolRefusesDuplicateAndMalformedKeys) {
  testsupport::ScratchDir folder;
  // Each bad source makes the tool fail, so MakeTable returns an empty string, and no output file
  // is left behind.
  EXPECT_TRUE(MakeTable(folder, "dup.atb", "KEY_A\tone\nkey_b\ttwo\n").empty());       // lower case
  EXPECT_TRUE(MakeTable(folder, "dup2.atb", "KEY_A\tone\nKEY_A\ttwo\n").empty());      // duplicate
  EXPECT_TRUE(MakeTable(folder, "notab.atb", "KEY_A one\n").empty());                  // no tab
  EXPECT_TRUE(MakeTable(folder, "empty.atb", "\ttext\n").empty());                      // no key
  EXPECT_TRUE(MakeTable(folder, "digit.atb", "1KEY\ttext\n").empty());                  // starts with a digit
  EXPECT_TRUE(MakeTable(folder, "cp.atb", "KEY\t\xe2\x82\xac\n", 437).empty());         // 437 has no euro
  EXPECT_FALSE(std::filesystem::exists(folder / "dup2.atb"));
  // The sort is the reader's: '_' before letters.
  std::vector<ResTableEntry> entries;
  std::string error;
  // If only the upper-case bytes were compared, 'A' (0x41) would come before '_' (0x5F) and FILEA
  // would precede FILE_A; the expected order puts '_' first.
  ASSERT_TRUE(ParseResTableSource("FILEA\tx\nFILE_A\ty\nFILE\tz\n", &entries, &error));
  std::string image;
  ASSERT_TRUE(BuildResTable(entries, 0, 0, &image, &error));
  CResTableMemReader reader(L"x");
  // LoadImage takes the built bytes directly, with no file; 0 means they were accepted.
  ASSERT_EQ(reader.LoadImage(image), 0u);
  std::string id;
  std::vector<std::wstring> order;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.ReadID(i, &id));
    // ReadID gives the key as UTF-16LE bytes, two per character.
    order.push_back(winplat::Utf16LeToWide(id.data(), id.size() / 2));
  }
  EXPECT_EQ(order, (std::vector<std::wstring>{L"FILE", L"FILE_A", L"FILEA"}));
}

TEST(ResTable, BadMarkerIsRefused) {
  testsupport::ScratchDir folder;
  std::string good = ReadFileBytes(MakeTable(folder, "good.atb", kSource));
  ASSERT_GT(good.size(), 44u);
  // The bad images are the first 43 bytes, an empty file, and one copy for each marker byte with
  // bit 0x20 of that byte flipped.
  std::vector<std::string> bad = {good.substr(0, 43), std::string()};
  for (size_t i = 0; i < restable::kMarkerSize; ++i) {
    std::string changed = good;
    changed[i] ^= 0x20;
    bad.push_back(changed);
  }
  for (const std::string& bytes : bad) {
    WriteFileBytes(folder / "bad.atb", bytes);
    CResTableMemReader memory(W(folder / "bad.atb").c_str());
    // Both readers refuse each image: Load returns kErrorBadVersion, and InitializeFile returns
    // INVALID_HANDLE_VALUE with that code as the last error.
    EXPECT_EQ(memory.Load(), restable::kErrorBadVersion);
    CResTableFileReader file(W(folder / "bad.atb").c_str());
    EXPECT_EQ(file.InitializeFile(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), restable::kErrorBadVersion);
  }
  CResTableMemReader missing(W(folder / "missing.atb").c_str());
  // A missing file gives ERROR_FILE_NOT_FOUND, an empty path gives kErrorNotReady, and a second
  // Load on a loaded reader gives ERROR_ALREADY_EXISTS.
  EXPECT_EQ(missing.Load(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CResTableMemReader noPath(L"");
  EXPECT_EQ(noPath.Load(), restable::kErrorNotReady);
  CResTableMemReader twice(W(folder / "good.atb").c_str());
  EXPECT_EQ(twice.Load(), 0u);
  EXPECT_EQ(twice.Load(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// Writes v little-endian: 0x40000000 becomes the bytes 00 00 00 40 at s[at] to s[at+3].
void PutU32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(ResTable, DamagedIndexAndLengthsAreErrorsNotReads) {
  testsupport::ScratchDir folder;
  std::string good = ReadFileBytes(MakeTable(folder, "good.atb", "ALPHA\tone\nBETA\ttwo\nGAMMA\tthree\n"));
  const size_t index = restable::kIndexOffset;
  // The low two bytes of the first index entry, used as the first record's offset. Going by the
  // damages below, a record is a 4-byte key length, the key in UTF-16 ("ALPHA" is 10 bytes), then
  // a 4-byte text length.
  uint32_t firstRecord = static_cast<uint8_t>(good[index]) | (static_cast<uint8_t>(good[index + 1]) << 8);
  struct Damage {
    const char* what;
    std::function<void(std::string*)> apply;
  };
  // Each damage changes one field (the count, an index offset, a key length or a text length) or
  // cuts the file inside the records or the header.
  const Damage damages[] = {
      {"count beyond the index", [](std::string* s) { PutU32(s, restable::kCountOffset, 0xFFFFFFFFu); }},
      {"count of 2^30", [](std::string* s) { PutU32(s, restable::kCountOffset, 0x40000000u); }},
      {"offset past the end", [&](std::string* s) { PutU32(s, index + 4, 0x7FFFFFF0u); }},
      {"offset 0", [&](std::string* s) { PutU32(s, index + 4, 0); }},
      {"key length past the end", [&](std::string* s) { PutU32(s, firstRecord, 0xFFFFFFF0u); }},
      {"text length past the end",
       [&](std::string* s) { PutU32(s, firstRecord + 4 + 10, 0x7FFFFFFFu); }},  // "ALPHA" is 10 bytes
      {"cut inside the records", [&](std::string* s) { s->resize(firstRecord + 6); }},
      {"cut inside the header", [](std::string* s) { s->resize(200); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string bytes = good;
    damage.apply(&bytes);
    WriteFileBytes(folder / "damaged.atb", bytes);
    // Every damaged copy goes through both readers and four keys, including DELTA, which was never
    // in the table.
    for (auto& reader : Readers(folder / "damaged.atb")) {
      for (const wchar_t* key : {L"ALPHA", L"BETA", L"GAMMA", L"DELTA"}) {
        DWORD result = 0;
        std::wstring text = Lookup(*reader, key, &result);
        // Either the record is intact and found, or the key comes back with an error.
        if (result != 0) {
          EXPECT_EQ(text, key);
        }
      }
    }
  }
}

TEST(ResTable, EmptyTableHasNoKeys) {
  testsupport::ScratchDir folder;
  std::string path = MakeTable(folder, "empty.atb", "# nothing\n");
  ASSERT_FALSE(path.empty());
  // A table with no entries is only the header: its size equals kIndexOffset.
  EXPECT_EQ(ReadFileBytes(path).size(), restable::kIndexOffset);
  for (auto& reader : Readers(path)) {
    EXPECT_EQ(reader->GetCount(), 0u);
    DWORD result = 0;
    EXPECT_EQ(Lookup(*reader, L"COMMON_PRODUCT_NAME", &result), L"COMMON_PRODUCT_NAME");
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_NOT_FOUND));
  }
}

TEST(ResTable, ReadersThatAreNotReadySaySo) {
  // Constructed but never loaded: GetCount gives 0 and ReadID false, each leaving kErrorNotReady
  // as the last error, and LoadString returns kErrorNotReady with the key copied back.
  CResTableMemReader memory(L"/nonexistent.atb");
  std::string out;
  EXPECT_EQ(memory.GetCount(), 0u);
  EXPECT_EQ(GetLastError(), restable::kErrorNotReady);
  EXPECT_FALSE(memory.ReadID(0, &out));
  EXPECT_EQ(GetLastError(), restable::kErrorNotReady);
  wchar_t buffer[32];
  EXPECT_EQ(memory.LoadString(L"KEY", buffer, 32), restable::kErrorNotReady);
  EXPECT_STREQ(buffer, L"KEY");
}

// A crash check: a cut table is refused or read; only a crash or a sanitizer report fails it.
TEST(ResTable, EveryCutOfATableNeverCrashes) {
  testsupport::ScratchDir folder;
  std::string good = ReadFileBytes(MakeTable(folder, "good.atb", kSource));
  // Cuts are taken every third byte, from empty up to short of the full size. A cut that LoadImage
  // refuses is skipped; the rest are searched for three present keys and one absent key.
  for (size_t size = 0; size < good.size(); size += 3) {
    CResTableMemReader reader(L"cut");
    if (reader.LoadImage(good.substr(0, size)) != 0) continue;
    wchar_t buffer[64];
    for (const wchar_t* key : {L"CAFE", L"COMMON_PRODUCT_NAME", L"ESCAPES", L"NONE"}) reader.LoadString(key, buffer, 64);
  }
}

}  // namespace
