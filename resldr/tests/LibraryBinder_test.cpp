// The binders' all-or-nothing rule, against the real libraries and test doubles.
#include "LibraryBinder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ResTestSupport.h"
#include "SysUtil.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the binder tests: each test gets its own scratch folder for the registry, and its
// current folder is restored at the end, so InstallPath values and folder changes stay inside one
// test.
class Binders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry-folder variable points into the fresh scratch folder, so a test begins with no
    // InstallPath, which the 'no InstallPath' checks below rely on.
    setenv("TAZLO_REGISTRY_DIR", folder_.path().c_str(), 1);
    // Saved because two tests change the current folder; TearDown puts it back before the next
    // test runs.
    previous_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(previous_);
    unsetenv("TAZLO_REGISTRY_DIR");
  }
  void SetInstallPath(const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    std::wstring wide = winplat::Utf8ToWide(value);
    // The byte count includes the terminator: "/opt/tazlo" is 10 characters, so 11 wide characters
    // are stored.
    RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  testsupport::ScratchDir folder_;
  fs::path previous_;
};

TEST_F(Binders, LocaleLibraryBindsWholeOrNotAtAll) {
  // Before any bind, Initialize fails with ERROR_INVALID_FUNCTION and GetLocale gives null. A
  // library missing even one entry leaves the binder unbound, and only the whole library binds.
  TevlinI18NLibrary locale;
  SetLastError(0);
  EXPECT_EQ(locale.Initialize(0, 0, 140), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(locale.GetLocale(), nullptr);

  SetInstallPath(TAZLO_TEST_DIR "/i18n_partial");  // eight of the nine entries
  EXPECT_EQ(locale.BindLocaleLibrary(), 0);
  EXPECT_FALSE(locale.IsBound());
  EXPECT_EQ(locale.GetLocale(), nullptr);

  SetInstallPath(TAZLO_TEST_DIR "/i18n_whole");
  ASSERT_EQ(locale.BindLocaleLibrary(), 1);
  EXPECT_TRUE(locale.IsBound());
  EXPECT_EQ(locale.Initialize(0, 0, 140), 1);
  EXPECT_STREQ(locale.GetLocale(), L"xx_fake");
  // Unload gives true once, then false on the second call, when nothing is bound any more.
  EXPECT_TRUE(locale.Unload());
  EXPECT_FALSE(locale.IsBound());
  EXPECT_FALSE(locale.Unload());
}

TEST_F(Binders, InstalledLibrariesNeverComeFromTheCurrentFolder) {
  EXPECT_EQ(LoadInstalledLibrary(nullptr), nullptr);
  EXPECT_EQ(LoadInstalledLibrary(L""), nullptr);
  // A complete library sits in the scratch folder, which then becomes the current folder, so any
  // bind that searched the current folder would succeed; the failures below show that it does not.
  fs::copy_file(TAZLO_TEST_DIR "/i18n_whole/TevlinI18N2.so", folder_ / "TevlinI18N2.so");
  fs::current_path(folder_.path());
  TevlinI18NLibrary locale;
  // No InstallPath: the program's own folder, which has no such library.
  EXPECT_EQ(locale.BindLocaleLibrary(), 0);
  // A relative InstallPath would mean the current folder.
  SetInstallPath(".");
  EXPECT_EQ(locale.BindLocaleLibrary(), 0);
  SetInstallPath("");
  EXPECT_EQ(locale.BindLocaleLibrary(), 0);
  // Failed binds leave the current folder as it was.
  EXPECT_EQ(fs::current_path(), fs::path(folder_.path()));
  // With an absolute InstallPath it loads by full path, and the current folder stays.
  SetInstallPath(TAZLO_TEST_DIR "/i18n_whole/");
  EXPECT_EQ(locale.BindLocaleLibrary(), 1);
  EXPECT_EQ(fs::current_path(), fs::path(folder_.path()));
}

TEST_F(Binders, ResourceLoaderIsFoundBesideTheGivenModule) {
  // Unbound, each call answers with a default: CreateHandle gives null with
  // ERROR_INVALID_FUNCTION, LoadStringCch gives 1 and LoadStringTable gives 0.
  ResourceLoaderLibrary loader;
  SetLastError(0);
  EXPECT_EQ(loader.CreateHandle(L"default"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  wchar_t buffer[16];
  EXPECT_EQ(loader.LoadStringCch(nullptr, L"KEY", buffer, 16), 1u);
  EXPECT_EQ(loader.LoadStringTable(nullptr), 0);

  // The test program's own folder holds no resource loader.
  EXPECT_EQ(loader.BindResourceLoader(nullptr), 0);
  EXPECT_FALSE(loader.IsBound());

  // Beside a module of the installation folder: found, wherever the current folder and
  // whatever InstallPath says.
  SetInstallPath(folder_.path());
  fs::current_path(folder_.path());
  HMODULE sibling = LoadLibraryW(winplat::Utf8ToWide(TAZLO_BIN_DIR "/TevlinI18N2.so").c_str());
  ASSERT_NE(sibling, nullptr);
  ASSERT_EQ(loader.BindResourceLoader(sibling), 1);
  EXPECT_TRUE(loader.IsBound());
  void* handle = loader.CreateHandle(L"default");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(loader.LoadStringTable(handle), 1);
  wchar_t text[64];
  EXPECT_EQ(loader.LoadStringCch(handle, L"COMMON_PRODUCT_NAME", text, 64), 0u);
  EXPECT_STREQ(text, L"Tazlo");
  loader.DestroyHandle(handle);
  // Non-zero only for the call that actually unloads.
  EXPECT_NE(loader.Unload(), 0);
  EXPECT_EQ(loader.Unload(), 0);
  FreeLibrary(sibling);
}

TEST_F(Binders, ContextMenuLibraryBindsWholeOrNotAtAll) {
  CContextMenuLibrary menu;
  uint32_t mask1 = 0, mask2 = 0;
  // Unbound, it answers ERROR_NOT_SUPPORTED.
  EXPECT_EQ(menu.GetFileExtLinkOpt(&mask1, &mask2), static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(menu.BindContextMenuLibrary(), 0);  // no InstallPath

  SetInstallPath(TAZLO_TEST_DIR "/ctm_partial");  // nine of the ten entries
  EXPECT_EQ(menu.BindContextMenuLibrary(), 0);
  EXPECT_FALSE(menu.IsBound());
  EXPECT_EQ(menu.GetFileExtLinkOpt(&mask1, &mask2), static_cast<uint32_t>(ERROR_NOT_SUPPORTED));

  SetInstallPath(TAZLO_TEST_DIR "/ctm_whole");
  ASSERT_EQ(menu.BindContextMenuLibrary(), 1);
  EXPECT_EQ(menu.GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1, 0x3u);
  EXPECT_EQ(mask2, 0x800000u);
  menu.Unload();
  EXPECT_FALSE(menu.IsBound());
}

TEST_F(Binders, ContextMenuLibraryPath) {
  SetInstallPath("/opt/tazlo");
  wchar_t path[64];
  // The path is InstallPath, a '/', then the library's file name.
  ASSERT_EQ(CContextMenuLibrary::GetContextMenuLibraryPath(path, 64), 1);
  EXPECT_STREQ(path, L"/opt/tazlo/TazloCtm.dll");
  // Only the folder fits: it stays, and the later load fails.
  ASSERT_EQ(CContextMenuLibrary::GetContextMenuLibraryPath(path, 14), 1);
  EXPECT_STREQ(path, L"/opt/tazlo/");
  // 11 characters hold "/opt/tazlo" and its terminator but not the separator, so the result is 0;
  // a null buffer or an empty InstallPath also gives 0.
  EXPECT_EQ(CContextMenuLibrary::GetContextMenuLibraryPath(path, 11), 0);  // no room for the '/'
  EXPECT_EQ(CContextMenuLibrary::GetContextMenuLibraryPath(nullptr, 64), 0);
  SetInstallPath("");
  EXPECT_EQ(CContextMenuLibrary::GetContextMenuLibraryPath(path, 64), 0);
}

}  // namespace

namespace {

// The locale library itself: the locale name from the environment, as a folder name.
TEST(LocaleLibrary, LocaleFromTheEnvironment) {
  // The locale library's entries are looked up by name and called directly; all four must exist
  // before any call.
  HMODULE module = LoadLibraryW(winplat::Utf8ToWide(TAZLO_BIN_DIR "/TevlinI18N2.so").c_str());
  ASSERT_NE(module, nullptr);
  auto initialize = reinterpret_cast<int (*)(int, int, int)>(GetProcAddress(module, "TevlinI18N_Initialize"));
  auto getLocale = reinterpret_cast<const wchar_t* (*)()>(GetProcAddress(module, "TevlinI18N_GetLocale"));
  auto setLocale = reinterpret_cast<int (*)(const wchar_t*)>(GetProcAddress(module, "TevlinI18N_SetLocale"));
  auto dateTime = reinterpret_cast<int (*)(const SYSTEMTIME*, wchar_t*, int)>(
      GetProcAddress(module, "TevlinI18N_GetDateTimeFormat"));
  ASSERT_TRUE(initialize && getLocale && setLocale && dateTime);
  EXPECT_EQ(initialize(0, 0, 140), 1);
  // LC_ALL, LC_MESSAGES and LANG are saved and put back afterwards, since the cases overwrite
  // them.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = getenv(names[i]) ? getenv(names[i]) : "";
  // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins. The codeset after '.' and the
  // modifier after '@' are dropped and the rest is lower-cased, so "de_DE@euro" gives "de_de". C,
  // POSIX, empty and a name with path parts give "default".
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const wchar_t* locale;
  } cases[] = {
      {"", "", "ko_KR.UTF-8", L"ko_kr"},
      {"", "de_DE@euro", "ko_KR.UTF-8", L"de_de"},
      {"fr_FR.UTF-8", "de_DE", "ko_KR", L"fr_fr"},
      {"", "", "C.UTF-8", L"default"},
      {"", "", "POSIX", L"default"},
      {"", "", "", L"default"},
      {"", "", "../../etc", L"default"},
  };
  for (const auto& c : cases) {
    setenv("LC_ALL", c.lcAll, 1);
    setenv("LC_MESSAGES", c.lcMessages, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_STREQ(getLocale(), c.locale) << c.lang;
  }
  // SetLocale overrides the environment and is trimmed the same way; after SetLocale(nullptr) the
  // answer is "default" again.
  EXPECT_EQ(setLocale(L"pt_BR.UTF-8"), 1);
  EXPECT_STREQ(getLocale(), L"pt_br");
  setLocale(nullptr);
  EXPECT_STREQ(getLocale(), L"default");
  for (int i = 0; i < 3; ++i) setenv(names[i], saved[i].c_str(), 1);
  // The fields are year 2010, month 3, day of week 0, day 4, then 5:06:07 and 0 ms. The result is
  // the 19 characters of "2010-03-04 05:06:07" without the terminator; a 5-character buffer is
  // refused with 0.
  SYSTEMTIME time{2010, 3, 0, 4, 5, 6, 7, 0};
  wchar_t text[32];
  EXPECT_EQ(dateTime(&time, text, 32), 19);
  EXPECT_STREQ(text, L"2010-03-04 05:06:07");
  EXPECT_EQ(dateTime(&time, text, 5), 0);
  FreeLibrary(module);
}

}  // namespace
