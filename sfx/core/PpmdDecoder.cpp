/*
 * Decodes 7z PPMd (variant H) data, either all at once through Code or pulled in pieces through
 * Read. SetDecoderProperties parses the 5-byte property block and allocates the model. Both paths
 * then call CodeSpec. It sets up the range decoder and model on the first call after _status goes
 * back to NeedInit, decodes up to the requested count, and records Finished or Error in _status so
 * that later calls return at once. For Read, SetOutStreamSize resets that state for each new
 * stream; Code resets it itself.
 */
#include "PpmdDecoder.h"

#include "ExceptionResult.h"
#include "SfxOs.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NPpmd {

static const UInt32 kBufSize = 1 << 20;

CDecoder::~CDecoder() { SfxBigFree(_outBuf); }

HRESULT CDecoder::SetDecoderProperties(const Byte *data, UInt32 size) {
  if (size < 5) return E_INVALIDARG;
  const unsigned order = data[0];
  // The memory size is little-endian: bytes 00 00 10 00 after the order byte give 0x00100000, that
  // is 1 MiB.
  const UInt32 memSize = (UInt32)data[1] | (UInt32)data[2] << 8 | (UInt32)data[3] << 16 | (UInt32)data[4] << 24;
  if (order < NPpmd7::kMinOrder || order > NPpmd7::kMaxOrder || memSize < NPpmd7::kMinMemSize ||
      memSize > NPpmd7::kMaxMemSize)
    return E_NOTIMPL;
  _order = order;
  _memSize = memSize;
  // Cleared before allocating, so a failed allocation leaves Read and Code refusing with
  // E_INVALIDARG.
  _propsSet = false;
  if (!_in.Alloc(kBufSize)) return E_OUTOFMEMORY;
  // The declared size is kept: where the model runs out of memory and restarts is part of
  // the format. Pages of it that the model never reaches are never touched.
  if (!_model.Alloc(memSize)) return E_OUTOFMEMORY;
  _propsSet = true;
  return S_OK;
}

HRESULT CDecoder::CodeSpec(Byte *memStream, UInt32 size, UInt32 &decoded) {
  decoded = 0;
  switch (_status) {
    case kStatus_Finished: return S_OK;
    case kStatus_Error: return S_FALSE;
    case kStatus_NeedInit:
      _in.Init();
      _rc.Stream = &_in;
      // Init reads the opening bytes of the stream; if it rejects them, the stream is marked as an
      // error without decoding anything.
      if (!_rc.Init()) {
        _status = kStatus_Error;
        return S_FALSE;
      }
      _status = kStatus_Normal;
      _model.Init(_order);
      break;
  }
  // Clamps to what remains of a declared size: with _outSize 10, _processed 8 and a 1 MiB request,
  // only 2 bytes are decoded.
  if (_outSizeDefined && _outSize - _processed < size) size = (UInt32)(_outSize - _processed);
  UInt32 i;
  int sym = 0;
  for (i = 0; i != size; i++) {
    sym = _model.DecodeSymbol(&_rc);
    // Extra means the input ran out, so the symbol just decoded is not stored; -1 is the end mark
    // and -2 is invalid data.
    if (_in.Extra || sym < 0) break;
    memStream[i] = (Byte)sym;
  }
  decoded = i;
  _processed += i;
  // An input failure wins over the symbol result; _in.Res can still be S_OK when the data merely
  // ended, and callers turn that into S_FALSE.
  if (_in.Extra) {
    _status = kStatus_Error;
    return _in.Res;
  }
  // -1 finishes the stream cleanly; anything lower marks it as an error.
  if (sym < 0) _status = (sym < -1) ? kStatus_Error : kStatus_Finished;
  return S_OK;
}

HRESULT CDecoder::SetInStream(ISequentialInStream *inStream) {
  _inStream = inStream;
  return S_OK;
}

HRESULT CDecoder::ReleaseInStream() {
  _inStream.Release();
  return S_OK;
}

HRESULT CDecoder::SetOutStreamSize(const UInt64 *outSize) {
  _status = kStatus_NeedInit;
  _outSizeDefined = (outSize != nullptr);
  _outSize = _outSizeDefined ? *outSize : 0;
  _processed = 0;
  return S_OK;
}

HRESULT CDecoder::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (!_propsSet) return E_INVALIDARG;
  _in.Stream = _inStream;
  UInt32 decoded = 0;
  HRESULT res;
  try {
    res = CodeSpec((Byte *)data, size, decoded);
  } catch (...) {
    res = SfxResultOfException(S_FALSE);
  }
  if (processed != nullptr) *processed = decoded;
  // Ending early or bad data leaves res at S_OK inside CodeSpec, so the error status is reported
  // here as S_FALSE.
  if (res == S_OK && _status == kStatus_Error) res = S_FALSE;
  return res;
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  if (!_propsSet) return E_INVALIDARG;
  if (_outBuf == nullptr) {
    _outBuf = (Byte *)SfxBigAlloc(kBufSize);
    if (_outBuf == nullptr) return E_OUTOFMEMORY;
  }
  _in.Stream = inStream;
  _status = kStatus_NeedInit;
  _outSizeDefined = (outSize != nullptr);
  _outSize = _outSizeDefined ? *outSize : 0;
  _processed = 0;
  HRESULT res = S_OK;
  try {
    // Loops until the end mark, an error, or the declared output size is reached.
    do {
      UInt32 decoded = 0;
      const HRESULT decodeRes = CodeSpec(_outBuf, kBufSize, decoded);
      // Bytes decoded before a failure are written out before the failure is reported.
      res = WriteStream(outStream, _outBuf, decoded);
      if (res != S_OK) break;
      // A read error comes back as itself; data that ends early or does not decode is 1.
      if (decodeRes != S_OK || _status == kStatus_Error) {
        res = decodeRes != S_OK ? decodeRes : S_FALSE;
        break;
      }
      if (_status == kStatus_Finished) break;
      if (progress != nullptr) {
        const UInt64 inSize = _in.GetProcessed();
        res = progress->SetRatioInfo(&inSize, &_processed);
        if (res != S_OK) break;
      }
    } while (!_outSizeDefined || _processed < _outSize);
  } catch (...) {
    res = SfxResultOfException(S_FALSE);
  }
  // Detached so the decoder does not keep the caller's stream after returning.
  _in.Stream = nullptr;
  return res;
}

}  // namespace NPpmd
}  // namespace NCompress
