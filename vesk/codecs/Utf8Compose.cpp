/*
 * Decodes UTF-8 into wide characters and composes decomposed sequences as it goes. Each mark is
 * tried with ComposePair against the unit already written, and a match overwrites that unit
 * instead of adding one. Uncomposed combining marks that follow one another form a run at the end
 * of the output. The run is reordered by combining class when a non-mark ends it or the input
 * ends. Hangul composes by arithmetic, other pairs through sorted tables searched by binary
 * search.
 */
#include "Utf8Compose.h"

#include <algorithm>

#include "winplat.h"

namespace {
#include "UnicodeTables.inc"

constexpr uint32_t kHangulL = 0x1100, kHangulLLast = 0x1112;
constexpr uint32_t kHangulV = 0x1161, kHangulVLast = 0x1175;
constexpr uint32_t kHangulTBase = 0x11A7, kHangulTFirst = 0x11A8, kHangulTLast = 0x11C2;
constexpr uint32_t kHangulS = 0xAC00, kHangulSLast = 0xD7A3;
constexpr uint32_t kVowels = 21, kTrailing = 28;

// Continuation bytes by the lead byte's top five bits; -1 is not a lead byte.
constexpr int8_t kContinuations[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                       0,  0,  0,  0,  0,  -1, -1, -1, -1, -1, -1,
                                       -1, -1, 1,  1,  1,  1,  2,  2,  3,  -1};
}  // namespace

bool IsCombiningMark(uint32_t c) {
  if (c <= 0x2FF || c > 0xFFFF) return false;
  // Two-level bitmap: page index 0 means no marks on that 256-code page, 255 means every code is a
  // mark, and any other value is a 1-based row of 32 bytes with one bit per code point.
  uint8_t page = kMarkPageIndex[c >> 8];
  if (page == 0) return false;
  if (page == 255) return true;
  return (kMarkPages[page - 1][(c & 0xFF) >> 3] >> (c & 7)) & 1;
}

uint8_t CombiningClass(uint32_t c) {
  if (c > 0xFFFF) return 0;
  auto it = std::lower_bound(std::begin(kMarkClasses), std::end(kMarkClasses), c,
                             [](const MarkClass& m, uint32_t v) { return m.c < v; });
  return (it != std::end(kMarkClasses) && it->c == c) ? it->cls : 0;
}

uint32_t ComposePair(uint32_t base, uint32_t mark) {
  // Worked: L 0x1100 with V 0x1161 gives 0xAC00 + (0*21 + 0)*28 = 0xAC00; adding T 0x11A8 to it
  // gives 0xAC00 + (0x11A8 - 0x11A7) = 0xAC01.
  if (mark >= kHangulV && mark <= kHangulVLast && base >= kHangulL && base <= kHangulLLast)
    return kHangulS + ((base - kHangulL) * kVowels + (mark - kHangulV)) * kTrailing;
  if (mark >= kHangulTFirst && mark <= kHangulTLast && base >= kHangulS && base <= kHangulSLast &&
      (base - kHangulS) % kTrailing == 0)
    return base + (mark - kHangulTBase);
  // Only marks in this span and BMP bases have table entries. Each mark names a slice of
  // kComposedPairs, which lower_bound needs sorted by base.
  if (mark < 0x300 || mark > 0x309A || base > 0xFFFF) return 0;
  auto m = std::lower_bound(std::begin(kComposingMarks), std::end(kComposingMarks), mark,
                            [](const ComposingMark& x, uint32_t v) { return x.mark < v; });
  if (m == std::end(kComposingMarks) || m->mark != mark) return 0;
  const ComposedPair* first = kComposedPairs + m->first;
  const ComposedPair* last = first + m->count;
  auto p = std::lower_bound(first, last, base,
                            [](const ComposedPair& x, uint32_t v) { return x.base < v; });
  return (p != last && p->base == base) ? p->composed : 0;
}

void SortCombiningMarks(wchar_t* run, size_t count) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    // Strict < keeps equal classes in order; passes repeat until one makes no swap.
    for (size_t i = 1; i < count; ++i) {
      if (CombiningClass(uint32_t(run[i])) < CombiningClass(uint32_t(run[i - 1]))) {
        std::swap(run[i], run[i - 1]);
        swapped = true;
      }
    }
  }
}

int DecodeUtf8Composed(const char* utf8, size_t byteCount, wchar_t* out, size_t* outLength,
                       size_t outCapacity) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8);
  size_t i = 0, n = 0, run = 0;
  bool composable = false;  // the unit before may take a mark
  int rc = UTF8_COMPOSE_OK;
  while (i < byteCount && p[i] != 0) {
    if (n >= outCapacity) {
      rc = UTF8_COMPOSE_FULL;
      break;
    }
    uint32_t c = p[i];
    int extra = kContinuations[c >> 3];
    // The lead byte and all its continuation bytes must lie inside byteCount.
    if (extra < 0 || byteCount - i <= size_t(extra)) {
      rc = UTF8_COMPOSE_INVALID;
      break;
    }
    if (extra > 0) {
      // Keeps the lead's payload bits: mask 0x1F, 0x0F or 0x07 for one, two or three extra bytes.
      c &= 0x3Fu >> extra;
      for (int k = 1; k <= extra; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) {
          *outLength = n;
          return UTF8_COMPOSE_INVALID;
        }
        c = (c << 6) | (p[i + k] & 0x3F);
      }
      // With unsigned wrap, an overlong 0xFFFF minus 0x10000 becomes huge, and 0x110000 minus
      // 0x10000 equals 0x100000, so both are rejected.
      bool bad = (extra == 1 && c < 0x80) ||
                 (extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE)) ||
                 (extra == 3 && c - 0x10000 >= 0x100000);
      if (bad) {
        rc = UTF8_COMPOSE_INVALID;
        break;
      }
    }
    i += size_t(extra) + 1;
    if (extra == 3) {
      // wchar_t holds the whole character here; nothing composes with it.
      if (run > 1) SortCombiningMarks(out + n - run, run);
      run = 0;
      out[n++] = wchar_t(c);
      composable = false;
      continue;
    }
    bool mark = extra > 0 && IsCombiningMark(c);
    // composable is false at the start and after a four-byte character, so a mark there is written
    // as it stands.
    if (mark && n > 0 && composable) {
      uint32_t composed = ComposePair(uint32_t(out[n - 1]), c);
      if (composed) {
        // The composed character takes the place of the unit before.
        if (run > 0 && IsCombiningMark(uint32_t(out[n - 1]))) --run;
        out[n - 1] = wchar_t(composed);
        // A composed mark stays in the run; otherwise the marks just before it end their run and
        // are sorted.
        if (IsCombiningMark(composed)) {
          ++run;
        } else {
          if (run > 1) SortCombiningMarks(out + n - 1 - run, run);
          run = 0;
        }
        continue;
      }
    }
    if (c == 0x2400) c = '/';
    out[n++] = wchar_t(c);
    composable = true;
    if (mark) {
      ++run;
    } else {
      if (run > 1) SortCombiningMarks(out + n - 1 - run, run);
      run = 0;
    }
  }
  // The last run is sorted only on success; after FULL or INVALID it stays as written.
  if (rc == UTF8_COMPOSE_OK && run > 1) SortCombiningMarks(out + n - run, run);
  *outLength = n;
  return rc;
}

std::wstring MultiByteToWideString(const char* text) {
  if (!text) throw kMultiByteConversionFailed;
  // Length -1 makes the count include the terminator, which the resize then drops.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) throw kMultiByteConversionFailed;
  std::wstring out(size_t(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n) != n) throw kMultiByteConversionFailed;
  out.resize(size_t(n - 1));
  return out;
}

void FormatUnsignedDecimalW(uint64_t value, wchar_t* out) {
  wchar_t digits[32];
  int count = 0;
  // The do-while writes "0" for zero; 305 is stored as 5,0,3 and copied back as 3,0,5.
  do {
    digits[count++] = wchar_t(L'0' + value % 10);
    value /= 10;
  } while (value);
  while (count) *out++ = digits[--count];
  *out = 0;
}
