#include "BZip2Decoder.h"

#include "ExceptionResult.h"
#include "SfxOs.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NBZip2 {

static const UInt32 kBufSize = 1 << 17;

CDecoder::~CDecoder() { SfxBigFree(_outBuf); }

HRESULT CDecoder::SetNumberOfThreads(UInt32 numThreads) {
  if (numThreads == 0) numThreads = 1;
  if (numThreads > kMaxThreads) numThreads = kMaxThreads;
  _numThreads = numThreads;
  return S_OK;
}

int CDecoder::ReadByte(void *context) {
  Byte b;
  return ((CDecoder *)context)->_in.ReadByte(b) ? b : -1;
}

HRESULT CDecoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                           IRatioProgress *progress) {
  if (!_in.Create(kBufSize)) return E_OUTOFMEMORY;
  if (_outBuf == nullptr) {
    _outBuf = (Byte *)SfxBigAlloc(kBufSize);
    if (_outBuf == nullptr) return E_OUTOFMEMORY;
  }
  _in.SetStream(inStream);
  _in.Init();
  // A read error is thrown through the block decoder: the guard frees it then too.
  struct CGuard {
    Bzip2BlockDecoder *p;
    ~CGuard() { if (p != nullptr) Bzip2BlockDecoderDestroy(p); }
  } guard{Bzip2BlockDecoderCreate(Bzip2Framing::Standard, ReadByte, this)};
  Bzip2BlockDecoder *decoder = guard.p;
  if (decoder == nullptr) return E_OUTOFMEMORY;
  UInt64 total = 0;
  HRESULT res = S_OK;
  for (;;) {
    size_t room = kBufSize;
    // A crafted stream can expand without end: nothing past the stated size is produced.
    if (outSize != nullptr && room > *outSize - total) room = (size_t)(*outSize - total);
    if (room == 0) break;
    size_t produced = 0;
    const int status = Bzip2BlockDecoderRun(decoder, _outBuf, room, &produced);
    res = WriteStream(outStream, _outBuf, produced);
    if (res != S_OK) break;
    total += produced;
    if (progress != nullptr) {
      const UInt64 inSize = _in.GetProcessedSize();
      res = progress->SetRatioInfo(&inSize, &total);
      if (res != S_OK) break;
    }
    if (status == BZIP2_STREAM_END) break;
    if (status == BZIP2_E_MEMORY) {
      res = E_OUTOFMEMORY;
      break;
    }
    if (status != BZIP2_OK) {
      res = S_FALSE;
      break;
    }
  }
  return res;
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, outSize, progress);
  } catch (...) {
    // A read error inside the block decoder arrives here; anything else is a failure.
    res = SfxResultOfException(E_FAIL);
  }
  _in.ReleaseStream();
  return res;
}

}  // namespace NBZip2
}  // namespace NCompress
