// Decoder of zip method 1 (Shrink): dynamic LZW with 9- to 13-bit codes and partial clearing.
#pragma once

#include "LsbBitReader.h"
#include "OutBuffer.h"

namespace NCompress {
namespace NShrink {

class CDecoder : public ICoder, public CUnknownImp {
  static const unsigned kNumCodes = 1 << 13;
  CLsbBitReader _in;
  COutBuffer _out;
  UInt16 _parents[kNumCodes];
  Byte _suffixes[kNumCodes];
  Byte _stack[kNumCodes];
  bool _isFree[kNumCodes];
  bool _isParent[kNumCodes];

  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress);

 public:
  SFX_UNKNOWN_IMP1(ICoder)
  CDecoder() = default;
  virtual ~CDecoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
};

}  // namespace NShrink
}  // namespace NCompress
