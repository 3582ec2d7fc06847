#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "winplat.h"

namespace {

using winplat::Utf8ToWide;
using winplat::WideToUtf8;

TEST(Text, Utf8RoundTripsEveryByteString) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  } const cases[] = {
      {"plain.txt", L"plain.txt"},
      {"\xED\x95\x9C\xEA\xB8\x80", L"\xD55C\xAE00"},             // Korean, 3-byte forms
      {"\xF0\x9F\x98\x80", L"\x1F600"},                           // 4-byte form, one wchar_t
      {"a\xFF" "b", L"a\xDCFF" L"b"},                             // byte that never starts UTF-8
      {"\x80", L"\xDC80"},                                        // lone continuation byte
      {"\xC3", L"\xDCC3"},                                        // truncated sequence
      {"\xC0\xAF", L"\xDCC0\xDCAF"},                              // overlong '/'
      {"\xED\xB2\x80", L"\xDCED\xDCB2\xDC80"},                    // encoded surrogate U+DC80
      {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},          // past U+10FFFF
      {"\xE9t\xE9.txt", L"\xDCE9t\xDCE9.txt"},                    // Latin-1 name on disk
      {std::string("nul\0in", 6), std::wstring(L"nul\0in", 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide), c.bytes);
  }
  // Every single byte and every byte pair survives the trip.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      std::string s{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(WideToUtf8(Utf8ToWide(s)), s) << a << " " << b;
    }
}

TEST(Text, CodePagesConvertBothWays) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::wstring wide;
  } const cases[] = {
      {949, "\xC7\xD1\xB1\xDB.txt", L"\xD55C\xAE00.txt"},   // 한글
      {932, "\x93\xFA\x96\x7B", L"\x65E5\x672C"},            // 日本
      {932, "\x95\x5C", L"\x8868"},                          // 表: trail byte is '\'
      {932, "\xB1", L"\xFF71"},                              // half-width katakana
      {936, "\xD6\xD0\xCE\xC4", L"\x4E2D\x6587"},            // 中文
      {950, "\xA4\xA4\xA4\xE5", L"\x4E2D\x6587"},
      {437, "\x80\x81\xE1", L"\x00C7\x00FC\x00DF"},
      {850, "\x9B", L"\x00F8"},
      {866, "\x80\xE0", L"\x0410\x0440"},
      {1250, "\x8A", L"\x0160"},
      {1251, "\xC0", L"\x0410"},
      {1252, "\x80", L"\x20AC"},
      {1253, "\xC1", L"\x0391"},
      {1254, "\xD0", L"\x011E"},
      {1255, "\xE0", L"\x05D0"},
      {1256, "\xC7", L"\x0627"},
      {1257, "\xC0", L"\x0104"},
      {1258, "\x80", L"\x20AC"},
      {737, "\x80", L"\x0391"},
      {852, "\xE6", L"\x0160"},
      {862, "\x80", L"\x05D0"},
      {CP_UTF8, "\xC3\xA9", L"\x00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const int n = static_cast<int>(c.bytes.size());
    ASSERT_EQ(MultiByteToWideChar(c.codePage, 0, c.bytes.data(), n, nullptr, 0),
              static_cast<int>(c.wide.size()));
    std::wstring wide(c.wide.size(), L'\0');
    ASSERT_EQ(MultiByteToWideChar(c.codePage, 0, c.bytes.data(), n, wide.data(),
                                  static_cast<int>(wide.size())),
              static_cast<int>(c.wide.size()));
    EXPECT_EQ(wide, c.wide);

    const int w = static_cast<int>(c.wide.size());
    ASSERT_EQ(WideCharToMultiByte(c.codePage, 0, c.wide.data(), w, nullptr, 0, nullptr, nullptr), n);
    std::string bytes(c.bytes.size(), '\0');
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(c.codePage, 0, c.wide.data(), w, bytes.data(), n, nullptr,
                                  c.codePage == CP_UTF8 ? nullptr : &usedDefault),
              n);
    EXPECT_EQ(bytes, c.bytes);
    if (c.codePage != CP_UTF8) {
      EXPECT_FALSE(usedDefault);
    }
  }
}

TEST(Text, ConversionEdges) {
  // -1: the terminator is converted and counted.
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
  EXPECT_STREQ(wide, L"abc");
  // Too small a buffer.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Strict decoding refuses invalid input; lenient decoding keeps it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, wide, 8), 2);
  EXPECT_EQ(wide[1], static_cast<wchar_t>(0xDCFF));
  // A byte with no character in the code page.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\xA0", 1, wide, 8), 1);
  EXPECT_EQ(wide[0], static_cast<wchar_t>(0xFFFD));
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\xA0", 1, wide, 8), 0);
  // An unknown code page.
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Wide characters without a form take the default character.
  char bytes[8];
  BOOL usedDefault = FALSE;
  EXPECT_EQ(WideCharToMultiByte(437, 0, L"a\x20AC", 2, bytes, 8, "_", &usedDefault), 2);
  EXPECT_EQ(std::string(bytes, 2), "a_");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(949, 0, L"\x20AC\x0E01", 2, bytes, 8, nullptr, &usedDefault), 3);
  EXPECT_EQ(std::string(bytes, 3), "\xA2\xE6?");  // euro exists in 949, Thai does not
  EXPECT_EQ(WideCharToMultiByte(437, WC_ERR_INVALID_CHARS, L"\x20AC", 1, bytes, 8, nullptr, nullptr), 0);
  // An escaped byte goes back as that byte in any code page.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\xDCFF", 1, bytes, 8, nullptr, nullptr), 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
}

TEST(Text, CaseInsensitiveCompareAndCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } const cases[] = {
      {L"abc", L"ABC", 0},       {L"\x00C4rger", L"\x00E4RGER", 0},  // Ärger
      {L"\x044F", L"\x042F", 0},  // я Я
      {L"a", L"b", -1},          {L"B", L"a", 1},
      {L"", L"a", -1},           {L"abc", L"ab", 1},
  };
  for (const Case& c : cases) {
    int r = lstrcmpiW(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << static_cast<unsigned>(c.a[0]);
  }
  wchar_t text[] = L"Gr\x00FC\x00DF" L"e \x043C\x0438\x0440";
  CharUpperW(text);
  EXPECT_STREQ(text, L"GR\x00DC\x00DF" L"E \x041C\x0418\x0420");
  CharLowerW(text);
  EXPECT_STREQ(text, L"gr\x00FC\x00DF" L"e \x043C\x0438\x0440");
  // A value below 0x10000 in place of the pointer is one character.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t{L'\x00E9'}))),
            uintptr_t{0x00C9});
}

TEST(Text, Utf16LeRoundTrip) {
  const std::wstring wide = L"A\x00E9\xD55C\x1F600";
  const std::string stored = winplat::WideToUtf16Le(wide);
  EXPECT_EQ(stored, std::string("A\0\xE9\0\x5C\xD5\x3D\xD8\x00\xDE", 10));
  EXPECT_EQ(winplat::Utf16LeToWide(stored.data(), stored.size() / 2), wide);
}

// The outside 7-Zip library's strings: UTF-16 in wchar_t units, ours one character per unit.
TEST(Text, LibraryUtf16UnitsCarryCharactersPastTheBmp) {
  struct Case {
    std::wstring wide;
    std::wstring units;
  } const cases[] = {
      {L"plain.txt", L"plain.txt"},
      {L"\x1F600.txt", L"\xD83D\xDE00.txt"},                  // emoji
      {L"\x20000", L"\xD840\xDC00"},                          // CJK Extension B
      {L"\x1D11E clef", L"\xD834\xDD1E clef"},                // musical symbol
      {L"e\x0301\x1F600\x1F601", L"e\x0301\xD83D\xDE00\xD83D\xDE01"},
      {L"\x10FFFF", L"\xDBFF\xDFFF"},
      {L"bad\xDCFF\xDC80", L"bad\xDCFF\xDC80"},                // escapes of bytes cross as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winplat::WideToUtf16Units(c.wide), c.units);
    EXPECT_EQ(winplat::WideToUtf16Units(c.wide, nullptr), c.units.size());
    EXPECT_EQ(winplat::Utf16UnitsToWide(c.units), c.wide);
    EXPECT_EQ(WideToUtf8(winplat::Utf16UnitsToWide(c.units)), WideToUtf8(c.wide));
  }
  // A surrogate without its partner stays; nothing is made of a pair in the wrong order.
  EXPECT_EQ(winplat::Utf16UnitsToWide(L"a\xD83D"), L"a\xD83D");
  EXPECT_EQ(winplat::Utf16UnitsToWide(L"\xDE00\xD83D"), L"\xDE00\xD83D");
  EXPECT_EQ(winplat::WideToUtf16Units(std::wstring(1, static_cast<wchar_t>(0x110000))), L"\xFFFD");
}

}  // namespace

namespace {

// Sets the locale variables and the override for one test, and puts them back after it.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("TAZLO_REGISTRY_DIR", registry_.path().c_str(), 1);
  }
  ~LocaleEnvironment() {
    for (size_t i = 0; i < std::size(kNames); ++i)
      saved_[i] ? setenv(kNames[i], saved_[i]->c_str(), 1) : unsetenv(kNames[i]);
  }
  void Set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG", "TAZLO_CODEPAGE",
                                           "TAZLO_REGISTRY_DIR"};
  std::vector<std::optional<std::string>> saved_;
  testsupport::ScratchDir registry_;
};

}  // namespace

TEST(Text, AnsiAndOemCodePagesFollowTheLocale) {
  LocaleEnvironment env;
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    UINT ansi;
    UINT oem;
  } const cases[] = {
      {nullptr, nullptr, "ko_KR.UTF-8", 949, 949},
      {nullptr, nullptr, "ja_JP.UTF-8", 932, 932},
      {nullptr, nullptr, "zh_CN.UTF-8", 936, 936},
      {nullptr, nullptr, "zh_TW.UTF-8", 950, 950},
      {nullptr, nullptr, "ru_RU.UTF-8", 1251, 866},
      {nullptr, nullptr, "uk_UA", 1251, 866},
      {nullptr, nullptr, "el_GR.UTF-8", 1253, 737},
      {nullptr, nullptr, "tr_TR.UTF-8", 1254, 857},
      {nullptr, nullptr, "he_IL.UTF-8", 1255, 862},
      {nullptr, nullptr, "lt_LT.UTF-8", 1257, 775},
      {nullptr, nullptr, "vi_VN.UTF-8", 1258, 1258},
      {nullptr, nullptr, "pl_PL.UTF-8", 1250, 852},
      {nullptr, nullptr, "sr_RS@latin", 1250, 852},
      {nullptr, nullptr, "de_DE.UTF-8", 1252, 850},
      {nullptr, nullptr, "en_US.UTF-8", 1252, 437},
      {nullptr, nullptr, "C.UTF-8", CP_UTF8, CP_UTF8},
      {nullptr, nullptr, "POSIX", CP_UTF8, CP_UTF8},
      {nullptr, nullptr, nullptr, CP_UTF8, CP_UTF8},
      {"ja_JP.UTF-8", "ru_RU.UTF-8", "ko_KR.UTF-8", 932, 932},  // LC_ALL first
      {"", "ru_RU.UTF-8", "ko_KR.UTF-8", 1251, 866},            // then LC_CTYPE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcCtype ? c.lcCtype : "-") + " " +
                 (c.lang ? c.lang : "-"));
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_CTYPE", c.lcCtype);
    env.Set("LANG", c.lang);
    EXPECT_EQ(GetACP(), c.ansi);
    EXPECT_EQ(GetOEMCP(), c.oem);
  }
  // Arabic pairs 1256 with 720, which iconv does not know: the OEM page falls back to 437.
  env.Set("LC_ALL", nullptr);
  env.Set("LC_CTYPE", nullptr);
  env.Set("LANG", "ar_EG.UTF-8");
  EXPECT_EQ(GetACP(), 1256u);
  EXPECT_EQ(GetOEMCP(), 437u);
}

TEST(Text, CodePageSettingAndVariableOverrideTheLocale) {
  LocaleEnvironment env;
  env.Set("LANG", "de_DE.UTF-8");
  const std::wstring setting = L"949";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, winplat::kCodePageKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, winplat::kCodePageValue, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(setting.c_str()),
                           static_cast<DWORD>((setting.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  env.Set("LANG", "en_GB.UTF-8");  // a changed environment is read again
  EXPECT_EQ(GetACP(), 949u);
  EXPECT_EQ(GetOEMCP(), 949u);
  env.Set("TAZLO_CODEPAGE", "1251");
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(GetOEMCP(), 866u);
  env.Set("TAZLO_CODEPAGE", "1252,437");
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  env.Set("TAZLO_CODEPAGE", "65001");
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  env.Set("TAZLO_CODEPAGE", "12345");  // unusable: the setting holds
  EXPECT_EQ(GetACP(), 949u);
}

// A format whose names have a page of their own (ALZ: 949) keeps it in every locale; only the
// user's setting changes it.
TEST(Text, FormatCodePageYieldsOnlyToTheUsersSetting) {
  LocaleEnvironment env;
  struct Case {
    const char* lang;
    const char* variable;
    UINT page;
  } const cases[] = {
      {"en_US.UTF-8", nullptr, 949}, {"C.UTF-8", nullptr, 949}, {nullptr, nullptr, 949},
      {"ja_JP.UTF-8", nullptr, 949}, {"en_US.UTF-8", "932", 932}, {"C.UTF-8", "65001", CP_UTF8},
      {"ko_KR.UTF-8", "12345", 949},  // unusable: no override
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang ? c.lang : "-") + " " + (c.variable ? c.variable : "-"));
    env.Set("LANG", c.lang);
    env.Set("TAZLO_CODEPAGE", c.variable);
    EXPECT_EQ(winplat::FormatCodePage(949), c.page);
  }
  env.Set("TAZLO_CODEPAGE", nullptr);
  const std::wstring setting = L"1251";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, winplat::kCodePageKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, winplat::kCodePageValue, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(setting.c_str()),
                           static_cast<DWORD>((setting.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  env.Set("LANG", "en_GB.UTF-8");
  EXPECT_EQ(winplat::FormatCodePage(949), 1251u);
}

TEST(Text, AnsiAndOemConversionsUseTheLocalePages) {
  LocaleEnvironment env;
  env.Set("LANG", "ko_KR.UTF-8");
  std::wstring wide;
  ASSERT_TRUE(winplat::CodePageToWide(CP_ACP, "\xC7\xD1\xB1\xDB", &wide));
  EXPECT_EQ(wide, L"\xD55C\xAE00");
  env.Set("LANG", "en_US.UTF-8");
  ASSERT_TRUE(winplat::CodePageToWide(CP_ACP, "\x80", &wide));
  EXPECT_EQ(wide, L"\x20AC");
  ASSERT_TRUE(winplat::CodePageToWide(CP_OEMCP, "\x80", &wide));
  EXPECT_EQ(wide, L"\x00C7");
}

TEST(Text, StoredNamesAreUtf8WhenValidElseTheCodePage) {
  LocaleEnvironment env;
  env.Set("LANG", "ko_KR.UTF-8");
  struct Case {
    UINT codePage;
    std::string bytes;
    std::wstring wide;
  } const cases[] = {
      {CP_ACP, "\xED\x95\x9C\xEA\xB8\x80.txt", L"\xD55C\xAE00.txt"},  // UTF-8 from Linux
      {CP_ACP, "\xC7\xD1\xB1\xDB.txt", L"\xD55C\xAE00.txt"},            // CP949
      {CP_OEMCP, "\xC7\xD1\xB1\xDB", L"\xD55C\xAE00"},
      {CP_ACP, "plain.txt", L"plain.txt"},
      {CP_ACP, "\xC7\xD1\xFF", L"\xD55C\xDCFF"},                        // no character: escape
      {932, "\x95\x5C\x8E\x9A", L"\x8868\x5B57"},                      // 表字
      {437, "\x80", L"\x00C7"},
      {CP_UTF8, "\xC7\xD1", L"\xDCC7\xDCD1"},                            // flagged UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::wstring wide = winplat::DecodeStoredName(c.codePage, c.bytes);
    EXPECT_EQ(wide, c.wide);
  }
}
