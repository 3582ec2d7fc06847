// How a name stored without an encoding flag is read, and which code pages the user's language
// stands for. Self-contained (the C++ library only): compiled into the platform layer and into
// the self-extractor, which runs where nothing else of Tazlo is installed.
#pragma once

#include <cstddef>
#include <string_view>

namespace codepage_rule {

inline constexpr unsigned kUtf8 = 65001;
// "949", or "1252,437" to name the OEM page too; above the user's setting and the locale.
inline constexpr const char* kCodePageVariable = "TAZLO_CODEPAGE";

struct CodePages {
  unsigned ansi;
  unsigned oem;
};

// Length of the valid UTF-8 sequence at s[i] (its character in *out), or 0 when the byte there
// starts none: overlong forms, encoded surrogates and values past U+10FFFF are not valid.
size_t ValidUtf8Length(std::string_view s, size_t i, char32_t* out);
// The first half of the rule: bytes that are valid UTF-8 are taken as UTF-8.
bool IsValidUtf8(std::string_view s);

// The iconv name of a Windows code page; null for UTF-8 and for a page iconv is not asked about.
const char* IconvName(unsigned codePage);
// The OEM code page that goes with an ANSI one, as Windows pairs them.
unsigned OemForAnsi(unsigned ansi);
// An OEM page iconv can convert (it knows no 720): 437 in the place of one it does not.
unsigned UsableOem(unsigned oem);
// The pages of a locale name such as "ko_KR.UTF-8" or "sr_RS@latin", by its language; the C
// locale names none, and names then stay UTF-8.
CodePages CodePagesOfLocale(std::string_view locale);
// The override's value; {0, 0} when it is empty or names no usable page.
CodePages ParseCodePages(std::string_view text);
// The locale that decides: LC_ALL, else LC_CTYPE, else LANG (null or empty counts as unset).
std::string_view LocaleOf(const char* lcAll, const char* lcCtype, const char* lang);

}  // namespace codepage_rule
