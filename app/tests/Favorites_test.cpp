// Favourite folders and recent archives: codes, hot keys, limits, menus and the registry.
#include <gtest/gtest.h>

#include "AppTestEnv.h"
#include "Favorites.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "util/AppText.h"

namespace {

class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = SetMessageHandler([this](const std::wstring& text, unsigned type) {
      messages_.push_back(text);
      return kAnswerOk;
    });
  }
  void TearDown() override { SetMessageHandler(old_); }

  FavoriteFolders Filled(int count) {
    FavoriteFolders list;
    for (int i = 1; i <= count; ++i)
      EXPECT_TRUE(list.Add({L"n" + std::to_wstring(i), L"/p" + std::to_wstring(i), i}));
    return list;
  }

  AppTestEnv env_;
  MessageHandler old_;
  std::vector<std::wstring> messages_;
};

TEST_F(FavoritesTest, ValidateGivesTheFirstClash) {
  FavoriteFolders list = Filled(3);  // n1/1, n2/2, n3/3
  const struct {
    FavoriteFolder entry;
    int except;
    int code;
  } cases[] = {
      {{L"new", L"/x", 4}, FavoriteFolders::kNoIndex, kFavoriteValid},
      {{L"", L"/x", 4}, FavoriteFolders::kNoIndex, kFavoriteEmptyName},
      {{L"n2", L"/x", 4}, FavoriteFolders::kNoIndex, kFavoriteSameName},
      {{L"N2", L"/x", 4}, FavoriteFolders::kNoIndex, kFavoriteValid},  // names compare exactly
      {{L"new", L"/x", 3}, FavoriteFolders::kNoIndex, kFavoriteSameHotKey},
      // entry 0 clashes by hot key before entry 1 clashes by name
      {{L"n2", L"/x", 1}, FavoriteFolders::kNoIndex, kFavoriteSameHotKey},
      // editing entry 1: its own name and key are free
      {{L"n2", L"/y", 2}, 1, kFavoriteValid},
      {{L"n2", L"/y", 3}, 1, kFavoriteSameHotKey},
      // the same folder under another name is allowed (no "already a favourite" code)
      {{L"other", L"/p1", 9}, FavoriteFolders::kNoIndex, kFavoriteValid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.Validate(c.entry, c.except), c.code) << winplat::WideToUtf8(c.entry.name) << " " << c.except;
}

TEST_F(FavoritesTest, CheckAndWarnShowsTheCodesText) {
  FavoriteFolders list = Filled(1);
  EXPECT_FALSE(list.CheckAndWarn({L"n1", L"/x", 5}, FavoriteFolders::kNoIndex));
  EXPECT_FALSE(list.CheckAndWarn({L"", L"/x", 5}, FavoriteFolders::kNoIndex));
  EXPECT_TRUE(list.CheckAndWarn({L"n2", L"/x", 5}, FavoriteFolders::kNoIndex));
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], KeyText(L"FAVO_MODI_ALRT_DES01"));
  EXPECT_EQ(messages_[1], KeyText(L"FAVO_MODI_ALRT_DES04"));
}

TEST_F(FavoritesTest, TenAtMostAndTheNextFreeHotKey) {
  FavoriteFolders list;
  EXPECT_EQ(list.NextFreeHotKey(), 1);
  list = Filled(3);
  EXPECT_EQ(list.NextFreeHotKey(), 4);
  list = Filled(10);
  EXPECT_TRUE(list.IsFull());
  EXPECT_EQ(list.NextFreeHotKey(), 1);
  // Valid by its own terms (hot key of a removed entry would be free), yet refused: the list is full.
  FavoriteFolders nine = Filled(9);
  EXPECT_FALSE(nine.IsFull());
  EXPECT_EQ(nine.NextFreeHotKey(), 10);
  EXPECT_TRUE(nine.Add({L"ten", L"/p10", 10}));
  EXPECT_FALSE(nine.Add({L"eleven", L"/p11", 11}));
  EXPECT_EQ(nine.Entries().size(), 10u);
}

TEST_F(FavoritesTest, MenuAndCommands) {
  FavoriteFolders list;
  list.Add({L"docs", L"/home/me/docs", 10});
  list.Add({L"deep " + std::wstring(80, L'z') + L" leaf", L"/" + std::wstring(80, L'z') + L"/leaf", 2});
  MenuItems menu{{1, L"Add", 0}, {2, L"Organise", 0}, {99, L"stale", 0}};
  list.FillMenu(menu);
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[2].flags, kMenuSeparator);
  // Each favourite by the name the user gave it.
  EXPECT_EQ(menu[3].text, L"&1 docs\tAlt+0");
  EXPECT_EQ(menu[3].id, 33013u);
  EXPECT_EQ(menu[4].id, 33005u);
  // "&2 " + the name cut to 48 characters.
  EXPECT_EQ(menu[4].text.find(L'\t'), 3u + 48u);
  EXPECT_EQ(menu[4].text.rfind(L"deep ", 3), 3u);
  EXPECT_EQ(list.GetPathByCommand(33013), L"/home/me/docs");
  EXPECT_EQ(list.GetPathByCommand(33004), L"");

  // A name's '&' is no mnemonic of the menu: it shows as it is.
  FavoriteFolders named;
  named.Add({L"R&D", L"/home/me/rd", 3});
  MenuItems marked{{1, L"Add", 0}, {2, L"Organise", 0}};
  named.FillMenu(marked);
  ASSERT_EQ(marked.size(), 4u);
  EXPECT_EQ(marked[3].text, L"&1 R&&D\tAlt+3");

  FavoriteFolders empty;
  MenuItems plain{{1, L"Add", 0}, {2, L"Organise", 0}, {0, L"", kMenuSeparator}};
  empty.FillMenu(plain);
  EXPECT_EQ(plain.size(), 2u);
}

TEST_F(FavoritesTest, SaveLoadAndSkippedEntries) {
  FavoriteFolders list = Filled(3);
  EXPECT_TRUE(list.Save());
  FavoriteFolders loaded;
  EXPECT_TRUE(loaded.Load());
  EXPECT_EQ(loaded.Entries(), list.Entries());

  // Entry 1 without its hot key: two entries load and Load says not all were taken.
  RegistryKey(HKEY_CURRENT_USER, std::wstring(kSettingsKey) + L"\\Favorites\\1", true).WriteDword(L"HotKey", 0);
  EXPECT_FALSE(loaded.Load());
  ASSERT_EQ(loaded.Entries().size(), 2u);
  EXPECT_EQ(loaded.Entries()[1].name, L"n3");
}

TEST_F(FavoritesTest, OrganiseRowsRebuildTheList) {
  FavoriteFolders list = Filled(3);
  std::vector<FavoriteRow> rows = list.ListRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].hotKeyText, L"Alt+1");
  std::swap(rows[0], rows[2]);
  rows.pop_back();
  EXPECT_TRUE(list.ReadRows(rows));
  FavoriteFolders loaded;
  loaded.Load();
  ASSERT_EQ(loaded.Entries().size(), 2u);
  EXPECT_EQ(loaded.Entries()[0].name, L"n3");
}

TEST_F(FavoritesTest, RecentArchivesKeepTenMostRecentFirst) {
  RecentArchives recents;
  for (int i = 0; i < 11; ++i) recents.Add(L"/a/" + std::to_wstring(i) + L".zip");
  ASSERT_EQ(recents.Paths().size(), 10u);
  EXPECT_EQ(recents.Paths().front(), L"/a/10.zip");
  EXPECT_EQ(recents.Find(L"/a/0.zip"), -1);  // the oldest went
  // Re-adding moves to the front without dropping anything.
  recents.Add(L"/A/5.ZIP");
  EXPECT_EQ(recents.Paths().size(), 10u);
  EXPECT_EQ(recents.Paths().front(), L"/A/5.ZIP");
  EXPECT_EQ(recents.Paths().back(), L"/a/1.zip");
  EXPECT_EQ(recents.Find(L"/a/5.zip"), 0);
  EXPECT_TRUE(recents.Remove(L"/a/9.zip"));
  EXPECT_FALSE(recents.Remove(L"/a/9.zip"));
  EXPECT_EQ(recents.GetPathByCommand(2023), L"/A/5.ZIP");
  EXPECT_EQ(recents.GetPathByCommand(2032), L"");
  EXPECT_EQ(recents.GetFileName(0), L"5.ZIP");

  EXPECT_TRUE(recents.Save());
  RecentArchives loaded;
  EXPECT_TRUE(loaded.Load());
  EXPECT_EQ(loaded.Paths(), recents.Paths());
}

TEST_F(FavoritesTest, RecentMenu) {
  RecentArchives recents;
  MenuItems menu{{2020, L"Open", 0}, {2023, L"old", 0}, {2033, L"none", 0}, {2040, L"Exit", 0}};
  recents.FillMenu(menu);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[2].id, 2033u);
  EXPECT_EQ(menu[2].text, KeyText(L"FILE_RCNT_CTR02"));
  EXPECT_EQ(menu[2].flags, kMenuGrayed | kMenuDisabled);
  recents.Add(L"/x/first.7z");
  recents.Add(L"/y/second.zip");
  recents.FillMenu(menu);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[2].id, 2023u);
  EXPECT_EQ(menu[2].text, L"second.zip");
  EXPECT_EQ(menu[3].id, 2024u);
  recents.Add(L"/z/R&D.zip");
  recents.FillMenu(menu);
  EXPECT_EQ(menu[2].text, L"R&&D.zip");
  EXPECT_FALSE(recents.Load());  // nothing saved yet
}

}  // namespace
