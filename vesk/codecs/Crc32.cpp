#include "Crc32.h"

#include <cstdint>

namespace {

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
  for (; size > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0; size--, p++) v = t[(v ^ *p) & 0xFF] ^ (v >> 8);
  // Eight bytes a step: each table is the one before it advanced by a zero byte.
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo = v ^ Le32(p), hi = Le32(p + 4);
    v = t[0x700 + (lo & 0xFF)] ^ t[0x600 + ((lo >> 8) & 0xFF)] ^ t[0x500 + ((lo >> 16) & 0xFF)] ^ t[0x400 + (lo >> 24)] ^
        t[0x300 + (hi & 0xFF)] ^ t[0x200 + ((hi >> 8) & 0xFF)] ^ t[0x100 + ((hi >> 16) & 0xFF)] ^ t[hi >> 24];
  }
  for (; size > 0; size--, p++) v = t[(v ^ *p) & 0xFF] ^ (v >> 8);
  return v;
}
