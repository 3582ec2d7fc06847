// Decomposed UTF-8 names become precomposed wide names.
#include <gtest/gtest.h>

#include <string>

#include "Utf8Compose.h"

namespace {

struct Decoded {
  int rc;
  std::wstring text;
};

Decoded Decode(const std::string& utf8, size_t capacity = 64) {
  std::wstring out(capacity, L'#');
  size_t n = 12345;
  int rc = DecodeUtf8Composed(utf8.data(), utf8.size(), out.data(), &n, capacity);
  out.resize(n);
  return {rc, out};
}

TEST(Utf8Compose, ComposesAndOrders) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring expected;
  } cases[] = {
      {"ascii", "dir/file.txt", L"dir/file.txt"},
      {"e acute", "e\xCC\x81", L"\u00E9"},
      {"mac name", "Cafe\xCC\x81 re\xCC\x81sume\xCC\x81.txt", L"Caf\u00E9 r\u00E9sum\u00E9.txt"},
      {"precomposed stays", "\xC3\xA9", L"\u00E9"},
      // Dot below (class 220) after acute (230) on x, which takes neither: class order.
      {"mark order", "x\xCC\x81\xCC\xA3y", L"x\u0323\u0301y"},
      {"trailing marks", "x\xCC\x81\xCC\xA3", L"x\u0323\u0301"},
      {"hangul LVT", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", L"\uAC01"},
      {"hangul LV", "\xE1\x84\x92\xE1\x85\xB5", L"\uD788"},
      {"kana voiced", "\xE3\x81\x8B\xE3\x82\x99", L"\u304C"},
      {"nul ends", std::string("ab\0cd", 5), L"ab"},
      {"slash symbol", "a\xE2\x90\x80" "b", L"a/b"},
      // A 4-byte character is one unit here and nothing composes with it.
      {"astral", "\xF0\x9F\x98\x80\xCC\x81", L"\U0001F600\u0301"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.utf8);
    EXPECT_EQ(UTF8_COMPOSE_OK, d.rc) << c.what;
    EXPECT_EQ(c.expected, d.text) << c.what;
  }
}

TEST(Utf8Compose, InvalidAndFull) {
  struct Case {
    const char* what;
    std::string utf8;
    size_t capacity;
    int rc;
    std::wstring kept;
  } cases[] = {
      {"overlong 2-byte", "ab\xC0\xAF", 64, UTF8_COMPOSE_INVALID, L"ab"},
      {"overlong 3-byte", "\xE0\x80\xAF", 64, UTF8_COMPOSE_INVALID, L""},
      {"surrogate", "a\xED\xA0\x80", 64, UTF8_COMPOSE_INVALID, L"a"},
      {"U+FFFE", "\xEF\xBF\xBE", 64, UTF8_COMPOSE_INVALID, L""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 64, UTF8_COMPOSE_INVALID, L""},
      {"stray continuation", "a\x80", 64, UTF8_COMPOSE_INVALID, L"a"},
      {"bad continuation", "\xC3(", 64, UTF8_COMPOSE_INVALID, L""},
      {"cut sequence", "ab\xE3\x81", 64, UTF8_COMPOSE_INVALID, L"ab"},
      {"lead F8", "\xF8\x88\x80\x80\x80", 64, UTF8_COMPOSE_INVALID, L""},
      {"full", "abcdef", 4, UTF8_COMPOSE_FULL, L"abcd"},
      // A mark that composes still needs room at the check.
      {"full before mark", "abe\xCC\x81", 3, UTF8_COMPOSE_FULL, L"abe"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.utf8, c.capacity);
    EXPECT_EQ(c.rc, d.rc) << c.what;
    EXPECT_EQ(c.kept, d.text) << c.what;
  }
}

TEST(Utf8Compose, TablesAndHelpers) {
  EXPECT_FALSE(IsCombiningMark(0x2FF));
  EXPECT_TRUE(IsCombiningMark(0x301));
  EXPECT_TRUE(IsCombiningMark(0x1161));
  EXPECT_FALSE(IsCombiningMark(0x1100));
  EXPECT_FALSE(IsCombiningMark('a'));
  EXPECT_EQ(230, CombiningClass(0x301));
  EXPECT_EQ(220, CombiningClass(0x323));
  EXPECT_EQ(0u, ComposePair('q', 0x301));
  EXPECT_EQ(0x1E69u, ComposePair(0x1E63, 0x307));  // s with dot below, then dot above
  EXPECT_EQ(0u, ComposePair(0xAC01, 0x11A8));      // already has a final consonant

  wchar_t buf[32];
  struct Num {
    uint64_t v;
    const wchar_t* text;
  } nums[] = {{0, L"0"}, {7, L"7"}, {1234567890, L"1234567890"}, {UINT64_MAX, L"18446744073709551615"}};
  for (const Num& n : nums) {
    FormatUnsignedDecimalW(n.v, buf);
    EXPECT_STREQ(n.text, buf);
  }
  EXPECT_EQ(L"plain", MultiByteToWideString("plain"));
  EXPECT_THROW(MultiByteToWideString(nullptr), int);
}

}  // namespace
