// Names written on systems that store decomposed text (a base letter then combining marks,
// Hangul as separate jamo) become the precomposed wide names the file system expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The library's own code page: UTF-8 that may hold decomposed characters.
inline constexpr unsigned kCodePageUtf8Composed = 65002;

enum : int {
  UTF8_COMPOSE_OK = 0,
  UTF8_COMPOSE_INVALID = 22,
  UTF8_COMPOSE_FULL = 38,
};

// Decodes up to byteCount bytes (or to a NUL) into out, composing as it goes. Lengths and
// capacity count wchar_t units; *outLength is set in every case.
int DecodeUtf8Composed(const char* utf8, size_t byteCount, wchar_t* out, size_t* outLength,
                       size_t outCapacity);
bool IsCombiningMark(uint32_t c);
uint8_t CombiningClass(uint32_t c);
// The composed character, or 0 when the pair does not compose.
uint32_t ComposePair(uint32_t base, uint32_t mark);
// Orders a run of combining marks by combining class; equal classes keep their order.
void SortCombiningMarks(wchar_t* run, size_t count);

// Conversion with the ANSI code page; a failure throws the integer 282228.
std::wstring MultiByteToWideString(const char* text);
inline constexpr int kMultiByteConversionFailed = 282228;
// Decimal digits and a terminator; out holds at least 21 characters.
void FormatUnsignedDecimalW(uint64_t value, wchar_t* out);
