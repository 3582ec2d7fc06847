// A tar header block's numbers and checksum, shared by the extraction library's tar reader, the
// engine's look at a tar's length and its watch over what the outside library reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tarheader {

inline constexpr size_t kBlock = 512;

// A numeric field: octal digits after optional blanks, or, when the first byte has its high bit
// set, a big-endian binary number in its last eight bytes.
inline uint64_t Number(const unsigned char* field, int width) {
  uint64_t v = 0;
  if (field[0] & 0x80) {
    for (int i = width - 8; i < width; i++) v = (v << 8) | field[i];
    return v;
  }
  int i = 0;
  while (i < width && field[i] == ' ') i++;
  for (; i < width && field[i] >= '0' && field[i] <= '7' && v < (uint64_t{1} << 60); i++) v = v * 8 + (field[i] - '0');
  return v;
}

// The header's bytes summed with its checksum field taken as blanks: every header of a tar is
// summed, so sixteen bytes at a time where the processor adds them in one step, else eight at a
// time, each 16-bit lane adding two bytes of every word (64 words at most 64 x 510, within a lane).
inline uint32_t UnsignedSum(const unsigned char* block) {
  uint64_t sum;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (size_t i = 0; i < kBlock; i += 16)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero));
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#else
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  uint64_t lanes = 0;
  for (size_t i = 0; i < kBlock; i += 8) {
    uint64_t word;
    std::memcpy(&word, block + i, 8);
    lanes += (word & kLow) + ((word >> 8) & kLow);
  }
  sum = (lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48);
#endif
  for (size_t i = 148; i < 156; i++) sum = sum - block[i] + ' ';
  return static_cast<uint32_t>(sum);
}

// Whether the checksum field (octal digits after optional blanks) holds the header's sum,
// unsigned, or signed as some old tars summed it; tar accepts either. The signed sum, 256 less for
// each byte from 0x80 up, is only worked out when the plain one does not match.
inline bool ChecksumOk(const unsigned char* block) {
  uint32_t stored = 0;
  size_t i = 148;
  while (i < 156 && block[i] == ' ') i++;
  const size_t digits = i;
  for (; i < 156 && block[i] >= '0' && block[i] <= '7'; i++) stored = stored * 8 + (block[i] - '0');
  if (i == digits) return false;
  const uint32_t sum = UnsignedSum(block);
  if (stored == sum) return true;
  int32_t high = 0;
  for (size_t k = 0; k < kBlock; k++)
    if ((k < 148 || k >= 156) && block[k] >= 0x80) high++;
  return static_cast<int32_t>(stored) == static_cast<int32_t>(sum) - 256 * high;
}

}  // namespace tarheader
