// The chunked e-book container through the library object, from a writer of its chunk tree:
// documents list and extract, the information block is handed out, and damaged or newer
// containers are refused with their codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "AlzTestWriter.h"
#include "VeskBond.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

using W = AlzTestWriter;

// One node of the container's chunk tree. Bytes() writes it as its code, then three 32-bit lengths
// (properties, children, data), then the properties, the children's bytes and the data, in that
// order.
struct Chunk {
  std::string code;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<Chunk> children;
  std::string data;
  // When 0 or more, this value is written as the children length in place of the real sum. The
  // real children's bytes still follow, so header and content disagree.
  int64_t childBytes = -1;  // -1: the real sum

  // Header is the 4-character code plus three 4-byte lengths. A "SUBC" chunk with no properties or
  // children and data "kid" comes to 4+4+4+4+3 = 19 bytes. Each property is its code, a 4-byte
  // length and the value.
  std::string Bytes() const {
    std::string props, kids;
    for (const auto& [c, value] : properties) {
      props += c;
      W::Put32(props, static_cast<uint32_t>(value.size()));
      props += value;
    }
    for (const Chunk& child : children) kids += child.Bytes();
    std::string out = code;
    W::Put32(out, static_cast<uint32_t>(props.size()));
    W::Put32(out, static_cast<uint32_t>(childBytes >= 0 ? childBytes : static_cast<int64_t>(kids.size())));
    W::Put32(out, static_cast<uint32_t>(data.size()));
    return out + props + kids + data;
  }
  // Returns a pointer into properties to the first entry with this code, or null when there is
  // none. Any later push_back on properties can leave the pointer dangling, so use it at once.
  std::string* Property(const std::string& c) {
    for (auto& p : properties)
      if (p.first == c) return &p.second;
    return nullptr;
  }
};

// A 32-bit value as a 4-byte string. This is the form the POS4 fill-in below checks for with
// size() == 4.
std::string U32(uint32_t v) {
  std::string s;
  W::Put32(s, v);
  return s;
}

// UTF-16LE text followed by two zero bytes, so the stored text ends with a NUL character.
std::string Utf16(const std::wstring& text) { return winplat::WideToUtf16Le(text) + std::string(2, '\0'); }

uint32_t Crc(const std::string& s) { return W::Crc(s); }

// withSize and withCrc decide whether the SIZE and CRC3 properties are written for this document.
struct Doc {
  std::wstring name;
  std::string content;
  bool withSize = true;
  bool withCrc = true;
};

// The file chunk ("HV30") holds the "HEAD" chunk, whose "LIST" names each document's chunk
// by position, and the documents' chunks behind it. change may edit the tree before the
// positions and the file size are filled in.
std::string Book(const std::vector<Doc>& docs, const std::function<void(Chunk&)>& change = {},
                 int64_t sizeDelta = 0) {
  // FSIZ stays zero until the whole tree is final, since it holds the file chunk's full byte
  // count.
  Chunk file{"HV30", {{"VERS", U32(0x20090113)}, {"FSIZ", U32(0)}}, {}, {}};
  Chunk head{"HEAD",
             {{"TITL", Utf16(L"A b\u00F6\u00F6k")},
              {"ISBN", Utf16(L"978-3-16-148410-0")},
              {"OWNR", Utf16(L"me")},
              {"DIRE", U32(7)},
              {"UCRC", U32(0xABCD1234)}},
             {},
             {}};
  // One FINF per document, in the documents' order. POS4 starts as a 4-byte zero, so filling it in
  // later changes no lengths.
  Chunk list{"LIST", {}, {}, {}};
  for (const Doc& d : docs) {
    Chunk info{"FINF", {{"POS4", U32(0)}, {"NAME", Utf16(d.name)}}, {}, {}};
    if (d.withSize) info.properties.push_back({"SIZE", U32(static_cast<uint32_t>(d.content.size()))});
    if (d.withCrc) info.properties.push_back({"CRC3", U32(Crc(d.content))});
    info.properties.push_back({"COMP", U32(0)});
    info.properties.push_back({"MTIM", std::string("\x00\x80\x3E\xD5\xDE\xB1\x9D\x01", 8)});  // 1970-01-01
    list.children.push_back(info);
  }
  // META comes first and LIST second; the lambda listOf in VersionsListsAndDamage relies on LIST
  // being child 1.
  head.children = {Chunk{"META", {{"KIND", "x"}}, {}, "meta"}, list};
  file.children.push_back(head);
  // Each document chunk carries a property and a child before its content. The content is the
  // chunk's data, so a reader must skip both to reach it.
  for (const Doc& d : docs) file.children.push_back(Chunk{"FILE", {{"NOTE", "abc"}}, {Chunk{"SUBC", {}, {}, "kid"}}, d.content});
  // The edit runs before positions and FSIZ are computed, so edits that change lengths still get
  // the tree's real offsets.
  if (change) change(file);
  // Positions: the file chunk's header and properties, then its children in order.
  size_t at = file.Bytes().size();
  // The file chunk has no data, so subtracting every child leaves the size of its header and
  // properties. With VERS and FSIZ that is 16 + 12 + 12 = 40.
  for (const Chunk& c : file.children) at -= c.Bytes().size();
  std::vector<size_t> positions;
  // positions[i] is child i's offset from the start of the file. Child 0 is HEAD, so the
  // documents' chunks start at positions[1].
  for (const Chunk& c : file.children) {
    positions.push_back(at);
    at += c.Bytes().size();
  }
  // Starts at 1 to skip HEAD. The walk visits grandchildren of every child of the file chunk. An
  // entry lacking a 4-byte POS4 takes no position, so the entries after it get the next positions
  // in order.
  size_t next = 1;
  for (Chunk& c : file.children)
    for (Chunk& l : c.children)
      for (Chunk& f : l.children)
        if (std::string* pos = f.Property("POS4"); pos && pos->size() == 4 && next < positions.size())
          *pos = U32(static_cast<uint32_t>(positions[next++]));
  // FSIZ is written last because it has a fixed length. A sizeDelta of 1 makes it claim one byte
  // more than the file holds.
  if (std::string* size = file.Property("FSIZ")) *size = U32(static_cast<uint32_t>(file.Bytes().size() + sizeDelta));
  return file.Bytes();
}

// Four documents: a large one, a name with a backslash that extracts into a subfolder, one with no
// CRC3, and an empty one with no SIZE.
std::vector<Doc> Docs() {
  return {{L"a.txt", Mixed(10000, 1)},
          {L"dir\\b.txt", "second document\n"},
          {L"c.bin", Mixed(5000, 2), true, false},  // no CRC stored: nothing to check
          {L"empty.txt", "", false, true}};
}

}  // namespace

TEST(BondReader, ListsExtractsAndHandsOutInformation) {
  ScratchDir dir;
  WriteFileBytes(dir / "book.bnd", Book(Docs()));
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "book.bnd").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_BOND);
  ASSERT_EQ(vesk->GetFileItemCount(), 4);
  std::vector<Doc> docs = Docs();
  for (int i = 0; i < 4; i++) {
    const VeskItemInfo* item = vesk->GetFileItem(i);
    EXPECT_EQ(std::wstring(item->wname), docs[static_cast<size_t>(i)].name);
    EXPECT_EQ(item->unpackedSize, static_cast<int64_t>(docs[static_cast<size_t>(i)].content.size()));
    EXPECT_EQ(item->timeValue, 0) << "MTIM holds 1970-01-01";
    EXPECT_EQ(item->fileTime.dwHighDateTime, 0x019DB1DEu);
  }
  EXPECT_EQ(vesk->GetFileItem(0)->crc, Crc(docs[0].content));
  // c.bin stored no CRC3, so its item reports a CRC of 0.
  EXPECT_EQ(vesk->GetFileItem(2)->crc, 0u);

  auto* info = static_cast<BondInfo*>(vesk->GetBondInfo());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->title, L"A b\u00F6\u00F6k");
  EXPECT_STREQ(info->isbn, L"978-3-16-148410-0");
  EXPECT_STREQ(info->owner, L"me");
  // HEAD holds no property for this text, so it comes out empty.
  EXPECT_STREQ(info->writer, L"");
  EXPECT_EQ(info->present, 1u);
  EXPECT_EQ(info->folder, 7u);
  EXPECT_EQ(info->contentCrc, 0xABCD1234u);

  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), docs[0].content);
  EXPECT_EQ(ReadFileBytes(dir / "out/dir/b.txt"), docs[1].content);
  EXPECT_EQ(ReadFileBytes(dir / "out/c.bin"), docs[2].content);
  // empty.txt has no SIZE property, yet it still comes out as an empty file.
  EXPECT_TRUE(Exists(dir / "out/empty.txt"));
  EXPECT_EQ(ReadFileBytes(dir / "out/empty.txt"), "");
  vesk->Close();
  // After Close the information block is no longer handed out.
  EXPECT_EQ(vesk->GetBondInfo(), nullptr);
}

TEST(BondReader, VersionsListsAndDamage) {
  auto headOf = [](Chunk& file) -> Chunk& { return file.children[0]; };
  // LIST is HEAD's child 1 because META precedes it.
  auto listOf = [&](Chunk& file) -> Chunk& { return headOf(file).children[1]; };
  struct Case {
    const char* what;
    std::function<void(Chunk&)> change;
    int64_t sizeDelta;
    VeskError error;  // of the open; with opens, the reader's recorded error
    bool opens;
    // The expected count of listed items, checked only when the open succeeds.
    int items;
  } cases[] = {
      {"newest version", [](Chunk&) {}, 0, VESK_OK, true, 4},
      {"newer version", [](Chunk& f) { *f.Property("VERS") = U32(0x20090114); }, 0, VESK_E_BOND_UNSUPPORTED, false, 0},
      {"third entry not FINF", [&](Chunk& f) { listOf(f).children[2].code = "XINF"; }, 0, VESK_OK, true, 2},
      {"entry without POS4", [&](Chunk& f) { listOf(f).children[1].properties.erase(listOf(f).children[1].properties.begin()); },
       0, VESK_OK, true, 1},
      {"packed document", [&](Chunk& f) { *listOf(f).children[1].Property("COMP") = U32(1); }, 0,
       VESK_E_BOND_UNSUPPORTED, false, 0},
      {"locked document", [&](Chunk& f) { listOf(f).children[0].properties.push_back({"PSWD", U32(2)}); }, 0,
       VESK_E_BOND_UNSUPPORTED, false, 0},
      {"file size one larger", [](Chunk&) {}, 1, VESK_E_BOND_TREE, false, 0},
      {"no file list", [&](Chunk& f) { listOf(f).code = "LISX"; }, 0, VESK_E_BOND_TREE, false, 0},
      {"no HEAD first", [&](Chunk& f) { headOf(f).code = "HEAX"; }, 0, VESK_E_HEADER, false, 0},
      {"no children", [](Chunk& f) { f.childBytes = 0; }, 0, VESK_E_BOND_TREE, false, 0},
      {"child bytes overrun", [&](Chunk& f) { headOf(f).childBytes = 1 << 20; }, 0, VESK_E_HEADER, false, 0},
      {"nested without end",
       [&](Chunk& f) {
         Chunk deep{"DEEP", {}, {}, "x"};
         // Each pass wraps the previous chunk as the only child. After 40 passes there are 41
         // levels with "x" at the bottom, and this depth is refused.
         for (int i = 0; i < 40; i++) deep = Chunk{"DEEP", {}, {deep}, {}};
         headOf(f).children.insert(headOf(f).children.begin(), deep);
       },
       0, VESK_E_HEADER, false, 0},
      {"nested a little",
       [&](Chunk& f) {
         Chunk deep{"DEEP", {}, {}, "x"};
         // Eleven levels, which the reader accepts.
         for (int i = 0; i < 10; i++) deep = Chunk{"DEEP", {}, {deep}, {}};
         headOf(f).children.insert(headOf(f).children.begin(), deep);
       },
       0, VESK_OK, true, 4},
  };
  ScratchDir dir;
  // One scratch file is rewritten for each case and opened by a fresh Vesk.
  for (const Case& c : cases) {
    WriteFileBytes(dir / "book.bnd", Book(Docs(), c.change, c.sizeDelta));
    Vesk vesk;
    BOOL opened = vesk->Open(Wide(dir / "book.bnd").c_str(), nullptr);
    EXPECT_EQ(opened != FALSE, c.opens) << c.what;
    if (!opened) {
      EXPECT_EQ(vesk->GetLastError(), c.error) << c.what;
    } else {
      EXPECT_EQ(vesk->GetFileItemCount(), c.items) << c.what;
    }
  }
}

TEST(BondReader, TextsLengthsAndCrcs) {
  ScratchDir dir;
  // A title of 8,192 bytes is not taken; the other texts still are.
  WriteFileBytes(dir / "long.bnd", Book(Docs(), [](Chunk& f) {
                   *f.children[0].Property("TITL") = std::string(8192, 'a');
                 }));
  {
    Vesk vesk;
    ASSERT_TRUE(vesk->Open(Wide(dir / "long.bnd").c_str(), nullptr));
    auto* info = static_cast<BondInfo*>(vesk->GetBondInfo());
    EXPECT_STREQ(info->title, L"");
    EXPECT_STREQ(info->isbn, L"978-3-16-148410-0");
  }
  // A property whose length runs past its chunk fails the open without allocating it.
  std::string book = Book(Docs());
  // The first "TITL" in the bytes is HEAD's property code; its 4-byte length field follows at +4.
  size_t title = book.find("TITL");
  ASSERT_NE(title, std::string::npos);
  std::string huge = book;
  huge.replace(title + 4, 4, U32(0xFFFFFFF0));
  WriteFileBytes(dir / "huge.bnd", huge);
  {
    Vesk vesk;
    EXPECT_FALSE(vesk->Open(Wide(dir / "huge.bnd").c_str(), nullptr));
    EXPECT_EQ(vesk->GetLastError(), VESK_E_HEADER);
  }
  // A stored CRC that does not match fails that document alone.
  std::vector<Doc> docs = Docs();
  // Path is HEAD, then LIST, then the second FINF, which belongs to dir\b.txt.
  WriteFileBytes(dir / "crc.bnd", Book(docs, [](Chunk& f) {
                   *f.children[0].children[1].children[1].Property("CRC3") = U32(0x12345678);
                 }));
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(dir / "crc.bnd").c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  // The sink records errors keyed by item name.
  EXPECT_EQ(sink.errors["dir\\b.txt"], VESK_E_CRC);
  // The document whose CRC fails stays for salvage, with its stored bytes.
  EXPECT_EQ(ReadFileBytes(dir / "out/dir/b.txt"), docs[1].content);
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), docs[0].content);
  EXPECT_EQ(ReadFileBytes(dir / "out/c.bin"), docs[2].content);
  // Flipped bytes anywhere: an error, a listing or a refused document, never a crash.
  for (size_t at = 0; at < book.size(); at += at < 1500 ? 11 : 997) {
    std::string s = book;
    s[at] = static_cast<char>(s[at] ^ 0x40);
    WriteFileBytes(dir / "bad.bnd", s);
    // Cleared so each extraction starts from an empty folder.
    std::filesystem::remove_all(dir / "badout");
    Vesk v;
    if (v->Open(Wide(dir / "bad.bnd").c_str(), nullptr)) v->ExtractAllTo(Wide(dir / "badout").c_str());
  }
}

// SIZE is an unsigned field: a document of 2 GiB or more is not an empty one. One that claims
// more than its chunk holds is a damaged item; the other documents still come out.
TEST(BondReader, SizeBeyondTheDataIsADamagedItem) {
  ScratchDir dir;
  std::vector<Doc> docs = Docs();
  // Two claims of 2^31 or more, plus 10001, which is one byte more than a.txt's 10000.
  for (uint32_t claimed : {0x80000000u, 0xFFFFFFFFu, 10001u}) {
    SCOPED_TRACE(claimed);
    WriteFileBytes(dir / "big.bnd", Book(docs, [&](Chunk& f) {
                     *f.children[0].children[1].children[0].Property("SIZE") = U32(claimed);
                   }));
    Vesk vesk;
    ErrorSink sink;
    vesk->SetEvent(&sink);
    ASSERT_TRUE(vesk->Open(Wide(dir / "big.bnd").c_str(), nullptr)) << vesk->GetLastError();
    // The claim reads as unsigned: 0x80000000 gives 2147483648, not a negative size.
    EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, static_cast<int64_t>(claimed));
    // A separate folder per claim, so output from an earlier claim cannot satisfy this one.
    std::string out = dir / ("out-" + std::to_string(claimed));
    EXPECT_FALSE(vesk->ExtractAllTo(Wide(out).c_str()));
    EXPECT_EQ(sink.errors["a.txt"], VESK_E_DATA);
    // The damaged item does not stop the next document from coming out whole.
    EXPECT_EQ(ReadFileBytes(out + "/dir/b.txt"), docs[1].content);
  }
}
