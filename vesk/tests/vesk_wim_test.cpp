// WIM images through the library object: uncompressed images made by wimlib-imagex extract
// byte-identical, compressed ones are refused, damaged ones fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include "Sha1.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

void MakeTree(const std::string& root) {
  std::filesystem::create_directories(root + "/sub/deeper");
  std::filesystem::create_directories(root + "/empty folder");
  WriteFileBytes(root + "/a.txt", "hello, wim\n");
  WriteFileBytes(root + "/sub/same as a.txt", "hello, wim\n");  // one resource, two entries
  WriteFileBytes(root + "/sub/deeper/big.bin", Mixed(40000, 5));
  WriteFileBytes(root + "/sub/n\xC3\xA4me.txt", Mixed(1000, 6));
  WriteFileBytes(root + "/empty", "");
}

bool Capture(const std::string& dir, const std::string& wim, const std::string& options) {
  return RunIn(dir, "wimlib-imagex capture src " + Quote(wim) + " " + options + " >/dev/null 2>&1") == 0;
}

uint64_t Le64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// Offset of the image's metadata resource, through the header's lookup table.
size_t MetadataOffset(const std::string& wim) {
  size_t table = Le64(wim, 56), entries = (Le64(wim, 48) & 0xFFFFFFFFFFFFFFull) / 50;
  for (size_t i = 0; i < entries; i++)
    if (wim[table + 50 * i + 7] & 2) return Le64(wim, table + 50 * i + 8);
  return std::string::npos;
}

// Writes the SHA-1 of the image's metadata resource, as it now stands, into its lookup-table
// entry: metadata damaged on purpose then passes the hash check and meets the guard it is for.
void RehashMetadata(std::string* wim) {
  size_t table = Le64(*wim, 56), entries = (Le64(*wim, 48) & 0xFFFFFFFFFFFFFFull) / 50;
  for (size_t i = 0; i < entries; i++) {
    const size_t entry = table + 50 * i;
    if (!((*wim)[entry + 7] & 2)) continue;
    const size_t size = Le64(*wim, entry) & 0xFFFFFFFFFFFFFFull, offset = Le64(*wim, entry + 8);
    Sha1Context sha;
    Sha1Init(&sha);
    Sha1Update(&sha, wim->data() + offset, size);
    Sha1Final(&sha, reinterpret_cast<uint8_t*>(wim->data() + entry + 30));
  }
}

// Position of a UTF-16LE name in the image's bytes, or npos.
size_t FindName(const std::string& bytes, const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return bytes.find(wide);
}

}  // namespace

TEST(WimReader, UncompressedImageExtractsByteIdentical) {
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_TRUE(Capture(dir.path(), "n.wim", "--compress=none"));
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "n.wim").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_WIM);
  std::set<std::wstring> names;
  const VeskItemInfo* a = nullptr;
  const VeskItemInfo* same = nullptr;
  for (int i = 0; i < vesk->GetFileItemCount(); i++) {
    const VeskItemInfo* item = vesk->GetFileItem(i);
    ASSERT_NE(item->wname, nullptr) << "every resource is named by an entry";
    names.insert(item->wname);
    if (std::wstring(item->wname) == L"a.txt") a = item;
    if (std::wstring(item->wname) == L"sub\\same as a.txt") same = item;
  }
  EXPECT_EQ(names, (std::set<std::wstring>{L"a.txt", L"sub", L"sub\\same as a.txt", L"sub\\deeper",
                                           L"sub\\deeper\\big.bin", L"sub\\n\u00E4me.txt", L"empty folder",
                                           L"empty"}));
  ASSERT_TRUE(a && same);
  EXPECT_EQ(a->dataPos, same->dataPos);
  EXPECT_EQ(a->unpackedSize, same->unpackedSize);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(RunIn(".", "diff -r " + Quote(dir / "src") + " " + Quote(dir / "out")), 0);
  // Checked back with the peer: what it applies is what we extracted.
  ASSERT_EQ(RunIn(dir.path(), "wimlib-imagex apply n.wim 1 peer >/dev/null 2>&1"), 0);
  EXPECT_EQ(RunIn(".", "diff -r " + Quote(dir / "peer") + " " + Quote(dir / "out")), 0);
}

TEST(WimReader, CompressedOrManyImagesAreRefused) {
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_TRUE(Capture(dir.path(), "lzx.wim", "--compress=LZX"));
  ASSERT_TRUE(Capture(dir.path(), "xpress.wim", "--compress=XPRESS"));
  ASSERT_TRUE(Capture(dir.path(), "two.wim", "--compress=none"));
  ASSERT_EQ(RunIn(dir.path(), "wimlib-imagex append src two.wim second --compress=none >/dev/null 2>&1"), 0);
  for (const char* name : {"lzx.wim", "xpress.wim", "two.wim"}) {
    Vesk vesk;
    EXPECT_FALSE(vesk->Open(Wide(dir / name).c_str(), nullptr)) << name;
    EXPECT_EQ(vesk->GetLastError(), VESK_E_UNSUPPORTED) << name;
  }
}

// Damage gives an error or a shorter listing, never a crash, a hang, a write outside the
// target or a file whose bytes the image did not hold.
TEST(WimReader, DamagedImagesFailCleanly) {
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_TRUE(Capture(dir.path(), "n.wim", "--compress=none"));
  const std::string good = ReadFileBytes(dir / "n.wim");
  size_t sub = FindName(good, "sub");
  size_t deeper = FindName(good, "deeper");
  ASSERT_NE(sub, std::string::npos);
  ASSERT_NE(deeper, std::string::npos);
  constexpr size_t kName = 102, kNameLength = 100, kSubdirectory = 16, kHeaderSize = 208;
  auto put64 = [](std::string* s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) (*s)[at + i] = static_cast<char>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    size_t flipped = std::string::npos;  // the byte changed, for the flipped rows
    // For an image whose damage ends one listing: a name listed before it, and names it ends.
    std::wstring listed = L"";
    std::vector<std::wstring> unlisted = {};
  };
  std::vector<Case> cases;
  // Each directory's damage is hashed again, so that the image opens and its walk meets the
  // damage; a damaged listing ends only itself.
  {
    // "deeper" leads back to the listing that holds "sub": walked once, not forever.
    std::string s = good;
    put64(&s, deeper - kName + kSubdirectory, Le64(s, sub - kName + kSubdirectory));
    RehashMetadata(&s);
    cases.push_back({"loop", s, true, std::string::npos, L"sub\\deeper", {L"sub\\deeper\\deeper", L"sub\\deeper\\big.bin"}});
  }
  {
    std::string s = good;
    s[deeper - kName + kNameLength] = '\xFF';  // a name longer than its entry
    s[deeper - kName + kNameLength + 1] = '\x7F';
    RehashMetadata(&s);
    cases.push_back({"long name", s, true, std::string::npos, L"a.txt", {L"sub\\deeper", L"sub\\deeper\\big.bin"}});
  }
  {
    std::string s = good;
    put64(&s, sub - kName, 0xFFFFFFFFFFFFull);  // an entry running past the metadata
    RehashMetadata(&s);
    cases.push_back({"long entry", s, true, std::string::npos, L"a.txt", {L"sub", L"sub\\deeper\\big.bin"}});
  }
  size_t metadata = MetadataOffset(good);
  ASSERT_LT(metadata, good.size());
  {
    std::string s = good;
    s[metadata + 4] = 1;  // a security descriptor this reader does not skip
    RehashMetadata(&s);
    cases.push_back({"security descriptors", s, false});
  }
  {
    // The root entry's creation time (its entry follows the 8-byte security block): no guard
    // of the walk reads it, only the metadata's hash covers it.
    std::string s = good;
    s[metadata + 8 + 40] = static_cast<char>(s[metadata + 8 + 40] ^ 0x01);
    cases.push_back({"creation time", s, false});
  }
  {
    // A metadata resource larger than the file, holding an entry as large: refused before
    // anything is allocated for the entry.
    std::string s = good;
    size_t table = Le64(good, 56), entries = (Le64(good, 48) & 0xFFFFFFFFFFFFFFull) / 50;
    for (size_t i = 0; i < entries; i++)
      if (s[table + 50 * i + 7] & 2) put64(&s, table + 50 * i, (2ull << 56) | 0xFFFFFFFFFFFFull);
    put64(&s, sub - kName, 0xFFFFFFFFFFull);
    cases.push_back({"metadata past the file", s, false});
  }
  for (size_t cut : {100, 208, 300, 5000}) cases.push_back({"truncated", good.substr(0, cut), false});
  // The header, then every few bytes of the metadata and the lookup table behind it.
  for (size_t at = 0; at < good.size(); at += at < 208 ? 11 : at < metadata ? 2003 : 13) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x5A);
    cases.push_back({"flipped", s, true, at});
  }
  // What an extraction may write: the source's files, each whole.
  std::set<std::string> contents;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir / "src"))
    if (file.is_regular_file()) contents.insert(ReadFileBytes(file.path().string()));
  const std::string target = dir / "case/out";
  for (const Case& c : cases) {
    WriteFileBytes(dir / "bad.wim", c.bytes);
    std::filesystem::remove_all(dir / "case");
    std::filesystem::create_directories(target);
    Vesk vesk;
    BOOL opened = vesk->Open(Wide(dir / "bad.wim").c_str(), nullptr);
    if (std::string(c.what) != "flipped") {
      EXPECT_EQ(opened != FALSE, c.opens) << c.what;
    }
    if (!opened) {
      EXPECT_NE(vesk->GetLastError(), VESK_OK) << c.what;
      continue;
    }
    BOOL extracted = vesk->ExtractAllTo(Wide(target).c_str());
    if (!c.listed.empty()) {
      EXPECT_GE(vesk->FindItem(c.listed.c_str(), nullptr, TRUE), 0) << c.what;
    }
    for (const std::wstring& name : c.unlisted)
      EXPECT_LT(vesk->FindItem(name.c_str(), nullptr, TRUE), 0) << c.what << ": " << winplat::WideToUtf8(name);
    // A flipped byte of a stored resource fails its SHA-1.
    if (c.flipped >= kHeaderSize && c.flipped < metadata) {
      EXPECT_FALSE(extracted) << c.what << " at " << c.flipped;
      EXPECT_EQ(vesk->GetLastError(), VESK_E_CRC) << c.what << " at " << c.flipped;
    }
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir / "case")) {
      EXPECT_EQ(file.path().string().rfind(target, 0), 0u) << c.what << ": " << file.path();
      if (extracted && file.is_regular_file()) {
        EXPECT_TRUE(contents.count(ReadFileBytes(file.path().string()))) << c.what << " at " << c.flipped << ": " << file.path();
      }
    }
  }
}

// The header counts one image; an image the lookup table no longer leads to is damage of the
// header, not a list of resources without names: the table shifted by a byte inserted ahead of
// it, the metadata entry's flag cleared, or its part number naming another part of a set.
TEST(WimReader, UnreachableImageIsDamage) {
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  ScratchDir dir;
  MakeTree(dir / "src");
  ASSERT_TRUE(Capture(dir.path(), "n.wim", "--compress=none"));
  const std::string good = ReadFileBytes(dir / "n.wim");
  size_t table = Le64(good, 56), entry = std::string::npos;
  for (size_t at = table; entry == std::string::npos && at + 50 <= good.size(); at += 50)
    if (good[at + 7] & 2) entry = at;
  ASSERT_NE(entry, std::string::npos);
  std::string unmarked = good, otherPart = good;
  unmarked[entry + 7] = static_cast<char>(unmarked[entry + 7] & ~2);
  otherPart[entry + 24] = 2;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"inserted", good.substr(0, 210) + "X" + good.substr(210)},
               {"unmarked", unmarked},
               {"other part", otherPart}};
  for (const auto& c : cases) {
    WriteFileBytes(dir / "bad.wim", c.bytes);
    Vesk vesk;
    EXPECT_FALSE(vesk->Open(Wide(dir / "bad.wim").c_str(), nullptr)) << c.what;
    EXPECT_EQ(vesk->GetLastError(), VESK_E_HEADER) << c.what;
    EXPECT_EQ(vesk->GetFileItemCount(), 0) << c.what;
  }
}
