// Every string key that the code asks for has a text in the default table that the build
// writes into the installation folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "ResTable.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> KeysInSources() {
  // Matches only wide literals with a listed prefix that end in a letter or digit.
  // L"FILE_OPEN_CMB%02d" is not matched because '%' is outside the class, which is why numbered
  // keys are tested separately.
  static const std::regex key(
      "L\"((?:ALRT|COMMON|COMP|EDIT|ERROR_MSG|FAVO|FILE|HELP|HOME|MENU|SETT|SHLL|VIEW|WORK)_[A-Z0-9_]*[A-Z0-9])\"");
  std::set<std::string> keys;
  for (const char* area : {"CommonClass", "cli", "engine", "resldr", "app", "shell"}) {
    fs::path root = fs::path(TAZLO_SOURCE_ROOT) / area;
    // An area that is not in the tree is skipped, not failed.
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      // Test and fuzz sources are left out, so probe keys like L"MENU_MNU011" in the fuzzer are
      // not required in the table.
      if (path.string().find("/tests/") != std::string::npos || path.string().find("/fuzz/") != std::string::npos)
        continue;
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it) keys.insert((*it)[1]);
    }
  }
  return keys;
}

TEST(DefaultTable, HoldsEveryKeyTheCodeAsksFor) {
  CResTableMemReader table(winplat::Utf8ToWide(TAZLO_BIN_DIR "/Resource/default/Table/TevlinRes.atb").c_str());
  // ASSERT stops the test here, because without a table every lookup below would fail.
  ASSERT_EQ(table.Load(), 0u);
  std::set<std::string> keys = KeysInSources();
  // Guards against a scan that found nothing, which would make the loop below pass without
  // checking anything.
  EXPECT_TRUE(keys.count("ERROR_MSG_INVALID_PASSWORD")) << "the error list's keys were not seen";
  for (const std::string& key : keys) {
    wchar_t text[1024];
    // 0 is the success code, and the text must also be non-empty.
    EXPECT_EQ(table.LoadString(winplat::Utf8ToWide(key).c_str(), text, 1024), 0u) << key;
    EXPECT_NE(text[0], L'\0') << key;
  }
}

TEST(DefaultTable, NumberedKeysArePresent) {
  CResTableMemReader table(winplat::Utf8ToWide(TAZLO_BIN_DIR "/Resource/default/Table/TevlinRes.atb").c_str());
  ASSERT_EQ(table.Load(), 0u);
  wchar_t key[64], text[1024];
  // Keys that the code builds with a number.
  for (int i = 1; i <= 25; ++i) {
    // "%02d" gives FILE_OPEN_CMB01 up to FILE_OPEN_CMB25.
    swprintf(key, 64, L"FILE_OPEN_CMB%02d", i);
    EXPECT_EQ(table.LoadString(key, text, 1024), 0u) << winplat::WideToUtf8(key);
  }
  for (int i = 1; i <= 2; ++i) {
    swprintf(key, 64, L"FILE_ARCH_DIRE_CMB%02d", i);
    EXPECT_EQ(table.LoadString(key, text, 1024), 0u) << winplat::WideToUtf8(key);
  }
  for (const wchar_t* menu : {L"SHLL_MNU1_", L"SHLL_MNU3_"})
    for (int i = 1; i <= 14; ++i) {
      // Builds keys such as SHLL_MNU1_MNU01 through SHLL_MNU3_MNU14.
      swprintf(key, 64, L"%lsMNU%02d", menu, i);
      EXPECT_EQ(table.LoadString(key, text, 1024), 0u) << winplat::WideToUtf8(key);
    }
}

}  // namespace
