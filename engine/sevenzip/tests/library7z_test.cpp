// The outside 7-Zip library through our own declarations: bound by its Windows name from the
// installation folder, its handler catalogue, and a zip made by `zip` opened and listed.
#include "Support7z.h"

using namespace test7z;

TEST(Library7z, BindsByWindowsNameAndListsFormats) {
  HMODULE module = LoadLibraryW(W(std::string(TAZLO_BIN_DIR) + "/7z.dll").c_str());
  ASSERT_NE(module, nullptr) << "build/bin/7z.so missing (link_7z target)";
  auto getCount = reinterpret_cast<Func7zGetNumberOfFormats>(GetProcAddress(module, "GetNumberOfFormats"));
  auto getProperty = reinterpret_cast<Func7zGetHandlerProperty2>(GetProcAddress(module, "GetHandlerProperty2"));
  ASSERT_NE(getCount, nullptr);
  ASSERT_NE(getProperty, nullptr);
  UINT32 n = 0;
  ASSERT_EQ(getCount(&n), S_OK);
  EXPECT_GT(n, 10u);
  bool sawZip = false, saw7z = false;
  for (UINT32 i = 0; i < n; i++) {
    sevenzip::CEnginePropVariant name, classId;
    ASSERT_EQ(getProperty(i, kHandler7zName, &name), S_OK);
    ASSERT_EQ(name.vt, VT_BSTR);
    ASSERT_EQ(getProperty(i, kHandler7zClassId, &classId), S_OK);
    ASSERT_EQ(classId.vt, VT_BSTR);
    ASSERT_EQ(SysStringByteLen(classId.bstrVal), sizeof(GUID));
    GUID id;
    std::memcpy(&id, classId.bstrVal, sizeof(id));
    std::wstring text = name.bstrVal;
    if (text == L"zip") sawZip = true;
    if (text == L"7z") {
      saw7z = true;
      EXPECT_TRUE(id == CLSID_Handler7z7z);
    }
  }
  EXPECT_TRUE(sawZip);
  EXPECT_TRUE(saw7z);
  FreeLibrary(module);
}

TEST(Library7z, FormatListsHoldTheNamedHandlers) {
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  const sevenzip::CArchiveFormatList& all = lib.side->List(EFormatList::All);
  std::vector<std::wstring> names;
  for (UINT32 i = 0; i < all.Count(); i++) names.push_back(all.GetAt(i)->name);
  for (const wchar_t* want : {L"zip", L"7z", L"Cab", L"gzip", L"tar", L"Iso", L"Udf", L"Rar"}) {
    bool found = false;
    for (const auto& n : names) found |= sevenzip::EqualNoCase(n, want);
    EXPECT_TRUE(found) << U(want);
  }
  EXPECT_EQ(all.GetAt(all.Count()), nullptr);
  const sevenzip::CArchiveFormatList& zip = lib.side->List(EFormatList::ZipOnly);
  EXPECT_EQ(zip.Count(), 2u);
  GUID id{};
  EXPECT_EQ(all.FindCreateFormat(1, &id), S_OK);
  EXPECT_TRUE(id == CLSID_Handler7z7z);
  EXPECT_EQ(all.FindCreateFormat(0, &id), S_OK);
  EXPECT_EQ(all.FindCreateFormat(2, &id), E_NOINTERFACE);
}

TEST(Library7z, OpensAndListsZipMadeByZip) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "zip -qr ../t.zip ."), 0);

  auto object = lib.NewObject(EFormatList::ZipOnly);
  ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  std::vector<std::wstring> paths = ItemPaths(*object);
  std::vector<std::wstring> want = {L"a.txt", L"docs", L"docs\\big.txt", L"docs\\deep", L"docs\\deep\\bin.dat",
                                    L"empty.txt", L"ro.txt"};
  EXPECT_EQ(paths, want);
  std::wstring format;
  EXPECT_EQ(object->GetFormatName(format), 0u);
  EXPECT_EQ(format, L"zip");
  EXPECT_EQ(object->IsUpdatable(), 1u);
  EXPECT_EQ(object->GetTotalSize(), fs::file_size(dir / "src/docs/big.txt") + 70000 + 6 + 10);

  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(object->GetAllItem(&items, &count), 0u);
  for (uint32_t i = 0; i < count; i++) {
    std::wstring p = items[i]->path;
    if (p == L"docs") {
      EXPECT_TRUE(items[i]->attributes & kEngineAttrFolder);
    }
    if (p == L"ro.txt") {
      // Info-ZIP keeps the mode in the high half (the library marks it with 0x8000).
      EXPECT_EQ(items[i]->attributes & 0x8000u, 0x8000u);
      EXPECT_EQ((items[i]->attributes >> 16) & 0777u, 0444u);
      EXPECT_EQ(items[i]->size, 10u);
      EXPECT_NE(items[i]->crc, 0u);
      ASSERT_NE(items[i]->method, nullptr);
    }
  }
}

TEST(Library7z, ZipBehindAProgramIsFoundBySignature) {
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "zip -qr ../t.zip ."), 0);
  // A program in front of the archive; neither name tells the format.
  WriteFileBytes(dir / "stub", std::string(70000, 'M'));
  ASSERT_EQ(RunIn(dir.path(), "cat stub t.zip > data.exe && cp t.zip data.unknown"), 0);
  for (const char* name : {"data.exe", "data.unknown"}) {
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / name).c_str(), nullptr, nullptr), 0u) << name;
    std::vector<int> order = object->CandidateOrder(W(dir / name).c_str());
    ASSERT_FALSE(order.empty());
    EXPECT_TRUE(sevenzip::EqualNoCase(lib.side->List(EFormatList::All).GetAt(order[0])->name, L"zip")) << name;
    std::wstring format;
    object->GetFormatName(format);
    EXPECT_TRUE(sevenzip::EqualNoCase(format, L"zip"));
    // Only an archive that starts the file can be rewritten in place.
    EXPECT_EQ(object->IsUpdatable(), std::string(name) == "data.exe" ? 0u : 1u) << name;
  }
}

namespace {

uint32_t Crc32Of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; i++) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A 7z whose plain header holds nothing but names of empty files (no times, attributes or
// CRCs), as a tool writing a large tree of empty files may make it; fewer than 128 items.
std::string EmptyFilesArchive(const std::vector<std::u16string>& names) {
  const char count = static_cast<char>(names.size());
  std::string bits((names.size() + 7) / 8, '\0');
  for (size_t i = 0; i < names.size(); i++) bits[i / 8] |= static_cast<char>(0x80 >> (i % 8));
  std::string stored(1, '\0');  // not external
  for (const std::u16string& name : names)
    for (char16_t c : name + u'\0') stored += Le(c, 2);
  std::string header = std::string("\x01\x05", 2) + count;
  header += std::string("\x0e", 1) + static_cast<char>(bits.size()) + bits;
  header += std::string("\x0f", 1) + static_cast<char>(bits.size()) + bits;
  header += std::string("\x11", 1) + static_cast<char>(stored.size()) + stored + std::string("\0\0", 2);
  const std::string start = Le(0, 8) + Le(header.size(), 8) + Le(Crc32Of(header), 4);
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(Crc32Of(start), 4) + start + header;
}

std::wstring TextOf(const wchar_t* text) { return text ? std::wstring(text) : L"(none)"; }

}  // namespace

// A listing asks the 7z handler only the item properties it lists for the archive: the records
// must be those that asking every property gives, whatever the header holds.
TEST(Library7z, SevenZipListingRecordsEqualThoseWithEveryPropertyAsked) {
  if (!HaveTool("7z") || !HaveTool("7zz")) GTEST_SKIP() << "7z or 7zz not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  // A link, and a name beyond 16 bits (a surrogate pair in the header).
  ASSERT_EQ(RunIn(dir / "src", "ln -s a.txt link && printf x > \"$(printf '\\360\\237\\230\\200.txt')\""), 0);
  const char* const kCommands[] = {
      "7z a -bd ../plain.7z .",
      "7zz a -snl ../links.7z .",
      "7z a -bd -mtm=off -mtc=off -mta=off ../no-times.7z .",
      "7z a -bd -psecret ../encrypted.7z .",
  };
  std::vector<std::string> archives;
  for (const char* command : kCommands) {
    ASSERT_EQ(RunIn(dir / "src", std::string(command) + " > /dev/null"), 0) << command;
    const std::string name = std::string(command).substr(std::string(command).find("../") + 3);
    archives.push_back(name.substr(0, name.find(' ')));
  }
  ASSERT_TRUE(WriteFileBytes(dir / "empty-files.7z",
                             EmptyFilesArchive({u"folder/doc1.txt", u"\U0001F600.txt", u"plain.txt"})));
  archives.push_back("empty-files.7z");

  for (const std::string& archive : archives) {
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / archive).c_str(), nullptr, nullptr), 0u) << archive;
    std::set<std::wstring> paths;
    for (uint32_t i = 0; i < object->GetItemCount(); i++) {
      EngineItemInfo listed{}, full{};
      ASSERT_EQ(object->GetItemInfo(i, &listed), 0u);
      sevenzip::CItemPropertyReader everything(object->Reader(), object->DefaultItemName());
      ASSERT_EQ(sevenzip::FillItemInfo(everything, i, &full), S_OK);
      const std::string where = archive + " item " + std::to_string(i) + " " + U(TextOf(full.path));
      EXPECT_EQ(TextOf(listed.path), TextOf(full.path)) << where;
      EXPECT_EQ(listed.attributes, full.attributes) << where;
      EXPECT_EQ(listed.size, full.size) << where;
      EXPECT_EQ(listed.packedSize, full.packedSize) << where;
      EXPECT_EQ(listed.crc, full.crc) << where;
      EXPECT_EQ(listed.lastWrite.dwLowDateTime, full.lastWrite.dwLowDateTime) << where;
      EXPECT_EQ(listed.lastWrite.dwHighDateTime, full.lastWrite.dwHighDateTime) << where;
      EXPECT_EQ(TextOf(listed.method), TextOf(full.method)) << where;
      EXPECT_EQ(TextOf(listed.comment), TextOf(full.comment)) << where;
      EXPECT_EQ(listed.encrypted, full.encrypted) << where;
      EXPECT_EQ(listed.subFileCount, full.subFileCount) << where;
      EXPECT_EQ(listed.subFolderCount, full.subFolderCount) << where;
      paths.insert(TextOf(listed.path));
      FreeItemTexts(&listed);
      FreeItemTexts(&full);
    }
    // The names come whole: separators as the records hold them, a character beyond 16 bits as one.
    EXPECT_EQ(paths.count(L"\U0001F600.txt"), 1u) << archive;
    EXPECT_EQ(paths.count(archive == "empty-files.7z" ? L"folder\\doc1.txt" : L"docs\\deep\\bin.dat"), 1u) << archive;
  }
}

// The handler's reading interface past IArchiveReader: the item properties it lists. (Outside
// an unnamed namespace: nothing implements it, and a call through it would be taken for none.)
struct IReaderPropertyList : IArchiveReader {
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
};

// One pass over a plain tar asks the handler only the item properties it lists: every other
// property must come back empty for every kind of member GNU tar writes.
TEST(Library7z, TarHandlerGivesNoItemPropertyItDoesNotList) {
  if (!HaveTool("tar") || !HaveTool("mkfifo")) GTEST_SKIP() << "tar or mkfifo not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  const std::string longName(120, 'n');
  ASSERT_EQ(RunIn(dir / "src", "ln -s a.txt link && ln a.txt hard && mkfifo pipe && mkdir -p " + longName +
                                   " && ln -s " + longName + "/../a.txt " + longName + "/far-link && "
                                   "printf x > \"$(printf 'l\\351gacy.txt')\" && "
                                   "dd if=/dev/zero of=sparse bs=1k seek=2048 count=1 2>/dev/null"),
            0);
  const char* const kCommands[] = {
      "tar --format=gnu -V label -cf ../gnu.tar .",
      "tar --format=posix --xattrs -cf ../pax.tar .",
      "tar --format=ustar -cf ../ustar.tar a.txt docs link hard pipe",
      "tar --format=v7 -cf ../v7.tar a.txt docs link hard",
  };
  for (const char* command : kCommands) {
    ASSERT_EQ(RunIn(dir / "src", std::string(command) + " 2>/dev/null"), 0) << command;
    const std::string name = std::string(command).substr(std::string(command).find("../") + 3);
    const std::string archive = name.substr(0, name.find(' '));
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / archive).c_str(), nullptr, nullptr), 0u) << archive;
    auto* list = static_cast<IReaderPropertyList*>(object->Reader());
    UINT32 count = 0;
    ASSERT_EQ(list->GetNumberOfProperties(&count), S_OK);
    std::set<PROPID> listed;
    for (UINT32 i = 0; i < count; i++) {
      BSTR propName = nullptr;
      PROPID id = 0;
      VARTYPE type = VT_EMPTY;
      ASSERT_EQ(list->GetPropertyInfo(i, &propName, &id, &type), S_OK);
      SysFreeString(propName);
      listed.insert(id);
    }
    // What the pass needs of a member: its mode, its links' targets, its times, and its type
    // flag (a sparse member, an entry that holds metadata).
    for (PROPID needed : {kProp7zPosixMode, kProp7zSymLink, kProp7zHardLink, kProp7zLastWriteTime,
                          kProp7zCharacteristics, kProp7zSize, kProp7zComment})
      EXPECT_EQ(listed.count(needed), 1u) << archive << " does not list property " << needed;
    ASSERT_GE(object->GetItemCount(), 6u) << archive;
    for (uint32_t item = 0; item < object->GetItemCount(); item++) {
      for (PROPID id = 0; id < 128; id++) {
        // A path and the folder mark are asked whether listed or not.
        if (listed.count(id) || id == kProp7zPath || id == kProp7zIsFolder || id == kProp7zExtension) continue;
        sevenzip::CEnginePropVariant value;
        ASSERT_EQ(object->Reader()->GetProperty(item, id, &value), S_OK) << archive << " " << id;
        EXPECT_EQ(value.vt, VT_EMPTY) << archive << " item " << item << " property " << id;
      }
    }
  }
}

namespace {

// Each member header of a tar, in order (pax records, long names and global records are not
// members): its type flag, and whether a pax record of its own came before it.
struct TarMember {
  char type;
  bool ownRecord;
};

std::vector<TarMember> TarMembersOf(const std::string& tar) {
  std::vector<TarMember> members;
  bool record = false;
  for (size_t at = 0; at + 512 <= tar.size() && tar[at] != 0;) {
    const char type = tar[at + 156] == 0 ? '0' : tar[at + 156];
    const uint64_t size = std::strtoull(tar.substr(at + 124, 12).c_str(), nullptr, 8);
    if (type == 'x') record = true;
    if (type != 'x' && type != 'g' && type != 'L' && type != 'K') {
      members.push_back({type, record});
      record = false;
    }
    // A link, a folder, a device or a pipe has no data, whatever its size field says.
    const bool data = type == '0' || type == '7' || type == 'x' || type == 'g' || type == 'L' || type == 'K';
    at += 512 + (data ? (size + 511) / 512 * 512 : 0);
  }
  return members;
}

}  // namespace

// One pass over a plain tar asks a member of an ordinary type for a link's target only when
// it is of that link's type, and for a comment or a creation or access time only when a pax
// record of its own came before it (a global record gives a member none of them).
TEST(Library7z, TarHandlerGivesLinkTargetsAndRecordValuesOnlyWhereTheHeadersHoldThem) {
  if (!HaveTool("tar") || !HaveTool("mkfifo")) GTEST_SKIP() << "tar or mkfifo not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "ln -s a.txt link && ln a.txt hard && mkfifo pipe && ln -s " + std::string(120, 'l') +
                                   " far-link && find . -exec touch -h -d @1600000000 {} +"),
            0);
  const char* const kCommands[] = {
      "tar --format=gnu -V label -cf ../gnu.tar .",
      "tar --format=ustar -cf ../ustar.tar a.txt docs link hard pipe",
      "tar --format=v7 -cf ../v7.tar a.txt docs link hard",
      // Each member with its own record of atime and ctime.
      "tar --format=posix -cf ../pax.tar .",
      // Whole-second times and no atime or ctime: only the long link keeps a record of its own;
      // the global record names a time, a comment and a link for every member.
      "tar --format=posix --pax-option=delete=atime,delete=ctime,atime=1500000000,ctime=1500000000,"
      "comment=everywhere,linkpath=nowhere -cf ../global.tar .",
  };
  int withRecord = 0, withoutRecord = 0;
  for (const char* command : kCommands) {
    ASSERT_EQ(RunIn(dir / "src", std::string(command) + " 2>/dev/null"), 0) << command;
    const std::string name = std::string(command).substr(std::string(command).find("../") + 3);
    const std::string archive = name.substr(0, name.find(' '));
    const std::vector<TarMember> members = TarMembersOf(ReadFileBytes(dir / archive));
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / archive).c_str(), nullptr, nullptr), 0u) << archive;
    ASSERT_EQ(object->GetItemCount(), members.size()) << archive;
    for (uint32_t item = 0; item < members.size(); item++) {
      const TarMember member = members[item];
      if (member.type < '0' || member.type > '7') continue;
      (member.ownRecord ? withRecord : withoutRecord)++;
      const auto absent = [&](PROPID id) {
        sevenzip::CEnginePropVariant value;
        return object->Reader()->GetProperty(item, id, &value) == S_OK && value.vt == VT_EMPTY;
      };
      const std::string where = archive + " item " + std::to_string(item) + " type " + member.type;
      if (member.type != '1') EXPECT_TRUE(absent(kProp7zHardLink)) << where;
      if (member.type != '2') EXPECT_TRUE(absent(kProp7zSymLink)) << where;
      if (!member.ownRecord)
        for (PROPID id : {kProp7zComment, kProp7zCreationTime, kProp7zLastAccessTime})
          EXPECT_TRUE(absent(id)) << where << " property " << id;
      if (member.ownRecord && archive == "pax.tar") EXPECT_FALSE(absent(kProp7zLastAccessTime)) << where;
    }
  }
  // Both kinds were met, so the rule was seen on both sides.
  EXPECT_GT(withRecord, 5);
  EXPECT_GT(withoutRecord, 5);
}
