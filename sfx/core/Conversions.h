// Text, number, time and CRC conversions shared by handlers and coders.
#pragma once

#include "Containers.h"
#include "Crc32.h"

constexpr int kConvertErrorToUnicode = 0x44E74;
constexpr int kConvertErrorToMultiByte = 0x44E75;

// Code-page text; a failure throws the integers above.
UString MultiByteToUnicodeString(const AString &text, UInt32 codePage);
AString UnicodeToMultiByte(const UString &text, UInt32 codePage, char defaultChar, bool &usedDefault);
AString UnicodeToMultiByteDefault(const UString &text, UInt32 codePage);

// False on malformed input, with the text converted so far.
bool ConvertUTF8ToUnicode(const AString &src, UString &dest);
bool ConvertUnicodeToUTF8(const UString &src, AString &dest);

void ConvertUInt64ToString(UInt64 value, char *s, UInt32 base = 10);
void ConvertUInt64ToStringW(UInt64 value, WChar *s);
UString ConvertUInt64ToHexW(UInt64 value);

FILETIME DosTimeToFileTime(UInt32 dosTime);
bool FileTimeToDosTime(const FILETIME &ft, UInt32 &dosTime);
FILETIME UnixTimeToFileTime(UInt32 seconds);

UInt32 GetNumberOfProcessors();

#define CRC_INIT_VAL 0xFFFFFFFF
#define CRC_GET_DIGEST(crc) ((crc) ^ CRC_INIT_VAL)
// The shared CRC-32 (Crc32.h, built from the extraction library's codec folder).
inline UInt32 CrcUpdate(UInt32 crc, const void *data, size_t size) { return Crc32UpdateRegister(crc, data, size); }
inline UInt32 CrcCalc(const void *data, size_t size) { return CrcUpdate(CRC_INIT_VAL, data, size) ^ CRC_INIT_VAL; }
