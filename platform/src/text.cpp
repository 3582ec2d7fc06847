/*
 * Converts text between UTF-8, little-endian UTF-16, the platform's wide strings and Windows code
 * pages, and builds the Win32 conversion, comparison and case functions on top of that. A byte
 * that starts no valid UTF-8 sequence becomes the wide character kEscapeBase plus that byte, and
 * the encoders turn such a character back into the byte, so undecodable names survive a round
 * trip. Code pages are resolved from the user's override variable, then a registry setting, then
 * the locale, and cached until the environment they came from changes. Other code pages go through
 * iconv converters kept per thread. The exported Win32 calls check arguments, resolve the page,
 * convert the whole input into a temporary string, then either report its size or copy it out.
 */
#include "winplat/text.h"

#include <iconv.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "CodePageRule.h"
#include "file_internal.h"
#include "winplat/error.h"
#include "winplat/registry.h"

namespace winplat {

namespace {

using codepage_rule::ValidUtf8Length;

// The range of cp picks a length of 1 to 4 bytes. For example, U+00E9 (below 0x800) gives
// 0xC0|0x03 = 0xC3 and then 0x80|0x29 = 0xA9. Surrogates and values above 0x10FFFF are not checked
// here; WideToUtf8 filters them before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  // Each input byte yields at most one wide character, so the input size is an upper bound.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    size_t n = ValidUtf8Length(utf8, i, &cp);
    // ValidUtf8Length gives the length of the sequence at i, or 0 if none starts there. A lone
    // 0x80 thus becomes kEscapeBase + 0x80, which WideToUtf8 turns back into the single byte 0x80.
    if (n == 0) {
      // A byte that starts no valid sequence keeps its value in the escape range.
      out += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(utf8[i]));
      ++i;
    } else {
      out += static_cast<wchar_t>(cp);
      i += n;
    }
  }
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  // Names are mostly ASCII: such a name goes over a unit a byte, in one loop the compiler
  // widens; any other is made again from the first unit that is not.
  std::string out;
  out.resize(wide.size());
  char32_t high = 0;
  for (size_t i = 0; i < wide.size(); i++) {
    high |= static_cast<char32_t>(wide[i]);
    out[i] = static_cast<char>(wide[i]);
  }
  // high is the OR of every unit, so a value below 0x80 proves all units are ASCII and the byte
  // copy is already the answer. For example, L"ab" returns "ab" here.
  if (high < 0x80) return out;
  size_t ascii = 0;
  while (static_cast<char32_t>(wide[ascii]) < 0x80) ascii++;
  out.resize(ascii);
  // From the first non-ASCII unit on, each unit may take up to 4 bytes, which is 3 more than the
  // one already counted.
  out.reserve(wide.size() + 3 * (wide.size() - ascii));
  for (wchar_t wc : wide.substr(ascii)) {
    char32_t cp = static_cast<char32_t>(wc);
    // This undoes the escape that Utf8ToWide made, restoring the original byte.
    if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
      out += static_cast<char>(cp - kEscapeBase);
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf8(out, 0xFFFD);  // not a character: no UTF-8 form exists
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

// Units are read from byte pairs, low byte first, so 2 * units bytes must be readable. A high
// surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. An unpaired surrogate passes through as its own value.
std::wstring Utf16LeToWide(const void* bytes, size_t units) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::wstring out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char32_t u = p[2 * i] | (p[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    out += static_cast<wchar_t>(u);
  }
  return out;
}

// Values above U+10FFFF become U+FFFD. Surrogate code points in the input pass through as single
// units.
std::string WideToUtf16Le(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  auto put = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t wc : wide) {
    char32_t cp = static_cast<char32_t>(wc);
    if (cp > 0x10FFFF) {
      put(0xFFFD);
    } else if (cp >= 0x10000) {
      // For example, 0x1F600 - 0x10000 = 0xF600. Its top ten bits give D800 + 0x3D = D83D, and its
      // low ten bits give DC00 + 0x200 = DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// out must hold units.size() characters. Merging a pair only shrinks the count, so the returned n
// never exceeds that size.
size_t Utf16UnitsToWide(std::wstring_view units, wchar_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = static_cast<char32_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const char32_t low = static_cast<char32_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    out[n++] = static_cast<wchar_t>(u);
  }
  return n;
}

std::wstring Utf16UnitsToWide(std::wstring_view units) {
  std::wstring out(units.size(), L'\0');
  out.resize(Utf16UnitsToWide(units, out.data()));
  return out;
}

// With a null out this only counts, which lets callers size a buffer first. A supplementary
// character counts two slots.
size_t WideToUtf16Units(std::wstring_view wide, wchar_t* out) {
  size_t n = 0;
  for (wchar_t wc : wide) {
    const char32_t cp = static_cast<char32_t>(wc);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      if (out) {
        out[n] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[n + 1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      n += 2;
    } else {
      if (out) out[n] = cp > 0x10FFFF ? static_cast<wchar_t>(0xFFFD) : wc;
      ++n;
    }
  }
  return n;
}

std::wstring WideToUtf16Units(std::wstring_view wide) {
  // The first pass sizes the string exactly, and the second fills it.
  std::wstring out(WideToUtf16Units(wide, nullptr), L'\0');
  WideToUtf16Units(wide, out.data());
  return out;
}

// The local static is built once, even under concurrent first calls. The handle is null if neither
// UTF-8 locale exists, and the case functions then leave non-ASCII characters unchanged.
locale_t UnicodeLocale() {
  // Made once, freed again when a library holding this code is unloaded.
  struct Locale {
    Locale() {
      handle = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      if (!handle) handle = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    }
    ~Locale() {
      if (handle) freelocale(handle);
    }
    locale_t handle;
  };
  static const Locale locale;
  return locale.handle;
}

wchar_t ToUpper(wchar_t c) {
  // ASCII needs no locale. For example, L'q' (0x71) becomes 0x71 - 32 = 0x51, which is L'Q'.
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  locale_t l = UnicodeLocale();
  return l ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}

wchar_t ToLower(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  locale_t l = UnicodeLocale();
  return l ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}

namespace {
SystemCodePages Pages(codepage_rule::CodePages pages) { return {pages.ansi, pages.oem}; }
std::string Environment(const char* name);
std::string RegistrySetting();
}  // namespace

namespace {

struct ResolvedPages {
  SystemCodePages pages;
  bool overridden;  // by the user's setting, not by the locale
};

// A source counts only when its ansi page comes out nonzero. The override variable and the
// registry both mark the result as overridden; only the locale fallback does not.
ResolvedPages Resolve() {
  // The answer is kept until the environment it came from changes (tests switch locales).
  static std::mutex lock;
  static std::string lastKey;
  static ResolvedPages last{{0, 0}, false};
  std::string override = Environment(codepage_rule::kCodePageVariable);
  std::string locale(codepage_rule::LocaleOf(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG")));
  // The parts are joined with '\n', so a change to any one of them gives a different key and
  // forces a fresh resolve.
  std::string key = override + '\n' + locale + '\n' + Environment("TAZLO_REGISTRY_DIR") + '\n' +
                    Environment("XDG_CONFIG_HOME") + '\n' + Environment("HOME");
  std::lock_guard<std::mutex> guard(lock);
  // An ansi page of 0 means nothing has been resolved yet, so the cache is skipped.
  if (last.pages.ansi != 0 && key == lastKey) return last;
  ResolvedPages resolved{Pages(codepage_rule::ParseCodePages(override)), true};
  if (resolved.pages.ansi == 0) resolved.pages = Pages(codepage_rule::ParseCodePages(RegistrySetting()));
  if (resolved.pages.ansi == 0) resolved = {Pages(codepage_rule::CodePagesOfLocale(locale)), false};
  last = resolved;
  lastKey = std::move(key);
  return resolved;
}

}  // namespace

SystemCodePages CurrentCodePages() { return Resolve().pages; }

// Only a user setting, from the variable or the registry, replaces the page the caller's format
// names.
UINT FormatCodePage(UINT formatPage) {
  const ResolvedPages resolved = Resolve();
  return resolved.overridden ? resolved.pages.ansi : formatPage;
}

// The shorter string sorts first when it is a prefix of the other. For example, "ab" against "ABc"
// folds equal over two units, then gives -1.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

namespace {

using codepage_rule::IconvName;

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::string RegistrySetting() {
  // Asking would create the hive; without one there is no setting.
  if (access(WideToUtf8(RegistryHivePath(HKEY_CURRENT_USER)).c_str(), R_OK) != 0) return {};
  wchar_t value[32] = {};
  // RegGetValueW takes the buffer size in bytes: 32 wide characters.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kCodePageKey, kCodePageValue, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return {};
  return WideToUtf8(value);
}

// CP_MACCP and CP_THREAD_ACP resolve like CP_ACP. The OEM page goes through UsableOem. Any other
// value is returned as it is.
UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_MACCP:
    case CP_THREAD_ACP: return CurrentCodePages().ansi;
    case CP_OEMCP: {
      return codepage_rule::UsableOem(CurrentCodePages().oem);
    }
    default: return codePage;
  }
}

// Converters are costly to open: each thread keeps its own, one per code page and direction.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (auto& entry : converters_) iconv_close(entry.second);
  }
  // Converters are keyed by code page and direction. A cached one is reset before reuse so that no
  // shift state leaks between calls. A failed open is not stored, so it is tried again on the next
  // call.
  iconv_t Get(UINT codePage, bool toWide) {
    auto key = std::make_pair(codePage, toWide);
    auto it = converters_.find(key);
    if (it != converters_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return it->second;
    }
    const char* name = IconvName(codePage);
    if (!name) return reinterpret_cast<iconv_t>(-1);
    iconv_t cd = toWide ? iconv_open("WCHAR_T", name) : iconv_open(name, "WCHAR_T");
    if (cd != reinterpret_cast<iconv_t>(-1)) converters_[key] = cd;
    return cd;
  }

 private:
  std::map<std::pair<UINT, bool>, iconv_t> converters_;
};

iconv_t Converter(UINT codePage, bool toWide) {
  // Each thread gets its own cache, so a converter's state is never shared between threads; the
  // cache closes its converters when the thread ends.
  thread_local ConverterCache cache;
  return cache.Get(codePage, toWide);
}

bool IsEscape(wchar_t c) {
  return static_cast<char32_t>(c) >= kEscapeBase + 0x80 && static_cast<char32_t>(c) <= kEscapeBase + 0xFF;
}

enum class Undecodable { kFail, kReplace, kEscape };

// Decodes text of a code page; a byte that starts no character becomes U+FFFD, keeps its
// lossless escape, or fails the whole conversion.
bool Decode(UINT codePage, std::string_view text, Undecodable mode, std::wstring* out) {
  const bool strict = mode == Undecodable::kFail;
  out->clear();
  if (codePage == CP_UTF8) {
    *out = Utf8ToWide(text);
    if (strict)
      for (wchar_t c : *out)
        if (IsEscape(c)) return false;
    return true;
  }
  iconv_t cd = Converter(codePage, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The first guess is one wide character per byte, plus 4. E2BIG grows the buffer.
  out->resize(text.size() + 4);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t used = 0;
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(out->data() + used);
    size_t outLeft = (out->size() - used) * sizeof(wchar_t);
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // iconv moves outPtr forward, so the count of characters written is worked out again from what
    // space is left.
    used = out->size() - outLeft / sizeof(wchar_t);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out->resize(out->size() * 2 + 4);
    } else {
      // Any other error skips one byte. In escape mode an ASCII byte stays itself and any other
      // byte becomes kEscapeBase plus the byte; in replace mode the byte becomes U+FFFD. The
      // converter is then reset before going on.
      if (strict) return false;
      // This makes room for the one character about to be written.
      if (used == out->size()) out->resize(out->size() * 2 + 4);
      const unsigned char byte = static_cast<unsigned char>(*in);
      if (mode == Undecodable::kEscape)
        (*out)[used++] = static_cast<wchar_t>(byte < 0x80 ? byte : kEscapeBase + byte);
      else
        (*out)[used++] = 0xFFFD;
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Code pages with combining marks (1255, 1258) hold the last character back until flushed.
  for (;;) {
    // At least 4 free slots are kept for each flush attempt.
    if (out->size() - used < 4) out->resize(out->size() + 8);
    char* outPtr = reinterpret_cast<char*>(out->data() + used);
    size_t outLeft = (out->size() - used) * sizeof(wchar_t);
    size_t r = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    used = out->size() - outLeft / sizeof(wchar_t);
    if (r != static_cast<size_t>(-1) || errno != E2BIG) break;
  }
  out->resize(used);
  return true;
}

// Encodes wide text; a character without a form becomes the default character. An escaped
// byte goes back as that byte. Fails only for an unknown code page or, when strict, a
// character without a form.
bool Encode(UINT codePage, std::wstring_view text, const char* defaultChar, bool strict,
            std::string* out, bool* usedDefault) {
  out->clear();
  *usedDefault = false;
  if (codePage == CP_UTF8) {
    if (strict)
      for (wchar_t c : text) {
        char32_t cp = static_cast<char32_t>(c);
        if (!IsEscape(c) && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
      }
    *out = WideToUtf8(text);
    return true;
  }
  iconv_t cd = Converter(codePage, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Only the first byte of defaultChar is used. A null or empty one gives "?".
  const std::string fallback = defaultChar && *defaultChar ? std::string(defaultChar, 1) : "?";
  char buffer[256];
  // The text is split into runs at escape characters. Escapes go straight back out as bytes, and
  // each run goes through iconv in chunks of 256 bytes.
  for (size_t i = 0; i < text.size();) {
    if (IsEscape(text[i])) {
      *out += static_cast<char>(static_cast<char32_t>(text[i]) - kEscapeBase);
      ++i;
      continue;
    }
    size_t runEnd = i;
    while (runEnd < text.size() && !IsEscape(text[runEnd])) ++runEnd;
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data() + i));
    size_t inLeft = (runEnd - i) * sizeof(wchar_t);
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
      out->append(buffer, static_cast<size_t>(outPtr - buffer));
      // E2BIG only means the chunk buffer is full; its bytes are already appended, so the loop
      // simply goes on.
      if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
      if (strict) return false;
      *out += fallback;
      *usedDefault = true;
      in += sizeof(wchar_t);
      inLeft -= sizeof(wchar_t);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state the encoder keeps.
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    // Flushing at the end of each run puts any shift sequence before the next escaped byte.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out->append(buffer, static_cast<size_t>(outPtr - buffer));
    i = runEnd;
  }
  return true;
}

}  // namespace

// Bad bytes become U+FFFD, so false means only an unusable code page.
bool CodePageToWide(UINT codePage, std::string_view text, std::wstring* out) {
  return Decode(ResolveCodePage(codePage), text, Undecodable::kReplace, out);
}

// Strict UTF-8 is tried first. Then comes the resolved page with escapes, and last UTF-8 with
// escapes, which always succeeds.
std::wstring DecodeStoredName(UINT codePage, std::string_view bytes) {
  std::wstring out;
  if (Decode(CP_UTF8, bytes, Undecodable::kFail, &out)) return out;
  const UINT resolved = ResolveCodePage(codePage);
  if (resolved != CP_UTF8 && Decode(resolved, bytes, Undecodable::kEscape, &out)) return out;
  return Utf8ToWide(bytes);
}

bool WideToCodePage(UINT codePage, std::wstring_view text, std::string* out) {
  bool usedDefault;
  return Encode(ResolveCodePage(codePage), text, nullptr, false, out, &usedDefault);
}

}  // namespace winplat

using winplat::FoldCase;

// A sourceBytes of -1 means NUL-terminated, and the terminator is converted and counted too. A
// destChars of 0 asks only for the size.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes,
                        LPWSTR dest, int destChars) {
  if (!source || sourceBytes == 0 || sourceBytes < -1 || destChars < 0 || (!dest && destChars)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = sourceBytes == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceBytes);
  const UINT cp = winplat::ResolveCodePage(codePage);
  // An unknown page is rejected before any conversion, so it reports ERROR_INVALID_PARAMETER
  // rather than a translation error.
  if (!winplat::IconvName(cp) && cp != CP_UTF8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring wide;
  if (!winplat::Decode(cp, std::string_view(source, length),
                       (flags & MB_ERR_INVALID_CHARS) ? winplat::Undecodable::kFail
                                                      : winplat::Undecodable::kReplace,
                       &wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (destChars == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(destChars)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(dest, wide.data(), wide.size());
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars,
                        LPSTR dest, int destBytes, LPCSTR defaultChar, BOOL* usedDefault) {
  // The flag is cleared even when the call then fails.
  if (usedDefault) *usedDefault = FALSE;
  if (!source || sourceChars == 0 || sourceChars < -1 || destBytes < 0 || (!dest && destBytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = sourceChars == -1 ? std::wcslen(source) + 1 : static_cast<size_t>(sourceChars);
  const UINT cp = winplat::ResolveCodePage(codePage);
  if (!winplat::IconvName(cp) && cp != CP_UTF8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string bytes;
  bool defaulted = false;
  // WC_ERR_INVALID_CHARS makes a character without a form fail the call instead of taking the
  // default character.
  if (!winplat::Encode(cp, std::wstring_view(source, length), defaultChar,
                       flags & WC_ERR_INVALID_CHARS, &bytes, &defaulted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
  if (destBytes == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<size_t>(destBytes)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dest, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

BOOL IsValidCodePage(UINT codePage) {
  return codePage == CP_UTF8 || winplat::IconvName(codePage) != nullptr;
}

UINT GetACP() { return winplat::CurrentCodePages().ansi; }

UINT GetOEMCP() { return winplat::ResolveCodePage(CP_OEMCP); }

// A null string sorts before any string, and two nulls are equal. wcscmp's result is reduced to
// -1, 0 or 1.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  int r = std::wcscmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return winplat::CompareNoCase(a, b);
}

int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(std::wcslen(s)) : 0; }

namespace {
// A pointer value below 0x10000 carries one character in its low word rather than an address. For
// example, CharUpperW((LPWSTR)L'a') returns (LPWSTR)0x41.
bool IsSingleCharacter(LPWSTR text) { return (reinterpret_cast<uintptr_t>(text) >> 16) == 0; }
}  // namespace

LPWSTR CharUpperW(LPWSTR text) {
  if (IsSingleCharacter(text))
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(
        winplat::ToUpper(static_cast<wchar_t>(reinterpret_cast<uintptr_t>(text)))));
  for (wchar_t* p = text; *p; ++p) *p = winplat::ToUpper(*p);
  return text;
}

LPWSTR CharLowerW(LPWSTR text) {
  if (IsSingleCharacter(text))
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(
        winplat::ToLower(static_cast<wchar_t>(reinterpret_cast<uintptr_t>(text)))));
  for (wchar_t* p = text; *p; ++p) *p = winplat::ToLower(*p);
  return text;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  // Exactly length units are converted, NULs included, and length is returned.
  for (DWORD i = 0; i < length; ++i) text[i] = winplat::ToUpper(text[i]);
  return length;
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = winplat::ToLower(text[i]);
  return length;
}
