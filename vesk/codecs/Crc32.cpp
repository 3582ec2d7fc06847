#include "Crc32.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
bool g_clmul = false;  // the processor multiplies without carries (and has SSE4.1)

// x * k (its low half by k's low, its high half by k's high), added to y: 128 bits moved
// forward over the distance that k stands for.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i y) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), y);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register over size bytes (at least 64, a multiple of 16) by carry-less folding: four
// lanes of 128 bits, then one, then Barrett's reduction to 32 bits. The constants are powers
// of x modulo the polynomial, bit-reflected.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc(uint32_t v, const uint8_t* p, size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // x^(512+32), x^(512-32)
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // x^(128+32), x^(128-32)
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);               // x^64
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // the quotient's inverse, P
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(v)));
  __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
  for (p += 64, size -= 64; size >= 64; p += 64, size -= 64) {
    x0 = Fold(x0, k1k2, Load128(p));
    x1 = Fold(x1, k1k2, Load128(p + 16));
    x2 = Fold(x2, k1k2, Load128(p + 32));
    x3 = Fold(x3, k1k2, Load128(p + 48));
  }
  x0 = Fold(Fold(Fold(x0, k3k4, x1), k3k4, x2), k3k4, x3);
  for (; size >= 16; p += 16, size -= 16) x0 = Fold(x0, k3k4, Load128(p));
  // 128 bits to 64, 64 to 32.
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k3k4, 0x10));
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), k5, 0x00), _mm_srli_si128(x0, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}
#endif

// Filled by a constructor rather than as constant data: the self-extractor counts its bytes.
uint32_t g_tables[256 * 8];

struct TableInit {
  TableInit() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t r = i;
      for (int j = 0; j < 8; j++) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
      g_tables[i] = r;
    }
    for (uint32_t i = 256; i < 256 * 8; i++) {
      const uint32_t r = g_tables[i - 256];
      g_tables[i] = g_tables[r & 0xFF] ^ (r >> 8);
    }
#if defined(__x86_64__)
    unsigned a, b, c, d;
    g_clmul = __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 1)) && (c & (1u << 19));  // PCLMULQDQ, SSE4.1
#endif
  }
} g_tableInit;

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

const uint32_t* Crc32Tables() { return g_tables; }

uint32_t Crc32UpdateRegister(uint32_t v, const void* data, size_t size) {
  const uint32_t* const t = g_tables;
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (g_clmul && size >= 64) {
    const size_t n = size & ~size_t(15);
    v = FoldedCrc(v, p, n);
    p += n;
    size -= n;
  }
#endif
  for (; size > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0; size--, p++) v = t[(v ^ *p) & 0xFF] ^ (v >> 8);
  // Eight bytes a step: each table is the one before it advanced by a zero byte.
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo = v ^ Le32(p), hi = Le32(p + 4);
    v = t[0x700 + (lo & 0xFF)] ^ t[0x600 + ((lo >> 8) & 0xFF)] ^ t[0x500 + ((lo >> 16) & 0xFF)] ^
        t[0x400 + (lo >> 24)] ^ t[0x300 + (hi & 0xFF)] ^ t[0x200 + ((hi >> 8) & 0xFF)] ^
        t[0x100 + ((hi >> 16) & 0xFF)] ^ t[hi >> 24];
  }
  for (; size > 0; size--, p++) v = t[(v ^ *p) & 0xFF] ^ (v >> 8);
  return v;
}
