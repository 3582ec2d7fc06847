#include "DeflateDecoder.h"

#include <cstring>

#include "ExceptionResult.h"
#include "SfxOs.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NDeflate {

static const UInt32 kInBufSize = 1 << 17;
// The sink's own result when the output size is reached: decoding stops there.
static const int kStopAtSize = 0x100;
static const int kStopOnError = 0x101;

CDecoder::~CDecoder() {
  InflateRelease(&_state);
  SfxBigFree(_window);
}

uint32_t CDecoder::ReadBlock(void *context, const uint8_t **data) {
  return ((CDecoder *)context)->_in.TakeBlock(*data);
}

int CDecoder::Flush(void *context, const uint8_t *data, uint32_t length) {
  CDecoder *p = (CDecoder *)context;
  bool atSize = false;
  // A crafted stream can expand without end: nothing past the stated size is written.
  if (p->_outSizeDefined && length >= p->_outSize - p->_outProcessed) {
    length = (uint32_t)(p->_outSize - p->_outProcessed);
    atSize = true;
  }
  p->_outResult = WriteStream(p->_outStream, data, length);
  if (p->_outResult != S_OK) return kStopOnError;
  p->_outProcessed += length;
  if (p->_progress != nullptr) {
    const UInt64 inSize = p->_in.GetProcessedSize();
    p->_outResult = p->_progress->SetRatioInfo(&inSize, &p->_outProcessed);
    if (p->_outResult != S_OK) return kStopOnError;
  }
  return atSize ? kStopAtSize : 0;
}

HRESULT CDecoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                           IRatioProgress *progress) {
  if (_window == nullptr) {
    _window = (Byte *)SfxBigAlloc(kInflateWindowAlloc);
    if (_window == nullptr) return E_OUTOFMEMORY;
  }
  if (!_in.Create(kInBufSize)) return E_OUTOFMEMORY;
  _in.SetStream(inStream);
  _in.Init();
  // A distance that reaches before the first byte reads zeros, not an earlier item's bytes.
  memset(_window, 0, kInflateWindowAlloc);
  InflateRelease(&_state);
  InflateInitBlocks(&_state, this, ReadBlock, Flush, _window, _deflate64);
  _outStream = outStream;
  _progress = progress;
  _outSizeDefined = (outSize != nullptr);
  _outSize = _outSizeDefined ? *outSize : 0;
  _outProcessed = 0;
  _outResult = S_OK;
  if (_outSizeDefined && _outSize == 0) return S_OK;

  bool final = false;
  int rc = 0;
  while (!final && rc == 0) rc = InflateBlock(&_state, &final);
  // What was decoded reaches the output before any error is reported.
  if (rc != kStopAtSize && rc != kStopOnError) {
    const int flushRc = InflateFlushWindow(&_state);
    if (rc == 0 && flushRc != 0) rc = flushRc;
  }
  if (rc == kStopOnError) return _outResult;
  if (rc == kStopAtSize) return S_OK;
  if (rc == INFLATE_E_MEMORY) return E_OUTOFMEMORY;
  if (rc != 0 || InflateOverran(&_state)) return S_FALSE;
  return S_OK;
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, outSize, progress);
  } catch (...) {
    res = SfxResultOfException(S_FALSE);
  }
  _in.ReleaseStream();
  _outStream = nullptr;
  _progress = nullptr;
  return res;
}

HRESULT CDecoder::GetInStreamProcessedSize(UInt64 *value) {
  // The inflater takes its input a block at a time: what it holds (whole bytes of its bit
  // buffer and the rest of the block it took) was not used.
  *value = _in.GetProcessedSize() - (UInt64)InflateUnusedInput(&_state);
  return S_OK;
}

}  // namespace NDeflate
}  // namespace NCompress
