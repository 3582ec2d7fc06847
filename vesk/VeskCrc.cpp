#include "VeskCrc.h"

#include <libdeflate.h>

#include "Crc32.h"

const uint32_t* VeskCrc32Table() { return Crc32Tables(); }

uint32_t Crc32Continue(uint32_t crc, const void* data, size_t length) {
  if (!data) return 0;
  // libdeflate's crc32 is the same checksum, computed with the processor's carry-less
  // multiplication where it has one: several times zlib's speed on large items.
  return libdeflate_crc32(crc, data, length);
}
