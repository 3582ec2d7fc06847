// CRC-32 of the readers and the codecs: the shared tables (codecs/Crc32.h) and a fast loop.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte table; built before main runs, so there is no lazy set-up to race on.
const uint32_t* VeskCrc32Table();

// Continues crc over data; 0 starts a new checksum. Null data gives 0.
uint32_t Crc32Continue(uint32_t crc, const void* data, size_t length);
