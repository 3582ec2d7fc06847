// The PPMd decoder of zip (method 98, variant I revision 1): its order, memory and restore
// method come in a 16-bit header at the start of the data.
#pragma once

#include "Interfaces.h"
#include "Ppmd8.h"
#include "SdkWrap.h"

namespace NCompress {
namespace NPpmdZip {

// Fields of the 16-bit header: order - 1 (4 bits), memory in MiB - 1 (8 bits), restore method.
struct CZipHeader {
  unsigned Order;
  UInt32 MemMiB;
  unsigned Restore;
  static CZipHeader FromValue(UInt32 v) { return {(v & 0xF) + 1, ((v >> 4) & 0xFF) + 1, v >> 12}; }
  UInt32 ToValue() const { return (Order - 1) + ((MemMiB - 1) << 4) + (Restore << 12); }
};

class CDecoder : public ICoder, public CUnknownImp {
  NPpmd8::CModel _model;
  NPpmd8::CRangeDecoder _rc;
  CByteInBufWrap _in;
  Byte *_outBuf = nullptr;
  const bool _fullFileMode;

  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                   IRatioProgress *progress);

 public:
  SFX_UNKNOWN_IMP1(ICoder)
  // Full-file mode: the data must end with the end mark and a clean range coder.
  explicit CDecoder(bool fullFileMode = true) : _fullFileMode(fullFileMode) {}
  virtual ~CDecoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
};

}  // namespace NPpmdZip
}  // namespace NCompress
