// The PPMd decoder of 7z (variant H, method 030401).
#pragma once

#include "Interfaces.h"
#include "Ppmd7.h"
#include "SdkWrap.h"

namespace NCompress {
namespace NPpmd {

class CDecoder : public ICoder,
                 public IDecoderSetProperties,
                 public ICoderSetInStream,
                 public ICoderSetOutSize,
                 public ISequentialInStream,
                 public CUnknownImp {
  // Finished and Error are sticky: CodeSpec returns at once in those states until Code or
  // SetOutStreamSize sets NeedInit again.
  enum { kStatus_NeedInit, kStatus_Normal, kStatus_Finished, kStatus_Error };
  NPpmd7::CModel _model;
  NPpmd7::CRangeDecoder _rc;
  // Shared by both paths; Read loads it from _inStream on every call, and Code loads it from its
  // argument.
  CByteInBufWrap _in;
  // Used only by Code, allocated on first use and freed in the destructor.
  Byte *_outBuf = nullptr;
  unsigned _order = 0;
  UInt32 _memSize = 0;
  // Set only after both buffers were allocated; Read and Code refuse to run without it.
  bool _propsSet = false;
  int _status = kStatus_NeedInit;
  bool _outSizeDefined = false;
  UInt64 _outSize = 0;
  UInt64 _processed = 0;
  // Held for the Read path until ReleaseInStream.
  ComPtr<ISequentialInStream> _inStream;

  HRESULT CodeSpec(Byte *memStream, UInt32 size, UInt32 &decoded);

 public:
  SFX_UNKNOWN_IMP5(ICoder, IDecoderSetProperties, ICoderSetInStream, ICoderSetOutSize, ISequentialInStream)
  CDecoder() = default;
  virtual ~CDecoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
  HRESULT SetInStream(ISequentialInStream *inStream) override;
  HRESULT ReleaseInStream() override;
  HRESULT SetOutStreamSize(const UInt64 *outSize) override;
  HRESULT Read(void *data, UInt32 size, UInt32 *processed) override;
};

}  // namespace NPpmd
}  // namespace NCompress
