// Deflate and Deflate64 decoder (zip methods 8 and 9, 7z). The block decoding is the
// extraction library's self-contained inflater, shared as a source file; this object adds
// the coder contract: buffers, the output-size bound, progress and result codes.
#pragma once

#include "Inflate.h"
#include "InBuffer.h"
#include "Interfaces.h"

namespace NCompress {
namespace NDeflate {

class CDecoder : public ICoder, public IInputProcessedSize, public CUnknownImp {
  const bool _deflate64;
  CInBuffer _in;
  Byte *_window = nullptr;
  InflateState _state{};
  ISequentialOutStream *_outStream = nullptr;
  IRatioProgress *_progress = nullptr;
  bool _outSizeDefined = false;
  UInt64 _outSize = 0;
  UInt64 _outProcessed = 0;
  HRESULT _outResult = S_OK;

  static uint32_t ReadBlock(void *context, const uint8_t **data);
  static int Flush(void *context, const uint8_t *data, uint32_t length);
  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                   IRatioProgress *progress);

 public:
  SFX_UNKNOWN_IMP2(ICoder, IInputProcessedSize)
  explicit CDecoder(bool deflate64) : _deflate64(deflate64) {}
  virtual ~CDecoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT GetInStreamProcessedSize(UInt64 *value) override;
};

}  // namespace NDeflate
}  // namespace NCompress
