/*
 * Decodes the 7z PPMd range code: Init requires a zero first byte and loads four code bytes.
 * Symbols narrow Range through Decode or DecodeBit, and Normalize then reads at most two bytes
 * while Range is below 2^24.
 */
#include "Ppmd7.h"

namespace NPpmd7 {

static const UInt32 kTopValue = 1 << 24;

bool CRangeDecoder::Init() {
  Code = 0;
  Range = 0xFFFFFFFF;
  if (Stream->ReadByte() != 0) return false;
  for (int i = 0; i < 4; i++) Code = (Code << 8) | Stream->ReadByte();
  return Code < 0xFFFFFFFF;
}

void CRangeDecoder::Normalize() {
  if (Range < kTopValue) {
    Code = (Code << 8) | Stream->ReadByte();
    Range <<= 8;
    if (Range < kTopValue) {
      Code = (Code << 8) | Stream->ReadByte();
      Range <<= 8;
    }
  }
}

UInt32 CRangeDecoder::DecodeBit(UInt32 size0, UInt32 total) {
  // Range is split at (Range / total) * size0, and the lower part decodes as 0.
  const UInt32 newBound = (Range / total) * size0;
  UInt32 symbol;
  if (Code < newBound) {
    symbol = 0;
    Range = newBound;
  } else {
    symbol = 1;
    Code -= newBound;
    Range -= newBound;
  }
  Normalize();
  return symbol;
}

}  // namespace NPpmd7
