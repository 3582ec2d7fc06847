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
