/*
 * Decodes zip method 98 data. The data starts with a two-byte header that sets the model's order,
 * memory and restore method, and the rest is decoded in 1 MiB chunks. Each chunk is written out
 * before errors are checked. In full-file mode, the data must end with the end mark and a range
 * coder Code of zero, even when the output size was reached first. Code wraps CodeReal, turning
 * exceptions into results and detaching the input stream.
 */
#include "PpmdZipDecoder.h"

#include "ExceptionResult.h"
#include "SfxOs.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NPpmdZip {

static const UInt32 kBufSize = 1 << 20;

CDecoder::~CDecoder() { SfxBigFree(_outBuf); }

HRESULT CDecoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                           IRatioProgress *progress) {
  if (_outBuf == nullptr) {
    _outBuf = (Byte *)SfxBigAlloc(kBufSize);
    if (_outBuf == nullptr) return E_OUTOFMEMORY;
  }
  if (!_in.Alloc(1 << 20)) return E_OUTOFMEMORY;
  _in.Stream = inStream;
  _in.Init();

  Byte h0 = _in.ReadByte();
  Byte h1 = _in.ReadByte();
  if (_in.Extra) return _in.Res != S_OK ? _in.Res : S_FALSE;
  // The header is little-endian: bytes 0x75 0x10 give 0x1075, which is order 6, 8 MiB and restore
  // method 1 (cut-off).
  const CZipHeader header = CZipHeader::FromValue((UInt32)h0 | ((UInt32)h1 << 8));
  // Four bits give orders 1 to 16, so only order 1 falls below the minimum; restore values above 2
  // are invalid.
  if (header.Order < NPpmd8::kMinOrder || header.Restore > NPpmd8::kRestoreFreeze) return S_FALSE;
  if (header.Restore == NPpmd8::kRestoreFreeze) return E_NOTIMPL;
  // MemMiB is at most 256, so the shift gives at most 2^28 and fits in 32 bits.
  if (!_model.Alloc(header.MemMiB << 20)) return E_OUTOFMEMORY;
  _rc.Stream = &_in;
  if (!_rc.Init()) return S_FALSE;
  _model.Init(header.Order, header.Restore);

  UInt64 processed = 0;
  bool wasFinished = false;
  for (;;) {
    UInt32 size = kBufSize;
    if (outSize != nullptr) {
      const UInt64 rem = *outSize - processed;
      if (size > rem) size = (UInt32)rem;
      if (size == 0) break;
    }
    UInt32 i;
    int sym = 0;
    for (i = 0; i < size; i++) {
      sym = _model.DecodeSymbol(&_rc);
      if (_in.Extra || sym < 0) break;
      _outBuf[i] = (Byte)sym;
    }
    processed += i;
    RINOK(WriteStream(outStream, _outBuf, i));
    // A read error is reported as itself before running out of input is treated as bad data.
    if (_in.Res != S_OK) return _in.Res;
    if (_in.Extra) return S_FALSE;
    if (sym < 0) {
      if (sym != -1) return S_FALSE;
      wasFinished = true;
      break;
    }
    if (progress != nullptr) {
      const UInt64 inSize = _in.GetProcessed();
      RINOK(progress->SetRatioInfo(&inSize, &processed));
    }
  }
  // Outside full-file mode, reaching the output size or the end mark is enough.
  if (!_fullFileMode) return S_OK;
  if (!wasFinished) {
    // If decoding stopped at the output size, the next symbol must be the end mark.
    const int sym = _model.DecodeSymbol(&_rc);
    if (_in.Extra || sym != -1) return _in.Res != S_OK ? _in.Res : S_FALSE;
  }
  // A clean end leaves the range decoder's Code at zero.
  return _rc.Code == 0 ? S_OK : S_FALSE;
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, outSize, progress);
  } catch (...) {
    res = SfxResultOfException(S_FALSE);
  }
  _in.Stream = nullptr;
  return res;
}

}  // namespace NPpmdZip
}  // namespace NCompress
