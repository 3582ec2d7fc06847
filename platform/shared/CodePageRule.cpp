/*
 * Decides which Windows code pages stand for stored name bytes and for the user's language. Strict
 * UTF-8 checking comes first, since valid UTF-8 is taken as such. A table says which pages iconv
 * is asked to convert. The locale or override text is then turned into an ANSI/OEM pair. Nothing
 * here keeps state, and 65001 is treated apart throughout because the iconv table has no name for
 * it.
 */
#include "CodePageRule.h"

#include <algorithm>
#include <initializer_list>

namespace codepage_rule {

// Reads s[i] without a bounds check, so i must be below s.size(). Lead bytes C0, C1 and F5 to FF
// are rejected: they could only start overlong forms or values past U+10FFFF. Example: C3 A9 gives
// cp 3, then (3 << 6) | 0x29 = 0xE9, at least the minimum 0x80, so 2 is returned with U+00E9; E0
// 80 80 builds 0, below 0x800, and returns 0.
size_t ValidUtf8Length(std::string_view s, size_t i, char32_t* out) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  size_t need;
  char32_t cp;
  char32_t min;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of s is invalid; i < s.size() keeps the subtraction from
  // wrapping.
  if (s.size() - i < need) return 0;
  for (size_t k = 1; k < need; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return need;
}

bool IsValidUtf8(std::string_view s) {
  // An empty string is valid; the first position that starts no valid sequence ends the scan with
  // false.
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = ValidUtf8Length(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// 65001 and any page not listed give null, so callers test kUtf8 themselves before asking for a
// name.
const char* IconvName(unsigned codePage) {
  switch (codePage) {
    case 437: return "CP437";
    case 737: return "CP737";
    case 775: return "CP775";
    case 850: return "CP850";
    case 852: return "CP852";
    case 857: return "CP857";
    case 862: return "CP862";
    case 866: return "CP866";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return nullptr;
  }
}

unsigned OemForAnsi(unsigned ansi) {
  switch (ansi) {
    case 1250: return 852;
    case 1251: return 866;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1257: return 775;
    case 1252: return 850;
    default: return ansi;  // the East Asian pages, 1258 and UTF-8 serve both roles
  }
}

// 720, which CodePagesOfLocale pairs with 1256, becomes 437 here.
unsigned UsableOem(unsigned oem) { return oem == kUtf8 || IconvName(oem) ? oem : 437; }

CodePages CodePagesOfLocale(std::string_view locale) {
  // Example: "zh_TW.UTF-8" gives language "zh" and country "TW", the part between '_' and the
  // first '.' or '@'; the encoding after '.' is never consulted. A '_' counts only right after the
  // language, so "de@a_b" has no country.
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  std::string_view country;
  if (size_t at = locale.find('_'); at != std::string_view::npos && at == language.size())
    country = locale.substr(at + 1, locale.find_first_of(".@", at) - at - 1);
  const bool latinScript = locale.find("@latin") != std::string_view::npos;
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), language) != names.end();
  };
  // Matching is exact and case-sensitive and runs in this order; English falls to 1252 with 437,
  // and a language no list names falls to 1252 with 850.
  if (is({"ko"})) return {949, 949};
  if (is({"ja"})) return {932, 932};
  if (is({"zh"}))
    return country == "TW" || country == "HK" || country == "MO" ? CodePages{950, 950} : CodePages{936, 936};
  if (is({"sr"})) return latinScript ? CodePages{1250, 852} : CodePages{1251, 866};
  if (is({"ru", "uk", "be", "bg", "mk", "kk", "ky", "tt", "mn", "ba", "cv", "tg"})) return {1251, 866};
  if (is({"el"})) return {1253, 737};
  if (is({"tr", "az", "uz"})) return {1254, 857};
  if (is({"he", "iw", "yi"})) return {1255, 862};
  if (is({"ar", "fa", "ur", "ps", "ug"})) return {1256, 720};
  if (is({"lt", "lv", "et"})) return {1257, 775};
  if (is({"vi"})) return {1258, 1258};
  if (is({"cs", "sk", "pl", "hu", "sl", "hr", "bs", "ro", "sq", "hsb", "dsb"})) return {1250, 852};
  // The C locale names no language: names stay UTF-8 with their bytes, as before any locale.
  if (language.empty() || is({"C", "POSIX"})) return {kUtf8, kUtf8};
  if (is({"en"})) return {1252, 437};
  return {1252, 850};
}

CodePages ParseCodePages(std::string_view text) {
  // Accepts one to five decimal digits, which keeps the value within 99999; a value that is
  // neither 65001 nor a page IconvName knows yields 0.
  auto number = [](std::string_view digits) -> unsigned {
    if (digits.empty() || digits.size() > 5) return 0;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value == kUtf8 || IconvName(value) ? value : 0;
  };
  // Examples: "1252,437" gives {1252, 437}; "1251" gives {1251, 866} from OemForAnsi; "1251,720"
  // drops the unknown 720 and also gives 866; "abc" or ",437" gives {0, 0}.
  const size_t comma = text.find(',');
  const unsigned ansi = number(text.substr(0, comma));
  if (ansi == 0) return {0, 0};
  const unsigned oem = comma == std::string_view::npos ? OemForAnsi(ansi) : number(text.substr(comma + 1));
  return {ansi, oem ? oem : OemForAnsi(ansi)};
}

// Returns a view into the chosen string's own storage, valid only while that string is; when all
// three are unset, the empty result makes CodePagesOfLocale choose UTF-8.
std::string_view LocaleOf(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* value : {lcAll, lcCtype, lang})
    if (value != nullptr && value[0] != 0) return value;
  return {};
}

}  // namespace codepage_rule
