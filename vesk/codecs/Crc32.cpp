#include "Crc32.h"

#include <cstdint>

namespace {

// Filled by a constructor rather than as constant data: the self-extractor counts its bytes.
uint32_t g_tables[256 * 4];

struct TableInit {
  TableInit() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t r = i;
      for (int j = 0; j < 8; j++) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
      g_tables[i] = r;
    }
    for (uint32_t i = 256; i < 256 * 4; i++) {
      const uint32_t r = g_tables[i - 256];
      g_tables[i] = g_tables[r & 0xFF] ^ (r >> 8);
    }
  }
} g_tableInit;

}  // namespace

const uint32_t* Crc32Tables() { return g_tables; }

uint32_t Crc32UpdateRegister(uint32_t v, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; size > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0; size--, p++) v = g_tables[(v ^ *p) & 0xFF] ^ (v >> 8);
  for (; size >= 4; size -= 4, p += 4) {
    v ^= uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    v = g_tables[0x300 + (v & 0xFF)] ^ g_tables[0x200 + ((v >> 8) & 0xFF)] ^ g_tables[0x100 + ((v >> 16) & 0xFF)] ^
        g_tables[v >> 24];
  }
  for (; size > 0; size--, p++) v = g_tables[(v ^ *p) & 0xFF] ^ (v >> 8);
  return v;
}
