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
// items. Nor does it check the CRC a level-1 or level-2 header may carry. After an item the next
// byte is the end byte or a header's first: what stands there instead is a header cut short or
// damaged.
enum class LzhTail {
  kUnknown,      // the listed items could not be walked: the handler's flags stand
  kClean,        // nothing, or padding (zeros, 0x1A), with or without the end byte
  kDataAfterEnd, // bytes after the end byte: appended, not lost
  kDamaged,      // a listed header fails its check, or bytes where the end byte belongs that the
                 // handler could not read as a header: entries are lost or misread
};

namespace detail {

inline uint32_t Le(const BYTE* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// An LZH header's fixed part: its size (one byte from level 0 and 1, counting from byte 2; two
// from level 2, counting the whole header), the level 0/1 sum, the method id, the packed size
// and the level. A level-2 header's extended headers start with the size of the first; a
// level-1 header's follow its basic part, whose last two bytes hold the size of the first.
inline constexpr size_t kLzhSum = 1, kLzhMethod = 2, kLzhPacked = 7, kLzhLevel = 20, kLzhFixed = 22,
                        kLzhFirstExtended = 24, kLzhExtendedStart = 26;
// The shortest level-1 basic part: the fixed part, an empty name, the data's CRC, the OS id and
// the size of the first extended header.
inline constexpr size_t kLzhLevel1Basic = kLzhFixed + 5;
// The extended header that holds the CRC-16 of the whole header (counted with its own two bytes
// as zero), and the one that holds the file's name (a level-1 header may keep it in its basic
// part instead, after its length byte).
inline constexpr BYTE kLzhCommonHeader = 0, kLzhNameHeader = 1;
inline constexpr size_t kLzhLevel1NameLength = 21;
// A level-2 header's length is two bytes. A level-1 item's packed size holds its extended headers;
// they are followed this far, past which no writer puts them.
inline constexpr uint64_t kLzhLongestLevel2 = 0xFFFF, kLzhLevel1ExtendedLook = 1 << 20;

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

// A header's length and what it and its data span (0 when its level is none of 0, 1 and 2), as
// its size field states them. Levels 0 and 1 count the header after its first two bytes (a
// level-1 item's packed size holds its extended headers); level 2 counts the whole header.
inline uint64_t LzhHeaderLength(const BYTE* head) {
  const BYTE level = head[kLzhLevel];
  if (level == 0 || level == 1) return 2 + uint64_t{head[0]};
  return level == 2 ? Le(head, 2) : 0;
}
inline uint64_t LzhSpan(const BYTE* head) {
  const uint64_t length = LzhHeaderLength(head);
  return length == 0 ? 0 : length + Le(head + kLzhPacked, 4);
}

// Where a header's extended headers start and how far they may reach (0 for level 0, which has
// none, and for a level-1 basic part too short to hold their first size).
inline uint64_t LzhExtendedStart(const BYTE* head) {
  if (head[kLzhLevel] == 2) return kLzhExtendedStart;
  const uint64_t basic = LzhHeaderLength(head);
  return head[kLzhLevel] == 1 && basic >= kLzhLevel1Basic ? basic : 0;
}
inline uint64_t LzhExtendedLimit(const BYTE* head) {
  if (head[kLzhLevel] == 2) return kLzhLongestLevel2;
  const uint64_t basic = LzhHeaderLength(head);
  return basic + std::min<uint64_t>(Le(head + kLzhPacked, 4), kLzhLevel1ExtendedLook);
}

struct LzhFrame {
  uint64_t end = 0;     // past the last extended header's zero size; 0: they end nowhere within limit
  uint64_t wanted = 0;  // the bytes the walk needs: one past the end (a level-2 header's padding), or
                        // past the next size it could not read; 0 when they end nowhere
  uint64_t crcAt = 0;   // the common header's CRC, 0 for none
  int names = 0;        // name headers
};

// Walks a header's extended headers, over the available bytes from its start: each holds its
// type, its data and the size of the next.
inline LzhFrame FrameLzhHeader(const BYTE* p, size_t available) {
  LzhFrame frame;
  if (available < kLzhFixed) return frame;
  uint64_t at = LzhExtendedStart(p);
  const uint64_t limit = LzhExtendedLimit(p);
  if (at < 2 || at > limit) return frame;
  for (;;) {
    if (at > available) {
      frame.wanted = at;
      return frame;
    }
    const uint64_t next = Le(p + at - 2, 2);
    if (next == 0) break;
    // A size that runs past the header's limit frames nothing.
    if (next < 3 || next > limit - at) return frame;
    if (at < available && p[at] == kLzhCommonHeader && next >= 5 && at + 3 <= available && frame.crcAt == 0)
      frame.crcAt = at + 1;
    if (at < available && p[at] == kLzhNameHeader) frame.names++;
    at += next;
  }
  frame.end = at;
  frame.wanted = at + 1;
  return frame;
}

enum class LzhCheck {
  kPasses,     // its sum and CRC are right
  kFails,      // its sum or CRC is wrong, a level-2 header's length says another end than its
               // extended headers, a level-2 header carries no CRC, or the header names its file twice
  kMalformed,  // too short, or a level-2 header whose extended headers end nowhere
};

// The check of the header at the start of the available bytes (which may run on past it): the sum
// of levels 0 and 1, and the CRC a level-1 or level-2 header carries in its common header, over
// the header as its extended headers frame it. The handler frames a level-2 header so, whatever
// its size field says: a size that says another end is damaged, though a CRC counted over it
// passes. A level-2 header always carries the CRC: one without (its common header's type byte changed, the
// CRC then read as a name) is damaged, as bsdtar fails it, and so is a header that names its file
// twice, whose readers each take another name. *length is the header's length as the handler
// takes it.
inline LzhCheck CheckLzhHeader(const BYTE* p, size_t available, uint64_t* length = nullptr) {
  if (available < kLzhFixed) return LzhCheck::kMalformed;
  const BYTE level = p[kLzhLevel];
  const uint64_t stated = LzhHeaderLength(p);
  if (length) *length = stated;
  if (level == 0 || level == 1) {
    if (stated < kLzhFixed || stated > available) return LzhCheck::kMalformed;
    BYTE sum = 0;
    for (size_t i = kLzhMethod; i < stated; i++) sum = static_cast<BYTE>(sum + p[i]);
    if (sum != p[kLzhSum]) return LzhCheck::kFails;
  } else if (level != 2 || available < kLzhExtendedStart) {
    return LzhCheck::kMalformed;
  }
  const LzhFrame frame = FrameLzhHeader(p, available);
  // Level 0 has no extended headers; a level-1 header whose extended headers cannot be walked
  // shows no CRC, and its sum stands.
  if (level != 2 && frame.end == 0) return LzhCheck::kPasses;
  if (frame.end == 0) return LzhCheck::kMalformed;
  const bool basicName = level == 1 && p[kLzhLevel1NameLength] != 0;
  if (frame.names + (basicName ? 1 : 0) > 1) return LzhCheck::kFails;
  if (level != 2 && frame.crcAt == 0) return LzhCheck::kPasses;
  uint64_t framed = frame.end;
  if (level == 2) {
    // lhasa and bsdtar take the header as far as its size field says, the handler as far as its
    // extended headers go: a size that says anything else places the data and the next header
    // apart for each, whatever the CRC counted. LHa pads a header whose length's low byte would
    // be 0 with one byte, and counts it.
    const bool padded = (frame.end & 0xFF) == 0 && stated == frame.end + 1 && stated <= available;
    if (length) *length = padded ? stated : frame.end;
    if (stated != frame.end && !padded) return LzhCheck::kFails;
    framed = stated;
    if (frame.crcAt == 0) return LzhCheck::kFails;
  }
  std::vector<BYTE> header(p, p + framed);
  const uint16_t stored = static_cast<uint16_t>(Le(header.data() + frame.crcAt, 2));
  header[frame.crcAt] = header[frame.crcAt + 1] = 0;
  return LzhCrc16(header.data(), header.size()) == stored ? LzhCheck::kPasses : LzhCheck::kFails;
}

}  // namespace detail

// Walks the headers of the items listed from start, checks the CRC of those that carry one and
// the length of level-2 headers, and judges what follows the last. *sound is how many items come
// before a header that fails its check: neither that item nor any after it (whose place rests on
// the damaged header) is vouched for. The stream's position is kept.
inline LzhTail ReadLzhTail(IInStream* stream, uint64_t start, uint32_t items, uint32_t* sound = nullptr) {
  using namespace detail;
  if (sound) *sound = items;
  UINT64 position = 0, size = 0;
  if (!stream || stream->Seek(0, kSeek7zCur, &position) != S_OK || stream->Seek(0, kSeek7zEnd, &size) != S_OK)
    return LzhTail::kUnknown;
  auto readAt = [stream](uint64_t at, BYTE* out, UINT32 want) -> UINT32 {
    UINT32 got = 0, total = 0;
    if (stream->Seek(static_cast<INT64>(at), kSeek7zSet, nullptr) != S_OK) return 0;
    while (total < want && stream->Read(out + total, want - total, &got) == S_OK && got != 0) total += got;
    return total;
  };
  // The header at at, as far as its extended headers reach and a byte more (a level-2 header's
  // padding), or to the file's end: a sound header takes one read, a damaged one a few.
  auto readHeader = [&](uint64_t at, const BYTE* head, std::vector<BYTE>* header) {
    const uint64_t room = size - at;
    uint64_t want = std::max<uint64_t>(LzhHeaderLength(head), kLzhExtendedStart) + 1;
    for (;;) {
      want = std::min(want, room);
      header->resize(static_cast<size_t>(want));
      if (readAt(at, header->data(), static_cast<UINT32>(want)) != want) return false;
      const uint64_t wanted = FrameLzhHeader(header->data(), header->size()).wanted;
      if (wanted <= want || want == room) return true;
      want = std::max(wanted, 2 * want);
    }
  };
  LzhTail verdict = LzhTail::kUnknown;
  uint64_t at = start;
  BYTE head[kLzhFixed];
  uint32_t walked = 0;
  bool checkFailed = false;
  std::vector<BYTE> header;
  for (; walked < items && at < size; walked++) {
    if (readAt(at, head, sizeof head) != sizeof head || head[kLzhLevel] > 2) break;
    // A level-2 size field of 0 still leaves the header framed by its extended headers.
    uint64_t span = LzhSpan(head);
    // The handler has checked the sums of levels 0 and 1, not the CRC a level-1 or level-2
    // header carries.
    if (head[kLzhLevel] != 0 && readHeader(at, head, &header)) {
      uint64_t length = 0;
      checkFailed = CheckLzhHeader(header.data(), header.size(), &length) == LzhCheck::kFails;
      if (checkFailed) break;
      // A level-2 header's data follows its extended headers, as the handler frames them.
      if (head[kLzhLevel] == 2) span = length + Le(head + kLzhPacked, 4);
    }
    if (span == 0) break;
    at += span;
  }
  if (checkFailed) {
    verdict = LzhTail::kDamaged;
    if (sound) *sound = walked;
  } else if (walked == items && at <= size) {
    // As far as a level-2 header can reach.
    std::vector<BYTE> tail(static_cast<size_t>(std::min<uint64_t>(size - at, kLzhLongestLevel2 + 1)));
    const UINT32 got = tail.empty() ? 0 : readAt(at, tail.data(), static_cast<UINT32>(tail.size()));
    if (got == 0) {
      verdict = LzhTail::kClean;
    } else if (tail[0] == 0) {
      // The handler takes a level-2 header whose size's low byte is 0 for the end byte (LHa pads
      // a sound one past it): its method id in place and its extended headers framing it tell
      // such a damaged header from bytes appended after the end.
      const bool header = got >= kLzhFixed && MethodIdAt(tail.data(), got, kLzhMethod) && tail[kLzhLevel] == 2 &&
                          FrameLzhHeader(tail.data(), got).end != 0;
      if (header) {
        verdict = LzhTail::kDamaged;
      } else {
        verdict = PaddingFrom(stream, at + 1) ? LzhTail::kClean : LzhTail::kDataAfterEnd;
      }
    } else {
      // Where the end byte belongs stands padding, or a header the handler could not read: cut
      // short (before its method id is whole too), damaged, or text put over the end byte.
      verdict = PaddingFrom(stream, at) ? LzhTail::kClean : LzhTail::kDamaged;
    }
  }
  stream->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  return verdict;
}

}  // namespace outside7z
