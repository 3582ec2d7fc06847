// CRC-32 (ISO-HDLC, reflected polynomial 0xEDB88320), shared by the readers and the codecs.
#pragma once

#include <cstddef>
#include <cstdint>

// The table is built at compile time, so there is no lazy set-up to race on.
const uint32_t* VeskCrc32Table();

// Continues crc over data; 0 starts a new checksum. Null data gives 0.
uint32_t Crc32Continue(uint32_t crc, const void* data, size_t length);
