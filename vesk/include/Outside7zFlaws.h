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

// What stands behind the last item the LZH handler listed. LZH keeps no directory: the
// handler's list ends at the end byte (0), at the file's end, or at a header it cannot read,
// and its own flags do not tell the last from bytes appended after the items.
enum class LzhTail {
  kUnknown,      // the listed items could not be walked: the handler's flags stand
  kClean,        // nothing, or padding, or the end byte and padding
  kDataAfterEnd, // bytes after the end byte, or bytes that hold no header: appended, not lost
  kLostEntries,  // a header the handler could not read, or headers behind it: entries are lost
};

namespace detail {

inline uint32_t Le(const BYTE* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Whether bytes look like an LZH header's method id ("-lh5-", "-lzs-", "-pm2-", ...) at at.
inline bool MethodIdAt(const BYTE* p, size_t size, size_t at) {
  auto alnum = [](BYTE c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return at + 5 <= size && p[at] == '-' && (p[at + 1] == 'l' || p[at + 1] == 'p') && alnum(p[at + 2]) &&
         alnum(p[at + 3]) && p[at + 4] == '-';
}

}  // namespace detail

// Walks the headers of the items listed from start (their sizes only: the handler has read
// them) and judges what follows the last. The stream's position is kept.
inline LzhTail ReadLzhTail(IInStream* stream, uint64_t start, uint32_t items) {
  constexpr size_t kLevelOffset = 20;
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
  BYTE head[kLevelOffset + 2];
  uint32_t walked = 0;
  for (; walked < items && at < size; walked++) {
    if (readAt(at, head, sizeof head) != sizeof head) break;
    const uint64_t packed = detail::Le(head + 7, 4);
    const BYTE level = head[kLevelOffset];
    // Levels 0 and 1 count the header after its first two bytes (a level-1 item's packed size
    // holds its extended headers); level 2 counts the whole header.
    if (level == 0 || level == 1) at += 2 + uint64_t{head[0]} + packed;
    else if (level == 2) at += detail::Le(head, 2) + packed;
    else break;
  }
  if (walked == items && at <= size) {
    // As far as the padding is looked for: a header further on is not looked for.
    std::vector<BYTE> tail(static_cast<size_t>(std::min<uint64_t>(size - at, detail::kPaddingLook)));
    const UINT32 got = tail.empty() ? 0 : readAt(at, tail.data(), static_cast<UINT32>(tail.size()));
    if (got == 0) {
      verdict = LzhTail::kClean;
    } else if (tail[0] == 0) {
      verdict = detail::PaddingFrom(stream, at + 1) ? LzhTail::kClean : LzhTail::kDataAfterEnd;
    } else if (detail::PaddingFrom(stream, at)) {
      verdict = LzhTail::kClean;
    } else {
      // A header the handler stopped at keeps the dashes of its method id; the headers behind
      // it keep whole ones.
      bool header = got >= 7 && tail[2] == '-' && tail[6] == '-';
      for (size_t i = 2; i < got && !header; i++) header = detail::MethodIdAt(tail.data(), got, i);
      verdict = header ? LzhTail::kLostEntries : LzhTail::kDataAfterEnd;
    }
  }
  stream->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  return verdict;
}

}  // namespace outside7z
