// The PPMd encoder of zip method 98 (variant I revision 1), for the zip write path only.
#pragma once

#include "../Interfaces.h"
#include "../Ppmd8.h"
#include "../SdkWrap.h"

namespace NCompress {
namespace NPpmdZip {

class CEncoder : public ICoder, public ICoderSetProperties, public CUnknownImp {
  NPpmd8::CModel _model;
  NPpmd8::CRangeEncoder _rc;
  CByteOutBufWrap _out;
  Byte *_inBuf = nullptr;
  UInt32 _memMiB = 16;
  unsigned _order = 6;
  unsigned _restore = 0;

  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress);

 public:
  SFX_UNKNOWN_IMP2(ICoder, ICoderSetProperties)
  CEncoder() = default;
  virtual ~CEncoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *values, UInt32 count) override;
};

// Property ids the encoder takes.
enum { kPropMemSize = 2, kPropOrder = 3, kPropRestore = 12 };

}  // namespace NPpmdZip
}  // namespace NCompress
