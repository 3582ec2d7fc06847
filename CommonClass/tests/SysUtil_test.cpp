#include "SysUtil.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>

#include "ArchiveEngine.h"
#include "TempFolder.h"
#include "winplat.h"

namespace {

TEST(SysUtil, PathBuffersSplitAtEitherSeparator) {
  typedef void (*Split)(const wchar_t*, wchar_t*, uint32_t);
  const struct {
    Split split;
    const wchar_t* path;
    const wchar_t* result;
  } cases[] = {
      {GetExtension, L"archive.tar.gz", L"gz"},
      {GetExtension, L".profile", L""},
      {GetExtension, L"noext", L""},
      {GetFileName, L"C:\\dir\\", L"C:\\dir\\"},
      {GetFileName, L"/home/u/caf\u00e9.zip", L"caf\u00e9.zip"},
      {GetFileName, L"docs\\a.txt", L"a.txt"},
      {GetFileName, L"name.zip", L"name.zip"},
      {GetParentFolder, L"name.zip", L"untouched"},
      {GetParentFolder, L"/home/u/a.zip", L"/home/u"},
      {GetParentFolder, L"/a.zip", L"untouched"},
      {GetParentFolder, L"dir\\a.zip", L"dir"},
      {StripExtension, L"/home/u/a.tar.gz", L"/home/u/a.tar"},
      {StripExtension, L".profile", L".profile"},
  };
  for (const auto& c : cases) {
    wchar_t out[64];
    wcscpy(out, L"untouched");
    c.split(c.path, out, 64);
    EXPECT_STREQ(out, c.result) << winplat::WideToUtf8(c.path);
  }
  wchar_t small[4];
  GetFileName(L"/x/abcdef", small, 4);
  EXPECT_STREQ(small, L"abc");
}

TEST(SysUtil, JoinAndStringForms) {
  wchar_t out[64];
  JoinPath(out, 64, L"C:\\", L"a.zip");
  EXPECT_STREQ(out, L"C:\\a.zip");
  JoinPath(out, 64, L"", L"a.zip");
  EXPECT_STREQ(out, L"a.zip");
  JoinPath(out, 64, L"/tmp", L"a.zip");
  EXPECT_STREQ(out, L"/tmp/a.zip");
  JoinPath(out, 64, L"/tmp/", L"");
  EXPECT_STREQ(out, L"/tmp/");
  EXPECT_EQ(GetParentFolderStr(L"name.zip"), L"");
  EXPECT_EQ(GetFileTitleStr(L"/x/report.final.pdf"), L"report.final");
}

TEST(SysUtil, ScaleProgressPairHalvesBoth) {
  uint64_t total = 1000000, part = 500000;
  ScaleProgressPair(total, part);
  EXPECT_EQ(total, 250000u);
  EXPECT_EQ(part, 125000u);
}

TEST(SysUtil, FileSize) {
  TempFolder temp;
  std::ofstream(temp / "f.bin") << std::string(12345, 'x');
  uint64_t size = 0;
  EXPECT_EQ(GetFileSize64(winplat::Utf8ToWide(temp / "f.bin").c_str(), &size), 0u);
  EXPECT_EQ(size, 12345u);
  EXPECT_EQ(GetFileSize64(winplat::Utf8ToWide(temp / "none").c_str(), &size), 2u);
  EXPECT_EQ(GetFileSize64(nullptr, &size), 87u);
}

TEST(SysUtil, InstallFolderComesFromTheProductKey) {
  TempFolder temp;
  setenv("TAZLO_REGISTRY_DIR", temp.Path().c_str(), 1);
  wchar_t folder[1024];
  EXPECT_NE(GetInstallFolder(folder, 1024), 0u);  // no key yet

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const std::wstring value = L"/opt/t\u00e4zlo/bin";
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(GetInstallFolder(folder, 1024), 0u);
  EXPECT_STREQ(folder, L"/opt/t\u00e4zlo/bin/");
  // A buffer that holds the value but not the added separator.
  wchar_t tight[15];
  EXPECT_EQ(GetInstallFolder(tight, 15), 122u);

  DWORD bytes = sizeof(folder);
  EXPECT_EQ(QueryRegistryString(key, folder, kInstallPathValue, &bytes), 0u);
  EXPECT_EQ(bytes, (value.size() + 1) * sizeof(wchar_t));
  const std::wstring empty;
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty.c_str()), sizeof(wchar_t));
  EXPECT_EQ(GetInstallFolder(folder, 1024), 13u);
  RegCloseKey(key);
  unsetenv("TAZLO_REGISTRY_DIR");
}

TEST(SysUtil, ExcludedTypesAreNotArchives) {
  CArchiveEngine engine;
  ASSERT_EQ(engine.BindFromFolder(winplat::Utf8ToWide(TAZLO_TEST_DIR "/fake_engine")), 0u);
  EXPECT_TRUE(IsArchiveFile(engine, L"/x/a.zip"));
  EXPECT_FALSE(IsArchiveFile(engine, L"/x/report.DOCX"));  // the engine knows it, we do not open it
  EXPECT_FALSE(IsArchiveFile(engine, L"/x/a.txt"));
  EXPECT_TRUE(IsExcludedFileType(L"setup.EXE"));
  EXPECT_FALSE(IsExcludedFileType(L"notes.docxx"));
  uint32_t format = 0;
  EXPECT_TRUE(GetArchiveFormatOfPath(engine, L"a.zip", &format));
  EXPECT_EQ(format, 12u);
}

TEST(SysUtil, RunningMarkerLivesWhileSet) {
  const wchar_t name[] = L"Global\\455C7923-6D1F-4118-A5F2-5661A08A04FD";
  {
    CRunningMarker marker;
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(marker.Set(1), 1);
    EXPECT_EQ(marker.Set(1), 1);
    HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, name);
    EXPECT_NE(seen, nullptr);
    if (seen) CloseHandle(seen);
    EXPECT_EQ(marker.Set(0), 1);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(marker.Set(1), 1);
  }
  // The destructor took it away.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
}

}  // namespace
