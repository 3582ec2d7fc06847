// The LZMA encoder of the zip write path, over the LZMA SDK's encoder.
#pragma once

#include <lzma/LzmaEnc.h>

#include "../Interfaces.h"

namespace NCompress {
namespace NLzma {

// Property ids the encoder takes.
enum {
  kPropDictionarySize = 1,
  kPropPosStateBits = 5,
  kPropLitContextBits = 6,
  kPropLitPosBits = 7,
  kPropNumFastBytes = 8,
  kPropMatchFinder = 9,
  kPropMatchFinderCycles = 10,
  kPropAlgorithm = 12,
  kPropNumThreads = 13,
  kPropEndMarker = 14
};

class CEncoder : public ICoder, public ICoderSetProperties, public IEncoderWriteProperties, public CUnknownImp {
  CLzmaEncHandle _encoder;

 public:
  SFX_UNKNOWN_IMP3(ICoder, ICoderSetProperties, IEncoderWriteProperties)
  // Throws the integer 1 when the SDK's encoder cannot be made.
  CEncoder();
  virtual ~CEncoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *values, UInt32 count) override;
  HRESULT WriteCoderProperties(ISequentialOutStream *outStream) override;
};

}  // namespace NLzma
}  // namespace NCompress
