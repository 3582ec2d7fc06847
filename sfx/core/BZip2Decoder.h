// BZip2 decoder (zip method 12, 7z). The block decoding is the extraction library's
// self-contained bzip2 block decoder, shared as a source file; this object adds the coder
// contract.
#pragma once

#include "Bzip2BlockDecoder.h"
#include "InBuffer.h"
#include "Interfaces.h"

namespace NCompress {
namespace NBZip2 {

class CDecoder : public ICoder, public ICoderSetThreads, public CUnknownImp {
  CInBuffer _in;
  Byte *_outBuf = nullptr;
  UInt32 _numThreads = 1;

  static int ReadByte(void *context);
  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                   IRatioProgress *progress);

 public:
  static const UInt32 kMaxThreads = 4;
  SFX_UNKNOWN_IMP2(ICoder, ICoderSetThreads)
  CDecoder() = default;
  virtual ~CDecoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetNumberOfThreads(UInt32 numThreads) override;
  UInt32 GetNumberOfThreads() const { return _numThreads; }
};

}  // namespace NBZip2
}  // namespace NCompress
