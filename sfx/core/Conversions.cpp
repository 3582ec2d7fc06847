/*
 * Converts text between code pages, UTF-8 and UTF-16, writes 64-bit numbers as digit strings, and
 * maps DOS and Unix times to FILETIME. Code-page work goes through the SfxOs platform calls and
 * throws the integer error codes when they fail. The UTF-8 pair instead returns false and keeps
 * the text converted up to the first bad sequence. Each UTF converter runs its static worker
 * twice: first with a null destination to count units, then into a buffer of that size.
 */
#include "Conversions.h"

#include "SfxOs.h"

UString MultiByteToUnicodeString(const AString &text, UInt32 codePage) {
  UString result;
  if (text.IsEmpty()) return result;
  const int length = text.Length();
  WChar *buf = result.GetBuffer(length + 1);
  // Code pages never make more UTF-16 units than bytes.
  const int n = SfxMultiByteToWideChar(codePage, text, length, buf, length + 1);
  // The empty case already returned, so a zero count here is treated as failure.
  if (n == 0) throw kConvertErrorToUnicode;
  result.ReleaseBuffer(n);
  return result;
}

AString UnicodeToMultiByte(const UString &text, UInt32 codePage, char defaultChar, bool &usedDefault) {
  AString result;
  usedDefault = false;
  if (text.IsEmpty()) return result;
  const int length = text.Length();
  const char defaultText[2] = {defaultChar, 0};
  // The first call, with a null buffer, only measures the bytes needed. The second call writes
  // into needed + 1 bytes. usedDefault is passed to both calls.
  const int needed = SfxWideCharToMultiByte(codePage, text, length, nullptr, 0, defaultText, &usedDefault);
  if (needed <= 0) throw kConvertErrorToMultiByte;
  char *buf = result.GetBuffer(needed + 1);
  const int n = SfxWideCharToMultiByte(codePage, text, length, buf, needed + 1, defaultText, &usedDefault);
  if (n == 0) throw kConvertErrorToMultiByte;
  result.ReleaseBuffer(n);
  return result;
}

AString UnicodeToMultiByteDefault(const UString &text, UInt32 codePage) {
  bool usedDefault;
  // Unmappable characters become '_', and the flag saying whether that happened is dropped.
  return UnicodeToMultiByte(text, codePage, '_', usedDefault);
}

// Lead-byte limits: a byte below kUtf8Limits[k] starts a sequence of k continuation bytes.
static const Byte kUtf8Limits[5] = {0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

static bool Utf8ToUnicode(WChar *dest, size_t *destLen, const char *srcA, size_t srcLen) {
  const Byte *src = (const Byte *)srcA;
  size_t destPos = 0, srcPos = 0;
  for (;;) {
    if (srcPos == srcLen) {
      *destLen = destPos;
      return true;
    }
    Byte c = src[srcPos++];
    if (c < 0x80) {
      if (dest) dest[destPos] = (WChar)c;
      destPos++;
      continue;
    }
    // A continuation byte (0x80..0xBF) with no lead byte stops decoding with false.
    if (c < 0xC0) break;
    int numAdds;
    // Counts continuation bytes from the lead byte. For 0xE2: it is not below 0xE0 but is below
    // 0xF0, so numAdds is 2 and the payload starts as 0xE2 - 0xE0 = 2.
    for (numAdds = 1; numAdds < 5; numAdds++)
      if (c < kUtf8Limits[numAdds]) break;
    UInt32 value = c - kUtf8Limits[numAdds - 1];
    // Each continuation byte adds six bits, so E2 82 AC goes from 2 to 0x82, then to 0x20AC. A
    // missing or non-continuation byte ends the loop early and is left for the next round.
    do {
      if (srcPos == srcLen) break;
      const Byte c2 = src[srcPos];
      if (c2 < 0x80 || c2 >= 0xC0) break;
      srcPos++;
      value <<= 6;
      value |= (c2 - 0x80);
    } while (--numAdds != 0);
    // Values above 0xFFFF become a surrogate pair; anything past 0x10FFFF stops decoding with
    // false.
    if (value < 0x10000) {
      if (dest) dest[destPos] = (WChar)value;
      destPos++;
    } else {
      value -= 0x10000;
      if (value >= 0x100000) break;
      if (dest) {
        dest[destPos] = (WChar)(0xD800 + (value >> 10));
        dest[destPos + 1] = (WChar)(0xDC00 + (value & 0x3FF));
      }
      destPos += 2;
    }
  }
  *destLen = destPos;
  return false;
}

bool ConvertUTF8ToUnicode(const AString &src, UString &dest) {
  dest.Empty();
  size_t destLen = 0;
  // Counting pass: nothing is written, only destLen.
  Utf8ToUnicode(nullptr, &destLen, src, (size_t)src.Length());
  WChar *p = dest.GetBuffer((int)destLen);
  // The second pass fills the buffer. On malformed input both passes stop at the same byte, so
  // destLen matches and the partial text is kept.
  const bool ok = Utf8ToUnicode(p, &destLen, src, (size_t)src.Length());
  p[destLen] = 0;
  dest.ReleaseBuffer((int)destLen);
  return ok;
}

static bool UnicodeToUtf8(char *dest, size_t *destLen, const WChar *src, size_t srcLen) {
  size_t destPos = 0, srcPos = 0;
  for (;;) {
    if (srcPos == srcLen) {
      *destLen = destPos;
      return true;
    }
    UInt32 value = src[srcPos++];
    if (value < 0x80) {
      if (dest) dest[destPos] = (char)value;
      destPos++;
      continue;
    }
    // A high surrogate must be followed by a low one; a lone low or an unpaired high surrogate
    // ends with false. Example: D83D DE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
    if (value >= 0xD800 && value < 0xE000) {
      if (value >= 0xDC00 || srcPos == srcLen) break;
      const UInt32 c2 = src[srcPos++];
      if (c2 < 0xDC00 || c2 >= 0xE000) break;
      value = (((value - 0xD800) << 10) | (c2 - 0xDC00)) + 0x10000;
    }
    int numAdds;
    // Picks how many continuation bytes the value needs: 0x20AC is not below 1 << 11 but is below
    // 1 << 16, so numAdds is 2.
    for (numAdds = 1; numAdds < 5; numAdds++)
      if (value < (((UInt32)1) << (numAdds * 5 + 6))) break;
    // The lead byte is the limit plus the top bits, 0xE0 + (0x20AC >> 12) = 0xE2. The loop below
    // then adds 0x82 and 0xAC.
    if (dest) dest[destPos] = (char)(kUtf8Limits[numAdds - 1] + (value >> (6 * numAdds)));
    destPos++;
    do {
      numAdds--;
      if (dest) dest[destPos] = (char)(0x80 + ((value >> (6 * numAdds)) & 0x3F));
      destPos++;
    } while (numAdds != 0);
  }
  *destLen = destPos;
  return false;
}

bool ConvertUnicodeToUTF8(const UString &src, AString &dest) {
  dest.Empty();
  size_t destLen = 0;
  UnicodeToUtf8(nullptr, &destLen, src, (size_t)src.Length());
  char *p = dest.GetBuffer((int)destLen);
  const bool ok = UnicodeToUtf8(p, &destLen, src, (size_t)src.Length());
  p[destLen] = 0;
  dest.ReleaseBuffer((int)destLen);
  return ok;
}

void ConvertUInt64ToString(UInt64 value, char *s, UInt32 base) {
  // A base outside 2..36 yields an empty string.
  if (base < 2 || base > 36) {
    *s = 0;
    return;
  }
  // 72 chars hold the 64 binary digits of the largest value. Digits are collected lowest first and
  // copied out reversed, lowercase from 10 up, so 255 in base 16 gives "ff". The caller's buffer
  // must hold the digits plus the terminator.
  char temp[72];
  int pos = 0;
  do {
    const int delta = (int)(value % base);
    temp[pos++] = (char)(delta < 10 ? '0' + delta : 'a' + (delta - 10));
    value /= base;
  } while (value != 0);
  do *s++ = temp[--pos]; while (pos > 0);
  *s = 0;
}

void ConvertUInt64ToStringW(UInt64 value, WChar *s) {
  // Decimal only; the largest value has 20 digits, which fit in temp.
  WChar temp[32];
  int pos = 0;
  do {
    temp[pos++] = (WChar)('0' + (int)(value % 10));
    value /= 10;
  } while (value != 0);
  do *s++ = temp[--pos]; while (pos > 0);
  *s = 0;
}

UString ConvertUInt64ToHexW(UInt64 value) {
  static const char kHex[] = "0123456789ABCDEF";
  WChar temp[32];
  int pos = 0;
  // Two digits per byte, so the result always has even length: 0xABC gives "0ABC" and 0 gives
  // "00".
  do {
    const Byte b = (Byte)(value & 0xFF);
    temp[pos++] = (WChar)kHex[b & 0xF];
    temp[pos++] = (WChar)kHex[b >> 4];
    value >>= 8;
  } while (value != 0);
  UString s;
  while (pos > 0) s += temp[--pos];
  return s;
}

FILETIME DosTimeToFileTime(UInt32 dosTime) {
  FILETIME ft{0, 0};
  // The high half is the DOS date and the low half the time. ft starts zeroed, and the call's
  // result is not checked.
  SfxDosDateTimeToFileTime((UInt16)(dosTime >> 16), (UInt16)(dosTime & 0xFFFF), &ft);
  return ft;
}

bool FileTimeToDosTime(const FILETIME &ft, UInt32 &dosTime) {
  UInt16 date, time;
  if (!SfxFileTimeToDosDateTime(&ft, &date, &time)) {
    // When the platform rejects the time, false is returned and one of two fixed values is stored,
    // chosen by whether the high word is below 0x01C00000.
    dosTime = ft.dwHighDateTime < 0x01C00000 ? 0x00210000 : 0xFF9FBF7D;
    return false;
  }
  dosTime = ((UInt32)date << 16) | time;
  return true;
}

FILETIME UnixTimeToFileTime(UInt32 seconds) {
  // FILETIME counts 100 ns ticks from 1601. Adding the 11644473600 seconds between 1601 and 1970
  // and scaling by 10^7 turns 0 into 116444736000000000.
  const UInt64 v = ((UInt64)seconds + 11644473600ull) * 10000000;
  return FILETIME{(UInt32)v, (UInt32)(v >> 32)};
}

UInt32 GetNumberOfProcessors() { return SfxGetNumberOfProcessors(); }
