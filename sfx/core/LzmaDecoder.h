// LZMA (7z and zip) and LZMA2 (7z) decoders over the LZMA SDK's LZMA state machine. The LZMA2
// chunk layer is ours.
#pragma once

#include <lzma/LzmaDec.h>

#include "Interfaces.h"

// Defined in the SDK's LzmaDec.c without a declaration in its header; the LZMA2 chunks need it.
extern "C" void LzmaDec_InitDicAndState(CLzmaDec *p, Bool initDic, Bool initState);

namespace NCompress {
namespace NLzma {

// The dictionary is allocated here, not by the SDK, so that it can be cut to the size of the
// item: a 7z or zip header may declare up to 4 GiB for a few bytes of data.
class CDictionary {
 public:
  Byte *Buf = nullptr;
  size_t Size = 0;
  ~CDictionary() { Free(); }
  void Free();
  // False when memory runs out; the old block is kept when it is big enough already.
  bool Alloc(UInt64 declared, const UInt64 *outSize);
};

// The input buffer and the counters that both decoders keep.
class CDecoderBase {
 protected:
  CLzmaDec _state;
  CDictionary _dic;
  Byte *_inBuf = nullptr;
  UInt32 _inBufSize = 1 << 20;
  UInt32 _inBufAllocated = 0;
  UInt32 _inPos = 0;
  UInt32 _inLim = 0;
  bool _outSizeDefined = false;
  UInt64 _outSize = 0;
  UInt64 _inProcessed = 0;
  UInt64 _outProcessed = 0;

  CDecoderBase();
  ~CDecoderBase();
  bool AllocInBuf();
  // Refills the input block when it is used up; a read error is returned.
  HRESULT Refill(ISequentialInStream *inStream);
  void SetOutSize(const UInt64 *outSize);
  UInt64 OutRemaining() const { return _outSizeDefined ? _outSize - _outProcessed : (UInt64)(Int64)-1; }
};

class CDecoder : public ICoder,
                 public IDecoderSetProperties,
                 public ICoderSetBufferSize,
                 public ICoderSetInStream,
                 public ICoderSetOutSize,
                 public ISequentialInStream,
                 public CDecoderBase,
                 public CUnknownImp {
  bool _propsSet = false;
  UInt32 _outStep = 1 << 22;
  // Read as a stream: the input, whether the state is ready and whether the data has ended.
  ComPtr<ISequentialInStream> _inStream;
  bool _readInitDone = false;
  bool _readFinished = false;

  // The dictionary for this item and a fresh SDK state; false when memory runs out.
  bool InitDecoding(const UInt64 *outSize);

 public:
  SFX_UNKNOWN_IMP6(ICoder, IDecoderSetProperties, ICoderSetBufferSize, ICoderSetInStream, ICoderSetOutSize,
                   ISequentialInStream)
  CDecoder() = default;
  virtual ~CDecoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
  HRESULT SetInBufSize(UInt32 streamIndex, UInt32 size) override;
  HRESULT SetOutBufSize(UInt32 streamIndex, UInt32 size) override;
  HRESULT SetInStream(ISequentialInStream *inStream) override;
  HRESULT ReleaseInStream() override;
  HRESULT SetOutStreamSize(const UInt64 *outSize) override;
  HRESULT Read(void *data, UInt32 size, UInt32 *processed) override;
  bool FinishedWithMark = false;
};

}  // namespace NLzma

namespace NLzma2 {

class CDecoder : public IDecoderSetProperties,
                 public ICoder,
                 public IInputProcessedSize,
                 public NLzma::CDecoderBase,
                 public CUnknownImp {
  UInt32 _dicSize = 0;
  bool _propsSet = false;

  HRESULT DecodeChunks(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress);
  HRESULT FlushDic(ISequentialOutStream *outStream);
  size_t _written = 0;

 public:
  SFX_UNKNOWN_IMP3(IDecoderSetProperties, ICoder, IInputProcessedSize)
  CDecoder() = default;
  virtual ~CDecoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
  HRESULT GetInStreamProcessedSize(UInt64 *value) override;
};

// The dictionary size that an LZMA2 property byte names; 0 for a value above 40.
UInt32 DictionarySizeOfProp(Byte prop);

}  // namespace NLzma2
}  // namespace NCompress
