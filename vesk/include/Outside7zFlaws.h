// What the outside 7-Zip library found wrong with an archive it opened. A handler that meets
// damage often still opens and lists what it read before it: the damage is told only by its
// archive properties, and a caller that does not ask them passes a shortened list for the whole
// archive. Both readers over the library (the engine's and the extraction library's bridge) ask
// here.
#pragma once

#include <cstdint>

#include "Outside7z.h"

namespace outside7z {

struct ArchiveFlaws {
  bool damaged = false;       // items are missing or cut short: an error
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
    } else if (offset + physicalSize < streamSize) {
      flaws.leftOver = !detail::PaddingFrom(stream, offset + physicalSize);
    }
    stream->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  }
  if (flaws.damaged) flaws.headersWarning = flaws.dataAfterEnd = flaws.leftOver = false;
  return flaws;
}

}  // namespace outside7z
