// CRC-32 (ISO-HDLC, reflected polynomial 0xEDB88320): the tables and the byte loop, shared by
// the extraction library and the self-extractor. Self-contained.
#pragma once

#include <cstddef>
#include <cstdint>

// Eight tables of 256 words for taking eight bytes at a time; the first is the classic byte
// table (ZIP and RAR key schedules step through it). Built before main runs.
const uint32_t* Crc32Tables();

// Continues the CRC register over data: start from 0xFFFFFFFF, invert at the end for the
// checksum.
uint32_t Crc32UpdateRegister(uint32_t reg, const void* data, size_t size);
