// The resource loader as its callers meet it: a copy of Zimbrel.so in a scratch installation
// with its own Resource folder.
#include <gtest/gtest.h>

#include "LibraryBinder.h"
#include "ResTestSupport.h"
#include "StringTable.h"
#include "SysUtil.h"
#include "Zimbrel.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& utf8) { return winplat::Utf8ToWide(utf8); }

const char kBitmapDefault[] = "BM default bitmap";
const char kBitmapFrench[] = "BM french bitmap";
// The explicit length of 10 keeps the leading zero bytes, where a C-string literal would end.
const std::string kIcon("\0\0\1\0\1\0icon", 10);

// Fixture: a copy of the resource loader in a scratch folder with a Resource tree. The default
// folder has a table and images, ko_kr only a table, and fr_fr only images, plus broken.bmp files
// that are not bitmaps.
class ZimbrelInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAZLO_REGISTRY_DIR", folder_.path().c_str(), 1);
    fs::copy_file(TAZLO_BIN_DIR "/Zimbrel.so", folder_ / "Zimbrel.so");
    std::string resource = folder_ / "Resource";
    ASSERT_FALSE(MakeTable(folder_, "Resource/default/Table/TevlinRes.atb",
                           "COMMON_PRODUCT_NAME\tTazlo\nGREETING\tHello\nLINES\tone\\ntwo\n")
                     .empty());
    ASSERT_FALSE(MakeTable(folder_, "Resource/ko_kr/Table/TevlinRes.atb",
                           "GREETING\t\xec\x95\x88\xeb\x85\x95\n")
                     .empty());
    WriteFileBytes(resource + "/default/Image/logo.bmp", kBitmapDefault);
    WriteFileBytes(resource + "/default/Image/app.ico", kIcon);
    WriteFileBytes(resource + "/default/Image/broken.bmp", "not a bitmap");
    WriteFileBytes(resource + "/fr_fr/Image/logo.bmp", kBitmapFrench);
    WriteFileBytes(resource + "/fr_fr/Image/broken.bmp", "still not a bitmap");
    module_ = LoadLibraryW(W(folder_ / "Zimbrel.so").c_str());
    ASSERT_NE(module_, nullptr);
    // All twelve entries of kResourceLoaderEntries must resolve. The helpers call them by index: 0
    // create, 1 destroy, 2 load the table, 3 and 4 look up by bytes and by characters, 5 to 8 load
    // images, and 9 to 11 give folders.
    for (int i = 0; i < 12; ++i) {
      entries_[i] = GetProcAddress(module_, kResourceLoaderEntries[i]);
      ASSERT_NE(entries_[i], nullptr) << kResourceLoaderEntries[i];
    }
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    unsetenv("TAZLO_REGISTRY_DIR");
  }

  template <typename T>
  T Entry(int i) {
    return reinterpret_cast<T>(entries_[i]);
  }
  HZIMBREL Create(const wchar_t* language) { return Entry<PFN_ZBCreateHandleW>(0)(language); }
  void Destroy(HZIMBREL h) { Entry<PFN_ZBDestroyHandle>(1)(h); }
  int LoadTable(HZIMBREL h) { return Entry<PFN_ZBLoadStringTable>(2)(h); }
  std::wstring Text(HZIMBREL h, const wchar_t* key, uint32_t* result = nullptr) {
    // Pre-filled to tell an untouched buffer from one given the key.
    wchar_t buffer[64] = L"untouched";
    uint32_t r = Entry<PFN_ZBLoadStringCchW>(4)(h, key, buffer, 64);
    if (result) *result = r;
    return buffer;
  }
  std::string Image(HZIMBREL h, const wchar_t* name, int entry = 5) {
    HZBIMAGE image = Entry<PFN_ZBLoadBitmapW>(entry)(h, name);
    if (!image) return "(null)";
    std::string bytes(reinterpret_cast<const char*>(image->data), image->size);
    // The bytes are copied before ZBFreeImage releases the image; a null image reads as "(null)".
    ZBFreeImage(image);
    return bytes;
  }
  std::string TableFolder(HZIMBREL h) { return winplat::WideToUtf8(Entry<PFN_ZBGetTableFolderW>(9)(h)); }
  std::string ImageFolder(HZIMBREL h) { return winplat::WideToUtf8(Entry<PFN_ZBGetImageFolderW>(10)(h)); }

  testsupport::ScratchDir folder_;
  HMODULE module_ = nullptr;
  FARPROC entries_[12] = {};
};

TEST_F(ZimbrelInstall, TableAndImageFallBackToDefaultEachOnItsOwn) {
  const std::string resource = folder_ / "Resource/";
  const struct {
    const wchar_t* language;
    std::string table, image, greeting, logo;
  } cases[] = {
      {L"ko_kr", "ko_kr", "default", "\xec\x95\x88\xeb\x85\x95", kBitmapDefault},
      {L"fr_fr", "default", "fr_fr", "Hello", kBitmapFrench},
      {L"xx_none", "default", "default", "Hello", kBitmapDefault},
      // Names that would leave the Resource folder are not language folders.
      {L"../Resource/ko_kr", "default", "default", "Hello", kBitmapDefault},
      {L"..", "default", "default", "Hello", kBitmapDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.language));
    // Each language picks its table folder and image folder separately: ko_kr has only a table,
    // fr_fr only images, and an unknown name or one with ".." uses default for both.
    HZIMBREL h = Create(c.language);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TableFolder(h), resource + c.table + "/Table/");
    EXPECT_EQ(ImageFolder(h), resource + c.image + "/Image/");
    // Without a loaded table each lookup reads the file; with it, memory.
    EXPECT_EQ(winplat::WideToUtf8(Text(h, L"GREETING")), c.greeting);
    // LoadTable returns 1, and later lookups ignore key case ("greeting").
    EXPECT_EQ(LoadTable(h), 1);
    EXPECT_EQ(winplat::WideToUtf8(Text(h, L"greeting")), c.greeting);
    EXPECT_EQ(Image(h, L"logo"), c.logo);
    // Only in the default folder: found by the second attempt; a damaged one is no image.
    EXPECT_EQ(Image(h, L"app", 6), kIcon);
    EXPECT_EQ(Image(h, L"app", 7), kIcon);
    EXPECT_EQ(Image(h, L"broken"), "(null)");
    EXPECT_EQ(Image(h, L"app", 8), "(null)");  // no app.cur
    Destroy(h);
  }
}

TEST_F(ZimbrelInstall, LookupsAndTheirAnswers) {
  // de_de has no folders, so everything comes from default.
  HZIMBREL h = Create(L"de_de");
  ASSERT_NE(h, nullptr);
  uint32_t result = 0;
  EXPECT_EQ(Text(h, L"LINES", &result), L"one\ntwo");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(Text(h, L"MISSING_KEY", &result), L"MISSING_KEY");
  EXPECT_EQ(result, static_cast<uint32_t>(ERROR_NOT_FOUND));
  // Byte counts: whole characters only, an odd byte is ignored.
  wchar_t buffer[8];
  auto cb = Entry<PFN_ZBLoadStringCbW>(3);
  // 3 × sizeof(wchar_t) + 3 bytes hold three whole characters and the three spare bytes are
  // ignored, so "Hello" is cut to "He" plus the terminator.
  EXPECT_EQ(cb(h, L"GREETING", buffer, 3 * sizeof(wchar_t) + 3), 0u);
  EXPECT_STREQ(buffer, L"He");
  // A loaded table stays loaded: the file can go.
  EXPECT_EQ(LoadTable(h), 1);
  fs::remove(folder_ / "Resource/default/Table/TevlinRes.atb");
  EXPECT_EQ(LoadTable(h), 1);
  EXPECT_EQ(Text(h, L"GREETING"), L"Hello");
  // The folder that holds a resource file, and names that would leave it.
  auto folderOf = Entry<PFN_ZBGetResourceFolderW>(11);
  wchar_t path[1024];
  // Entry 11 returns 1 and the folder that holds the named file; a missing file or a name with
  // ".." returns 0.
  EXPECT_EQ(folderOf(h, L"app.ico", path, 1024), 1);
  EXPECT_EQ(winplat::WideToUtf8(path), folder_ / "Resource/default/Image/");
  EXPECT_EQ(folderOf(h, L"missing.ico", path, 1024), 0);
  EXPECT_EQ(folderOf(h, L"../Table/TevlinRes.atb", path, 1024), 0);
  EXPECT_EQ(Image(h, L"../../default/Image/logo"), "(null)");
  // With five characters of room it returns 0, but leaves the first four characters and a
  // terminator.
  EXPECT_EQ(folderOf(h, L"app.ico", path, 5), 0);  // cut to fit
  EXPECT_EQ(wcslen(path), 4u);
  Destroy(h);
}

TEST_F(ZimbrelInstall, NullHandlesAndLanguages) {
  SetLastError(0);
  // A null language gives null with ERROR_INVALID_PARAMETER, and an empty one also gives null.
  // Null handles give 0, null or ERROR_INVALID_PARAMETER, and Destroy(nullptr) returns without
  // crashing.
  EXPECT_EQ(Create(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Create(L""), nullptr);
  EXPECT_EQ(LoadTable(nullptr), 0);
  uint32_t result = 0;
  Text(nullptr, L"GREETING", &result);
  EXPECT_EQ(result, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Entry<PFN_ZBGetTableFolderW>(9)(nullptr), nullptr);
  EXPECT_EQ(Entry<PFN_ZBLoadBitmapW>(5)(nullptr, L"logo"), nullptr);
  Destroy(nullptr);
}

TEST_F(ZimbrelInstall, NoDefaultFolderStillGivesAHandle) {
  // With no Resource folder at all, Create still gives a handle, but no table can be opened.
  fs::remove_all(folder_ / "Resource");
  HZIMBREL h = Create(L"ko_kr");
  ASSERT_NE(h, nullptr);
  uint32_t result = 0;
  // Without a loaded table the lookup opens the file itself; when that fails, the buffer stays
  // untouched and the result is non-zero.
  EXPECT_EQ(Text(h, L"GREETING", &result), L"untouched");  // the file could not be opened
  EXPECT_NE(result, 0u);
  EXPECT_EQ(LoadTable(h), 0);
  EXPECT_EQ(Text(h, L"GREETING", &result), L"GREETING");  // the failed table stays attached
  EXPECT_EQ(result, 21u);                                  // not ready
  // A second LoadTable returns 1, even though the file is still missing.
  EXPECT_EQ(LoadTable(h), 1);
  Destroy(h);
}

// The string table of the front ends, through both binders.
class StringTableInstall : public ZimbrelInstall {
 protected:
  // Adds the locale library beside the resource loader and sets InstallPath to the scratch folder,
  // so CStringTable binds both from this installation.
  void SetUp() override {
    ZimbrelInstall::SetUp();
    fs::copy_file(TAZLO_BIN_DIR "/TevlinI18N2.so", folder_ / "TevlinI18N2.so");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    std::wstring value = W(folder_.path());
    RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // LANG is saved for TearDown, and LC_ALL and LC_MESSAGES are removed; both take precedence
    // over LANG, so without them LANG alone picks the locale.
    saved_ = getenv("LANG") ? getenv("LANG") : "";
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  void TearDown() override {
    setenv("LANG", saved_.c_str(), 1);
    ZimbrelInstall::TearDown();
  }
  std::string saved_;
};

TEST_F(StringTableInstall, TextsComeInTheUsersLanguage) {
  // "ko_KR.UTF-8" trims to ko_kr, whose table holds the Korean greeting.
  setenv("LANG", "ko_KR.UTF-8", 1);
  CStringTable table(module_);  // the resource loader beside this module
  std::wstring text;
  EXPECT_EQ(table.GetKeyText(L"GREETING", text), 1);
  EXPECT_EQ(text, L"\uc548\ub155");
  EXPECT_EQ(table.GetLocaleName(), L"ko_kr");
  // A missing key returns 0, with the key itself as the text.
  EXPECT_EQ(table.GetKeyText(L"NO_SUCH_KEY", text), 0);
  EXPECT_EQ(text, L"NO_SUCH_KEY");
}

TEST_F(StringTableInstall, WithoutTheLocaleLibraryKeysAreTheirOwnTexts) {
  // Without the locale library, GetKeyText returns 0 with the key as its text.
  fs::remove(folder_ / "TevlinI18N2.so");
  CStringTable table(module_);
  std::wstring text;
  EXPECT_EQ(table.GetKeyText(L"MENU_MNU011", text), 0);
  EXPECT_EQ(text, L"MENU_MNU011");
  // The failed load is not tried again, even once the library is there.
  fs::copy_file(TAZLO_BIN_DIR "/TevlinI18N2.so", folder_ / "TevlinI18N2.so");
  EXPECT_EQ(table.GetKeyText(L"GREETING", text), 0);
  EXPECT_EQ(text, L"GREETING");
  EXPECT_EQ(table.GetLocaleName(), L"");
}

}  // namespace
