#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// Loaded as the file manager loads it: the texts come from the language table beside it. Items
// that stand flat among the file manager's own carry the product's mark; in the submenu they do
// not need it. A text names the file its command makes, the free name when the first is taken.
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
  struct Case {
    uint32_t cascade;
    bool zipExists;
    std::vector<std::wstring> texts;  // a submenu's items indented under it
  };
  const Case cases[] = {
      {0, false, {L"Tazlo: Compress...", L"Tazlo: Compress to \"notes.zip\""}},
      {0, true, {L"Tazlo: Compress...", L"Tazlo: Compress to \"notes (2).zip\""}},
      {1, false, {L"Tazlo", L"  Compress...", L"  Compress to \"notes.zip\""}},
  };
  for (const Case& c : cases) {
    env.SetMenuValue(L"Cascade", c.cascade);
    if (c.zipExists) testsupport::WriteFileBytes(env.root() + "/notes.zip", "z");
    else std::filesystem::remove(env.root() + "/notes.zip");
    HMENU menu = CreatePopupMenu();
    uint32_t count = 0, bytes = 0;
    MenuCommandRecord* records = nullptr;
    ASSERT_EQ(query(&count, &records, &bytes, 1, paths, L"", 1, bitmaps, menu, 0, 1, 50, 0, &time), 1u);
    // The drawn item that looks at the file, and its separators, have no text.
    std::vector<std::wstring> texts;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      if (!winplat::GetMenuItemText(menu, i).empty()) texts.push_back(winplat::GetMenuItemText(menu, i));
      if (HMENU submenu = GetSubMenu(menu, i))
        for (int j = 0; j < GetMenuItemCount(submenu); ++j)
          if (!winplat::GetMenuItemText(submenu, j).empty()) texts.push_back(L"  " + winplat::GetMenuItemText(submenu, j));
    }
    EXPECT_EQ(texts, c.texts) << c.cascade << c.zipExists;
    // The command makes what the text names.
    EXPECT_EQ(RecordTarget(records[0]), winplat::Utf8ToWide(env.root()) + (c.zipExists ? L"/notes (2).zip" : L"/notes.zip"));
    release(records);
    DestroyMenu(menu);
  }
  FreeLibrary(module);
}

}  // namespace
