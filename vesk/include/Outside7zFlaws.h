// What the outside 7-Zip library found wrong with an archive it opened. A handler that meets
// damage often still opens and lists what it read before it: the damage is told only by its
// archive properties, and a caller that does not ask them passes a shortened list for the whole
// archive. Both readers over the library (the engine's and the extraction library's bridge) ask
// here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Outside7z.h"

namespace outside7z {

struct ArchiveFlaws {
  bool damaged = false;       // items are missing or cut short: an error
  bool endsEarly = false;     // the only damage: the archive ends before its end (a cut file)
  bool headersWarning = false;  // a flaw the handler read past, its items whole
  bool dataAfterEnd = false;  // bytes behind the archive's end that belong to no item
  // Bytes after where the handler stopped reading that are not padding (zeros, or the 0x1A a
  // transfer pads its last block with). Only the caller knows whether the format has an end of its
  // own that makes them data after the end, or whether a header the handler could not read ends
  // its list there.
  bool leftOver = false;
};

namespace detail {

// The byte a transfer (XMODEM and its kind) pads a file's last block with.
inline constexpr BYTE kTransferPad = 0x1A;

inline uint64_t UnsignedProperty(IArchiveReader* reader, PROPID id, bool* defined) {
  PROPVARIANT value;
  PropVariantInit(&value);
  uint64_t result = 0;
  *defined = false;
  if (reader->GetArchiveProperty(id, &value) == S_OK) {
    if (value.vt == VT_UI4) result = value.ulVal, *defined = true;
    if (value.vt == VT_UI8) result = value.uhVal.QuadPart, *defined = true;
  }
  PropVariantClear(&value);
  return result;
}

inline bool BoolProperty(IArchiveReader* reader, PROPID id) {
  PROPVARIANT value;
  PropVariantInit(&value);
  bool result = reader->GetArchiveProperty(id, &value) == S_OK && value.vt == VT_BOOL && value.boolVal;
  PropVariantClear(&value);
  return result;
}

inline bool HasText(IArchiveReader* reader, PROPID id) {
  PROPVARIANT value;
  PropVariantInit(&value);
  bool result = reader->GetArchiveProperty(id, &value) == S_OK && value.vt == VT_BSTR && value.bstrVal &&
                value.bstrVal[0] != 0;
  PropVariantClear(&value);
  return result;
}

// How far into what follows an archive the padding is looked for: a padded image's tail may be
// gigabytes of zeros, and the open does not read them all.
inline constexpr uint64_t kPaddingLook = 1 << 20;

// Whether the stream holds only padding bytes from the offset on: zeros, or 0x1A.
inline bool PaddingFrom(IInStream* stream, uint64_t offset) {
  if (stream->Seek(static_cast<INT64>(offset), kSeek7zSet, nullptr) != S_OK) return false;
  BYTE buffer[4096];
  for (uint64_t looked = 0; looked < kPaddingLook; looked += sizeof(buffer)) {
    UINT32 got = 0;
    if (stream->Read(buffer, sizeof(buffer), &got) != S_OK) return false;
    if (got == 0) return true;
    for (UINT32 i = 0; i < got; i++)
      if (buffer[i] != 0 && buffer[i] != kTransferPad) return false;
  }
  return true;
}

}  // namespace detail

// Error flags that mean damage: the items the library could not reach are missing from the
// list, so the open must not pass as clean. Data after the end is no damage; an unsupported
// method is reported by each item it concerns (RAR in this system's library); a start the
// library cannot confirm comes with a headers error when something is really wrong.
inline constexpr UINT32 kDamageFlags = kArcError7zHeaders | kArcError7zEncryptedHeaders |
                                       kArcError7zUnavailableStart | kArcError7zUnexpectedEnd |
                                       kArcError7zUnsupportedFeature | kArcError7zDataError | kArcError7zCrcError;

// The flaws of the archive the reader opened from stream, whose bytes the archive may fill. With
// checkSize false (an archive spread over volumes, which the stream is only the first of) the
// archive's extent is not compared with the stream's. The stream's position is kept: a handler
// that reads an archive inside (a split set's) reads on from where it left it.
inline ArchiveFlaws ReadArchiveFlaws(IArchiveReader* reader, IInStream* stream, bool checkSize) {
  ArchiveFlaws flaws;
  bool defined = false;
  const uint64_t errors = detail::UnsignedProperty(reader, kProp7zErrorFlags, &defined);
  const uint64_t warnings = detail::UnsignedProperty(reader, kProp7zWarningFlags, &defined);
  flaws.damaged = (errors & kDamageFlags) != 0 || detail::HasText(reader, kProp7zError);
  bool claimsPastEnd = false;
  flaws.dataAfterEnd = ((errors | warnings) & kArcError7zDataAfterEnd) != 0;
  flaws.headersWarning = (warnings & ~static_cast<uint64_t>(kArcError7zDataAfterEnd)) != 0 ||
                         detail::HasText(reader, kProp7zWarning);

  UINT64 streamSize = 0, position = 0;
  bool physical = false;
  const uint64_t physicalSize = detail::UnsignedProperty(reader, kProp7zPhySize, &physical);
  if (checkSize && stream && physical && !detail::BoolProperty(reader, kProp7zPhySizeCantBeDetected) &&
      stream->Seek(0, kSeek7zCur, &position) == S_OK && stream->Seek(0, kSeek7zEnd, &streamSize) == S_OK) {
    const uint64_t offset = detail::UnsignedProperty(reader, kProp7zOffset, &defined);
    // The archive claims bytes the file does not have: it was cut short, or a header that tells
    // where its parts lie is damaged.
    if (offset > streamSize || physicalSize > streamSize - offset) {
      flaws.damaged = true;
      claimsPastEnd = true;
    } else if (offset + physicalSize < streamSize) {
      flaws.leftOver = !detail::PaddingFrom(stream, offset + physicalSize);
    }
    stream->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  }
  // Cut short: the archive ends early, or claims bytes the file lacks, and nothing else is wrong.
  flaws.endsEarly = flaws.damaged && (errors & kDamageFlags & ~static_cast<uint64_t>(kArcError7zUnexpectedEnd)) == 0 &&
                    ((errors & kArcError7zUnexpectedEnd) != 0 || claimsPastEnd);
  if (flaws.damaged) flaws.headersWarning = flaws.dataAfterEnd = flaws.leftOver = false;
  return flaws;
}

// What the headers of the items the LZH handler listed, and what stands behind the last, say.
// LZH keeps no directory: the handler's list ends at the end byte (0), at the file's end, or at a
// header it cannot read, and its own flags do not tell the last from bytes appended after the
// items. Nor does it check the CRC a level-2 header carries.
enum class LzhTail {
  kUnknown,      // the listed items could not be walked: the handler's flags stand
  kClean,        // nothing, or padding, or the end byte and padding
  kDataAfterEnd, // bytes after the end byte, or bytes that form no header: appended, not lost
  kDamaged,      // a listed header fails its CRC, or a header the handler stopped at (damaged, or
                 // sound with entries behind it): entries are lost or misread
};

namespace detail {

inline uint32_t Le(const BYTE* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// An LZH header's fixed part: its size (one byte from level 0 and 1, counting from byte 2; two
// from level 2, counting the whole header), the level 0/1 sum, the method id, the packed size
// and the level. A level-2 header's extended headers start with the size of the first.
inline constexpr size_t kLzhSum = 1, kLzhMethod = 2, kLzhPacked = 7, kLzhLevel = 20, kLzhFixed = 22,
                        kLzhFirstExtended = 24, kLzhExtendedStart = 26;
// The extended header that holds the CRC-16 of the whole header (counted with its own two bytes
// as zero).
inline constexpr BYTE kLzhCommonHeader = 0;

// Whether bytes look like an LZH header's method id ("-lh5-", "-lzs-", "-pm2-", ...) at at.
inline bool MethodIdAt(const BYTE* p, size_t size, size_t at) {
  auto alnum = [](BYTE c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return at + 5 <= size && p[at] == '-' && (p[at + 1] == 'l' || p[at + 1] == 'p') && alnum(p[at + 2]) &&
         alnum(p[at + 3]) && p[at + 4] == '-';
}

// The LZH (and ARC) CRC-16: polynomial 0x8005 reflected, starting from 0.
inline uint16_t LzhCrc16(const BYTE* p, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; i++) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return static_cast<uint16_t>(crc);
}

// A header's length and what it and its data span (0 when its level is none of 0, 1 and 2).
// Levels 0 and 1 count the header after its first two bytes (a level-1 item's packed size holds
// its extended headers); level 2 counts the whole header.
inline uint64_t LzhHeaderLength(const BYTE* head) {
  const BYTE level = head[kLzhLevel];
  if (level == 0 || level == 1) return 2 + uint64_t{head[0]};
  return level == 2 ? Le(head, 2) : 0;
}
inline uint64_t LzhSpan(const BYTE* head) {
  const uint64_t length = LzhHeaderLength(head);
  return length == 0 ? 0 : length + Le(head + kLzhPacked, 4);
}

enum class LzhCheck {
  kPasses,     // its sum or CRC is right
  kFails,      // its sum or CRC is wrong
  kNone,       // a level-2 header that carries no CRC, framed by its extended headers
  kMalformed,  // too short, or its extended headers do not end where its length says
};

// The check of a whole header: the sum of levels 0 and 1; the CRC of a level-2 header that
// carries one.
inline LzhCheck CheckLzhHeader(std::vector<BYTE> header) {
  const size_t length = header.size();
  if (length < kLzhFixed) return LzhCheck::kMalformed;
  const BYTE level = header[kLzhLevel];
  if (level == 0 || level == 1) {
    BYTE sum = 0;
    for (size_t i = kLzhMethod; i < length; i++) sum = static_cast<BYTE>(sum + header[i]);
    return sum == header[kLzhSum] ? LzhCheck::kPasses : LzhCheck::kFails;
  }
  if (level != 2 || length < kLzhExtendedStart) return LzhCheck::kMalformed;
  size_t crcAt = 0;
  size_t at = kLzhExtendedStart;
  for (size_t next = Le(header.data() + kLzhFirstExtended, 2); next != 0;) {
    // An extended header holds its type, its data and the size of the next.
    if (next < 3 || next > length - at) return LzhCheck::kMalformed;
    if (header[at] == kLzhCommonHeader && next >= 5) crcAt = at + 1;
    at += next;
    next = Le(header.data() + at - 2, 2);
  }
  // LHa pads a level-2 header whose length's low byte would be 0 with one byte.
  if (at != length && at + 1 != length) return LzhCheck::kMalformed;
  if (crcAt == 0) return LzhCheck::kNone;
  const uint16_t stored = static_cast<uint16_t>(Le(header.data() + crcAt, 2));
  header[crcAt] = header[crcAt + 1] = 0;
  return LzhCrc16(header.data(), length) == stored ? LzhCheck::kPasses : LzhCheck::kFails;
}

// Whether the bytes hold, at at, a header whose check passes (a level-2 header without a CRC:
// whose extended headers frame it, as no run of text does).
inline bool SoundLzhHeaderAt(const BYTE* p, size_t size, size_t at) {
  if (size - at < kLzhFixed) return false;
  const uint64_t length = LzhHeaderLength(p + at);
  if (length < kLzhFixed || length > size - at) return false;
  const LzhCheck check = CheckLzhHeader(std::vector<BYTE>(p + at, p + at + length));
  return check == LzhCheck::kPasses || check == LzhCheck::kNone;
}

}  // namespace detail

// Walks the headers of the items listed from start, checks the CRC of those that carry one, and
// judges what follows the last. The stream's position is kept.
inline LzhTail ReadLzhTail(IInStream* stream, uint64_t start, uint32_t items) {
  using namespace detail;
  UINT64 position = 0, size = 0;
  if (!stream || stream->Seek(0, kSeek7zCur, &position) != S_OK || stream->Seek(0, kSeek7zEnd, &size) != S_OK)
    return LzhTail::kUnknown;
  auto readAt = [stream](uint64_t at, BYTE* out, UINT32 want) -> UINT32 {
    UINT32 got = 0, total = 0;
    if (stream->Seek(static_cast<INT64>(at), kSeek7zSet, nullptr) != S_OK) return 0;
    while (total < want && stream->Read(out + total, want - total, &got) == S_OK && got != 0) total += got;
    return total;
  };
  LzhTail verdict = LzhTail::kUnknown;
  uint64_t at = start;
  BYTE head[kLzhFixed];
  uint32_t walked = 0;
  bool crcFailed = false;
  for (; walked < items && at < size; walked++) {
    if (readAt(at, head, sizeof head) != sizeof head) break;
    const uint64_t length = LzhHeaderLength(head), span = LzhSpan(head);
    if (span == 0) break;
    // The handler has checked the sums of levels 0 and 1, not a level-2 header's CRC.
    if (head[kLzhLevel] == 2 && length >= kLzhFixed && length <= size - at) {
      std::vector<BYTE> header(static_cast<size_t>(length));
      crcFailed = readAt(at, header.data(), static_cast<UINT32>(length)) == length &&
                  CheckLzhHeader(std::move(header)) == LzhCheck::kFails;
      if (crcFailed) break;
    }
    at += span;
  }
  if (crcFailed) {
    verdict = LzhTail::kDamaged;
  } else if (walked == items && at <= size) {
    // As far as the padding is looked for: a header further on is not looked for.
    std::vector<BYTE> tail(static_cast<size_t>(std::min<uint64_t>(size - at, kPaddingLook)));
    const UINT32 got = tail.empty() ? 0 : readAt(at, tail.data(), static_cast<UINT32>(tail.size()));
    if (got == 0) {
      verdict = LzhTail::kClean;
    } else if (tail[0] == 0) {
      verdict = PaddingFrom(stream, at + 1) ? LzhTail::kClean : LzhTail::kDataAfterEnd;
    } else if (PaddingFrom(stream, at)) {
      verdict = LzhTail::kClean;
    } else {
      // The header the handler stopped at, damaged: its method id is still in place, or its
      // sizes still reach the file's end (or the end byte and padding).
      bool header = MethodIdAt(tail.data(), got, kLzhMethod);
      if (!header && got >= kLzhFixed) {
        const uint64_t span = LzhSpan(tail.data());
        header = span != 0 && span <= size - at &&
                 (span == size - at || (span < got && tail[span] == 0 && PaddingFrom(stream, at + span + 1)));
      }
      // Or a header behind it whose check passes: the entries it and the headers behind hold
      // are lost. A method id in appended text is no header.
      for (size_t i = 0; i + kLzhMethod < got && !header; i++)
        header = MethodIdAt(tail.data(), got, i + kLzhMethod) && SoundLzhHeaderAt(tail.data(), got, i);
      verdict = header ? LzhTail::kDamaged : LzhTail::kDataAfterEnd;
    }
  }
  stream->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  return verdict;
}

}  // namespace outside7z
