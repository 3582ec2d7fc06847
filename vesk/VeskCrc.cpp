#include "VeskCrc.h"

#include <libdeflate.h>
#include <algorithm>
#include <array>

namespace {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeTable();
}  // namespace

const uint32_t* VeskCrc32Table() { return kCrcTable.data(); }

uint32_t Crc32Continue(uint32_t crc, const void* data, size_t length) {
  if (!data) return 0;
  // libdeflate's crc32 is the same checksum, computed with the processor's carry-less
  // multiplication where it has one: several times zlib's speed on large items.
  return libdeflate_crc32(crc, data, length);
}
