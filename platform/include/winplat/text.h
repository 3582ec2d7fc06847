// Wide text (wchar_t, UTF-32 here) and its conversions. The OS boundary is UTF-8; bytes that
// are not valid UTF-8 map losslessly to U+DC80..U+DCFF and back.
#pragma once

#include <string>
#include <string_view>
#include "winplat/types.h"

// Code pages. The ANSI and OEM code pages (CP_ACP, CP_OEMCP, GetACP, GetOEMCP) are those
// Windows uses for the user's language, taken from LC_ALL, LC_CTYPE or LANG; the registry value
// HKCU\Software\Corvel\Tazlo20 "CodePage" and, above it, the environment variable
// TAZLO_CODEPAGE override them ("949", or "1252,437" to name the OEM page too); the C locale
// names no language and keeps UTF-8 for both. They serve names stored in archives only: file
// names on disk and console text stay UTF-8.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

// A count of -1 means a NUL-terminated source, whose terminator is converted too. A
// destination size of 0 asks for the size needed. Characters of other code pages that have
// no form become U+FFFD (or fail with MB_ERR_INVALID_CHARS); wide characters without a form
// become the default character ('?' unless given) and set *usedDefault. UTF-8 keeps the
// lossless escape of invalid bytes in both directions.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes,
                        LPWSTR dest, int destChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars,
                        LPSTR dest, int destBytes, LPCSTR defaultChar, BOOL* usedDefault);
BOOL IsValidCodePage(UINT codePage);
UINT GetACP();
UINT GetOEMCP();

// Ordinal comparisons, ignoring case by full Unicode upper-casing for the "i" forms.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrlenW(LPCWSTR s);
// A pointer whose value is below 0x10000 is a single character (Win32 convention): the
// converted character comes back in the pointer value.
LPWSTR CharUpperW(LPWSTR text);
LPWSTR CharLowerW(LPWSTR text);
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
DWORD CharLowerBuffW(LPWSTR text, DWORD length);

namespace winplat {
// A byte b that is not part of valid UTF-8 becomes the character kEscapeBase + b.
inline constexpr char32_t kEscapeBase = 0xDC00;

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Stored UTF-16LE text (self-extractor trailer, hand-over block, string tables). Pairs of
// surrogates combine; a lone surrogate stays as it is.
std::wstring Utf16LeToWide(const void* bytes, size_t units);
std::string WideToUtf16Le(std::wstring_view wide);  // two bytes per unit, no terminator

// The outside 7-Zip library keeps UTF-16 in its wchar_t strings (names, comments, passwords it
// takes and gives): a character past U+FFFF crosses as a surrogate pair. A lone surrogate, and
// so the escape of a byte that was not UTF-8, crosses as it is.
std::wstring Utf16UnitsToWide(std::wstring_view units);
std::wstring WideToUtf16Units(std::wstring_view wide);
// The same into the caller's room (null counts only), for text that must leave no copy behind.
size_t WideToUtf16Units(std::wstring_view wide, wchar_t* out);
// Into the caller's room of units.size() characters at least; gives the characters written.
size_t Utf16UnitsToWide(std::wstring_view units, wchar_t* out);

// Text of a code page (as for MultiByteToWideChar, without failing); false for an unknown one.
bool CodePageToWide(UINT codePage, std::string_view text, std::wstring* out);
bool WideToCodePage(UINT codePage, std::wstring_view text, std::string* out);

struct SystemCodePages {
  UINT ansi;
  UINT oem;
};
SystemCodePages CurrentCodePages();
// The code page of names a format stores in a page of its own whoever wrote them (ALZ: 949): the
// user's override (TAZLO_CODEPAGE, else the registry setting) when one is set, else the format's,
// whatever the locale.
UINT FormatCodePage(UINT formatPage);
inline constexpr const char* kCodePageVariable = "TAZLO_CODEPAGE";
inline constexpr const wchar_t* kCodePageKey = L"Software\\Corvel\\Tazlo20";
inline constexpr const wchar_t* kCodePageValue = L"CodePage";

// A name stored without an encoding flag: valid UTF-8 is taken as UTF-8 (archives made on
// Linux and macOS), anything else is decoded with the code page (CP_ACP, CP_OEMCP or a number),
// and bytes that fit no character of it keep their lossless escape.
std::wstring DecodeStoredName(UINT codePage, std::string_view bytes);

// Case-insensitive ordinal compare: <0, 0, >0.
int CompareNoCase(std::wstring_view a, std::wstring_view b);
wchar_t ToUpper(wchar_t c);
wchar_t ToLower(wchar_t c);
}  // namespace winplat
