#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LibraryBinder.h"
#include "ShellTestSupport.h"
#include "TazloCtm.h"

namespace {

// The real library satisfies the front ends' binder: all ten entry points, nothing else.
TEST(TazloCtmLibrary, BindsWholeThroughTheBinder) {
  shelltest::Environment env(std::string(TAZLO_BIN_DIR) + "/");
  CContextMenuLibrary library;
  ASSERT_EQ(library.BindContextMenuLibrary(), 1);
  EXPECT_TRUE(library.IsBound());
  uint32_t mask1 = 5, mask2 = 5;
  EXPECT_EQ(library.GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1, 0u);
  EXPECT_EQ(mask2, 0u);
}

TEST(TazloCtmLibrary, ExportsOnlyItsEntryPoints) {
  if (!testsupport::HaveTool("nm")) GTEST_SKIP() << "nm is not installed";
  const std::string symbols = testsupport::RunOutput(
      TAZLO_BIN_DIR, "nm -D --defined-only TazloCtm.so | awk '$2 ~ /^[TDBW]$/ {print $3}' | grep -v '^_' | sort");
  std::string sorted;
  {
    std::vector<std::string> names(std::begin(kContextMenuEntries), std::end(kContextMenuEntries));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) sorted += name + "\n";
  }
  EXPECT_EQ(symbols, sorted);
}

// Loaded as the file manager loads it: the texts come from the language table beside it.
TEST(TazloCtmLibrary, MenuTextsComeFromTheLanguageTable) {
  shelltest::Environment env(std::string(TAZLO_BIN_DIR) + "/");
  testsupport::WriteFileBytes(env.root() + "/notes.txt", "n");
  HMODULE module = LoadLibraryW(winplat::Utf8ToWide(std::string(TAZLO_BIN_DIR) + "/TazloCtm.so").c_str());
  ASSERT_NE(module, nullptr);
  auto query = reinterpret_cast<decltype(&TazloCtm_OnQueryCtxMenu)>(GetProcAddress(module, "TazloCtm_OnQueryCtxMenu"));
  auto release = reinterpret_cast<decltype(&TazloCtm_FreeMemory)>(GetProcAddress(module, "TazloCtm_FreeMemory"));
  ASSERT_TRUE(query && release);
  const std::wstring path = winplat::Utf8ToWide(env.root() + "/notes.txt");
  const wchar_t* paths[] = {path.c_str()};
  HBITMAP bitmaps[] = {reinterpret_cast<HBITMAP>(1)};
  SYSTEMTIME time = {};
  HMENU menu = CreatePopupMenu();
  uint32_t count = 0, bytes = 0;
  MenuCommandRecord* records = nullptr;
  ASSERT_EQ(query(&count, &records, &bytes, 1, paths, L"", 1, bitmaps, menu, 0, 1, 50, 0, &time), 1u);
  release(records);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(winplat::GetMenuItemText(menu, 0), L"Compress...");
  EXPECT_EQ(winplat::GetMenuItemText(menu, 1), L"Compress to \"notes.zip\"");
  DestroyMenu(menu);
  FreeLibrary(module);
}

}  // namespace
