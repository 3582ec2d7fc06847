// The range decoder of 7z's PPMd (method 030401); the model is the shared variant H one.
#pragma once

#include "PpmdH.h"
#include "SdkWrap.h"

namespace NPpmd7 {

class CRangeDecoder final : public IRangeDecoder {
 public:
  UInt32 Range = 0;
  UInt32 Code = 0;
  CByteInBufWrap *Stream = nullptr;  // gives 0 past the end and notes it

  // False when the stream does not start as a 7z PPMd stream does.
  bool Init();
  UInt32 GetThreshold(UInt32 total) override { return Code / (Range /= total); }
  void Decode(UInt32 start, UInt32 size) override {
    Code -= start * Range;
    Range *= size;
    Normalize();
  }
  UInt32 DecodeBit(UInt32 size0, UInt32 total) override;
  void Normalize();
};

}  // namespace NPpmd7
