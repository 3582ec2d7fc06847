#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "winplat.h"
#include "winplat/secret.h"

using winplat::CSecret;

TEST(Secret, HoldsWideAndNarrowForms) {
  CSecret secret(L"p\u00e4ss \u20ac");
  EXPECT_STREQ(secret.Wide(), L"p\u00e4ss \u20ac");
  EXPECT_EQ(secret.WideLength(), 6u);
  EXPECT_STREQ(secret.Narrow(), "p\xc3\xa4ss \xe2\x82\xac");
  EXPECT_FALSE(secret.Empty());
}

TEST(Secret, EmptyAnswersEmptyTexts) {
  CSecret secret;
  EXPECT_TRUE(secret.Empty());
  EXPECT_STREQ(secret.Wide(), L"");
  EXPECT_STREQ(secret.Narrow(), "");
  secret.Assign(L"x");
  secret.Clear();
  EXPECT_TRUE(secret.Empty());
}

TEST(Secret, TakeNarrowWipesTheSource) {
  char argument[] = "top-secret";
  CSecret secret;
  secret.TakeNarrow(argument, std::strlen("top-secret"));
  EXPECT_STREQ(secret.Wide(), L"top-secret");
  for (char c : std::string_view(argument, 10)) EXPECT_EQ(c, '\0');
}

TEST(Secret, NarrowInACodePage) {
  CSecret secret;
  secret.AssignNarrow("\xb0\xa1", 949);  // one Hangul syllable in CP949
  EXPECT_STREQ(secret.Wide(), L"\uac00");
}

TEST(Secret, MovesLeaveTheSourceEmpty) {
  CSecret a(L"one");
  CSecret b(std::move(a));
  EXPECT_TRUE(a.Empty());
  EXPECT_STREQ(b.Wide(), L"one");
  CSecret c(L"two");
  c = std::move(b);
  EXPECT_STREQ(c.Wide(), L"one");
  EXPECT_TRUE(b.Empty());
}

TEST(Secret, CopyToCutsAndTellsWhetherItFit) {
  CSecret secret(L"abcdef");
  wchar_t small[4];
  EXPECT_FALSE(secret.CopyTo(small, 4));
  EXPECT_STREQ(small, L"abc");
  wchar_t room[16];
  EXPECT_TRUE(secret.CopyTo(room, 16));
  EXPECT_STREQ(room, L"abcdef");
}

TEST(Secret, RoomForAnAnswerIsSealedToItsLength) {
  CSecret secret;
  wchar_t* room = secret.Room(8);
  ASSERT_NE(room, nullptr);
  EXPECT_TRUE(secret.Empty());
  wcscpy(room, L"abc");
  secret.Seal();
  EXPECT_EQ(secret.WideLength(), 3u);
  EXPECT_STREQ(secret.Narrow(), "abc");
  // An answer that filled the whole room is cut before the last character.
  room = secret.Room(4);
  for (int i = 0; i < 4; i++) room[i] = L'x';
  secret.Seal();
  EXPECT_STREQ(secret.Wide(), L"xxx");
}

TEST(Secret, WipeMemoryZeroes) {
  char block[32];
  std::memset(block, 'x', sizeof block);
  winplat::WipeMemory(block, sizeof block);
  for (char c : block) EXPECT_EQ(c, '\0');
  winplat::WipeMemory(nullptr, 4);  // nothing to do
}
