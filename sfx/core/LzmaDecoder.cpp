/*
 * Decodes LZMA and LZMA2 data through the SDK's LzmaDec state machine into a dictionary held by
 * CDictionary and cut to the item's size. The LZMA decoder works as a coder, where Code refills
 * the input block, decodes in steps and writes each decoded span of the dictionary. It also works
 * as a pull stream: SetInStream and SetOutStreamSize come first, then each Read copies what it
 * decodes into the caller's buffer. The LZMA2 decoder parses the chunk headers itself, copies
 * stored chunks into the dictionary, hands LZMA chunks to the SDK and writes out the dictionary
 * whenever it fills. Both decoders share CDecoderBase's input block, counters and output limit,
 * and both need SetDecoderProperties to succeed before decoding.
 */
#include "LzmaDecoder.h"

#include <cstring>

#include "ExceptionResult.h"
#include "Lzma2Parallel.h"
#include "SdkWrap.h"
#include "SfxOs.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NLzma {


// The SDK's numbers as the LZMA decoder reports them.
static HRESULT LzmaResult(SRes res) {
  switch (res) {
    case SZ_OK: return S_OK;
    case SZ_ERROR_DATA: return S_FALSE;
    case SZ_ERROR_MEM: return E_OUTOFMEMORY;
    case SZ_ERROR_UNSUPPORTED: return E_NOTIMPL;
    case SZ_ERROR_PARAM: return E_INVALIDARG;
  }
  return E_FAIL;
}

void CDictionary::Free() {
  SfxBigFree(Buf);
  Buf = nullptr;
  Size = 0;
}

bool CDictionary::Alloc(UInt64 declared, const UInt64 *outSize) {
  // The need is the declared size, cut to the item's size when that is known: a 64 MiB dictionary
  // for a 100-byte item allocates 100 bytes.
  UInt64 need = declared;
  // A dictionary larger than the item is never reached.
  if (outSize != nullptr && *outSize < need) need = *outSize;
  // An empty item still gets one byte, so Buf is never null after a success.
  if (need == 0) need = 1;
  // A need that size_t cannot hold fails here instead of being truncated.
  if (need > (UInt64)(size_t)-1) return false;
  // A block that is big enough is kept, and Size keeps its larger value, so later items reuse it.
  if (Buf != nullptr && Size >= need) return true;
  Free();
  Buf = (Byte *)SfxBigAlloc((size_t)need);
  if (Buf == nullptr) return false;
  Size = (size_t)need;
  return true;
}

CDecoderBase::CDecoderBase() { LzmaDec_Construct(&_state); }

CDecoderBase::~CDecoderBase() {
  // The dictionary is ours, the probabilities the SDK's.
  _state.dic = nullptr;
  LzmaDec_FreeProbs(&_state, &g_SfxBigAlloc);
  SfxBigFree(_inBuf);
}

bool CDecoderBase::AllocInBuf() {
  // Reallocates only when the wanted size differs from the block already held; on failure _inBuf
  // is null, which Code and Read check.
  if (_inBuf != nullptr && _inBufAllocated == _inBufSize) return true;
  SfxBigFree(_inBuf);
  _inBufAllocated = 0;
  _inBuf = (Byte *)SfxBigAlloc(_inBufSize);
  if (_inBuf == nullptr) return false;
  _inBufAllocated = _inBufSize;
  return true;
}

HRESULT CDecoderBase::Refill(ISequentialInStream *inStream) {
  if (_inPos != _inLim) return S_OK;
  _inPos = _inLim = 0;
  // Reads as much as the block holds; a read of zero bytes leaves _inPos equal to _inLim, which
  // every caller takes as the end of the input.
  return inStream->Read(_inBuf, _inBufAllocated, &_inLim);
}

void CDecoderBase::SetOutSize(const UInt64 *outSize) {
  _outSizeDefined = (outSize != nullptr);
  _outSize = _outSizeDefined ? *outSize : 0;
  _inProcessed = 0;
  _outProcessed = 0;
  // Dropping buffered input makes each item start with a fresh read, never with bytes left over
  // from the previous item.
  _inPos = _inLim = 0;
}

HRESULT CDecoder::SetDecoderProperties(const Byte *data, UInt32 size) {
  CLzmaProps props;
  // The properties are decoded once to check them, before the probability tables are sized from
  // them.
  RINOK(LzmaResult(LzmaProps_Decode(&props, data, size)));
  RINOK(LzmaResult(LzmaDec_AllocateProbs(&_state, data, size, &g_SfxBigAlloc)));
  _propsSet = true;
  // The input block takes the size that SetInBufSize set before this call; a later SetInBufSize
  // only takes effect at the next SetDecoderProperties.
  if (!AllocInBuf()) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CDecoder::SetInBufSize(UInt32, UInt32 size) {
  _inBufSize = size != 0 ? size : 1;
  return S_OK;
}

HRESULT CDecoder::SetOutBufSize(UInt32, UInt32 size) {
  _outStep = size != 0 ? size : 1;
  return S_OK;
}

bool CDecoder::InitDecoding(const UInt64 *outSize) {
  SetOutSize(outSize);
  FinishedWithMark = false;
  // LzmaDec_Init resets the decoder state for the new item, while the dictionary block may be
  // reused from the last one.
  if (!_dic.Alloc(_state.prop.dicSize, outSize)) return false;
  _state.dic = _dic.Buf;
  _state.dicBufSize = _dic.Size;
  LzmaDec_Init(&_state);
  return true;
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
  SetOutSize(outSize);
  _readInitDone = false;
  _readFinished = false;
  return S_OK;
}

HRESULT CDecoder::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (_inBuf == nullptr || !_propsSet) return S_FALSE;
  try {
    // Setup waits for the first Read after SetOutStreamSize and reuses the size given there.
    if (!_readInitDone) {
      const UInt64 outSize = _outSize;
      if (!InitDecoding(_outSizeDefined ? &outSize : nullptr)) return E_OUTOFMEMORY;
      _readInitDone = true;
    }
    while (size != 0 && !_readFinished) {
      if (_state.dicPos == _state.dicBufSize) _state.dicPos = 0;  // everything in it was read out
      RINOK(Refill(_inStream));
      size_t dicLimit = _state.dicBufSize;
      // The step is bounded by the space left in the dictionary, the caller's size and the bytes
      // the item still has: dicBufSize 100, dicPos 90, size 50 and 5 bytes left give dicLimit 95.
      if (dicLimit - _state.dicPos > size) dicLimit = _state.dicPos + size;
      if (dicLimit - _state.dicPos > OutRemaining()) dicLimit = _state.dicPos + (size_t)OutRemaining();
      const size_t dicPosBefore = _state.dicPos;
      SizeT inProcessed = _inLim - _inPos;
      ELzmaStatus status;
      // LZMA_FINISH_ANY lets a step stop inside the stream, since the limit rarely falls on its
      // end.
      const SRes res = LzmaDec_DecodeToDic(&_state, dicLimit, _inBuf + _inPos, &inProcessed, LZMA_FINISH_ANY, &status);
      _inPos += (UInt32)inProcessed;
      _inProcessed += inProcessed;
      const UInt32 produced = (UInt32)(_state.dicPos - dicPosBefore);
      // Each step copies what it decoded straight out of the dictionary, so nothing is left unread
      // when dicPos wraps to 0.
      memcpy(data, _state.dic + dicPosBefore, produced);
      data = (Byte *)data + produced;
      size -= produced;
      _outProcessed += produced;
      if (processed != nullptr) *processed += produced;
      // On a data error, the bytes decoded in this step have already reached the caller and are
      // counted in *processed.
      if (res != SZ_OK) return S_FALSE;
      // The data ends at the end marker or, with a known size, once that many bytes are produced;
      // later calls return S_OK with nothing.
      if (status == LZMA_STATUS_FINISHED_WITH_MARK || (_outSizeDefined && _outProcessed == _outSize)) {
        FinishedWithMark = (status == LZMA_STATUS_FINISHED_WITH_MARK);
        _readFinished = true;
      } else if (inProcessed == 0 && produced == 0) {
        // The input ended before the marker or the size.
        _readFinished = true;
        return S_FALSE;
      }
    }
    return S_OK;
  } catch (...) {
    return SfxResultOfException(S_FALSE);
  }
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  if (_inBuf == nullptr) return E_INVALIDARG;
  try {
    if (!_propsSet) {
      SetOutSize(outSize);
      return S_FALSE;
    }
    if (!InitDecoding(outSize)) return E_OUTOFMEMORY;
    // wrPos is the first dictionary byte not yet written; it trails dicPos within the same pass
    // through the dictionary.
    size_t wrPos = 0;
    for (;;) {
      RINOK(Refill(inStream));
      size_t dicLimit = _state.dicBufSize;
      // Steps end at most _outStep bytes past wrPos, so output is written in runs: with a 64 MiB
      // dictionary and a 4 MiB step, a write comes every 4 MiB.
      if (dicLimit - wrPos > _outStep) dicLimit = wrPos + _outStep;
      // The item's remaining size also bounds the step, so decoding never produces more than
      // outSize.
      if (dicLimit - _state.dicPos > OutRemaining()) dicLimit = _state.dicPos + (size_t)OutRemaining();
      const size_t dicPosBefore = _state.dicPos;
      SizeT inProcessed = _inLim - _inPos;
      ELzmaStatus status;
      const SRes res = LzmaDec_DecodeToDic(&_state, dicLimit, _inBuf + _inPos, &inProcessed, LZMA_FINISH_ANY, &status);
      _inPos += (UInt32)inProcessed;
      _inProcessed += inProcessed;
      const size_t produced = _state.dicPos - dicPosBefore;
      _outProcessed += produced;
      // A step that used no input and produced nothing means the input has ended.
      const bool finished = (inProcessed == 0 && produced == 0) || status == LZMA_STATUS_FINISHED_WITH_MARK;
      const bool stop = _outSizeDefined && _outProcessed == _outSize;
      // Output is written at the step limit, on an error or at the end, so bytes decoded before a
      // failure still reach the stream.
      if (res != SZ_OK || _state.dicPos == dicLimit || finished || stop) {
        RINOK(WriteStream(outStream, _state.dic + wrPos, _state.dicPos - wrPos));
        if (_state.dicPos == _state.dicBufSize) _state.dicPos = 0;
        wrPos = _state.dicPos;
        if (res != SZ_OK) return S_FALSE;
        // Reaching a known size succeeds whether or not an end marker follows.
        if (stop) return S_OK;
        if (finished) {
          FinishedWithMark = (status == LZMA_STATUS_FINISHED_WITH_MARK);
          // Input that ends before a marker, with no known size reached, is reported as S_FALSE.
          return FinishedWithMark ? S_OK : S_FALSE;
        }
      }
      if (progress != nullptr) RINOK(progress->SetRatioInfo(&_inProcessed, &_outProcessed));
    }
  } catch (...) {
    return SfxResultOfException(S_FALSE);
  }
}

}  // namespace NLzma

namespace NLzma2 {

// LZMA2 control bytes: 0 ends the stream; 1 and 2 start a stored chunk (1 also resets the
// dictionary); 0x80 and above start an LZMA chunk whose bits 5-6 say what is reset.
static const Byte kControlEnd = 0;
static const Byte kControlCopyResetDic = 1;
static const Byte kControlCopy = 2;
// The largest lc + lp that a chunk's properties may name; it is also the lc used when the
// probabilities are allocated.
static const unsigned kLcLpMax = 4;

UInt32 DictionarySizeOfProp(Byte prop) {
  // The size is 2 or 3 shifted left by prop/2 + 11: prop 0 gives 4 KiB, prop 1 gives 6 KiB and
  // prop 18 gives 2 MiB.
  if (prop > 40) return 0;
  if (prop == 40) return 0xFFFFFFFF;
  return (UInt32)(2 | (prop & 1)) << (prop / 2 + 11);
}

HRESULT CDecoder::SetDecoderProperties(const Byte *data, UInt32 size) {
  if (size != 1) return E_NOTIMPL;
  _dicSize = DictionarySizeOfProp(data[0]);
  if (_dicSize == 0) return E_NOTIMPL;
  // Room for the largest literal context that a chunk may switch to.
  const Byte maxProps[5] = {kLcLpMax, 0, 0, 0x10, 0};
  // The dictionary size in these bytes is replaced by _dicSize below, and stored chunks compare
  // processedPos against that value.
  if (LzmaDec_AllocateProbs(&_state, maxProps, 5, &g_SfxBigAlloc) != SZ_OK) return E_OUTOFMEMORY;
  _state.prop.dicSize = _dicSize;
  _propsSet = true;
  if (!AllocInBuf()) return E_OUTOFMEMORY;
  return S_OK;
}

// The count covers header bytes and chunk data that were consumed, not input only read ahead into
// the block.
HRESULT CDecoder::GetInStreamProcessedSize(UInt64 *value) {
  *value = _inProcessed;
  return S_OK;
}

HRESULT CDecoder::FlushDic(ISequentialOutStream *outStream) {
  RINOK(WriteStream(outStream, _state.dic + _written, _state.dicPos - _written));
  if (_state.dicPos == _state.dicBufSize) _state.dicPos = 0;
  _written = _state.dicPos;
  return S_OK;
}

HRESULT CDecoder::DecodeChunks(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                               IRatioProgress *progress) {
  // The first chunk must reset the dictionary and the first LZMA chunk must bring properties;
  // until then, other chunks are rejected as bad data.
  bool needDicReset = true;
  bool needProps = true;
  Byte header[6];
  for (;;) {
    // With a known size, the item ends there even if no end byte follows.
    if (OutRemaining() == 0) return S_OK;
    // The chunk header, byte by byte across refills.
    RINOK(Refill(inStream));
    if (_inPos == _inLim) {  // no end marker
      return S_FALSE;
    }
    const Byte control = _inBuf[_inPos++];
    _inProcessed++;
    if (control == kControlEnd) return S_OK;
    unsigned headerSize;
    // Stored chunks have a 2-byte size, LZMA chunks add a 2-byte packed size, and modes 2 and 3
    // add a properties byte: 0x80 takes 4 header bytes and 0xE0 takes 5. Control values 3 to 0x7F
    // are invalid.
    if (control == kControlCopyResetDic || control == kControlCopy) headerSize = 2;
    else if (control >= 0x80) headerSize = ((control >> 5) & 3) >= 2 ? 5 : 4;
    else return S_FALSE;
    // Header bytes are taken one at a time, so a header split across two reads of the input block
    // still parses.
    for (unsigned i = 0; i < headerSize; i++) {
      RINOK(Refill(inStream));
      if (_inPos == _inLim) return S_FALSE;
      header[i] = _inBuf[_inPos++];
      _inProcessed++;
    }
    UInt32 unpackRemaining;
    UInt32 packRemaining;
    if (control < 0x80) {
      if (control == kControlCopyResetDic) {
        needDicReset = false;
        // A stored chunk that resets the dictionary also clears the dictionary position counters
        // kept in the SDK state.
        _state.processedPos = 0;
        _state.checkDicSize = 0;
      } else if (needDicReset) return S_FALSE;
      // Sizes are stored minus 1, so a stored chunk holds 1 to 65536 bytes and uses as many packed
      // bytes.
      unpackRemaining = ((UInt32)header[0] << 8 | header[1]) + 1;
      packRemaining = unpackRemaining;
    } else {
      const unsigned mode = (control >> 5) & 3;
      // Mode 3 resets the dictionary, mode 2 and above bring new properties, mode 1 and above
      // reset the state, and mode 0 continues the previous chunk's state.
      if (mode == 3) needDicReset = false;
      else if (needDicReset) return S_FALSE;
      if (mode >= 2) {
        unsigned d = header[4];
        // The byte packs (pb * 5 + lp) * 9 + lc, so it must be below 225: 93 gives lc 3, lp 0 and
        // pb 2.
        if (d >= 9 * 5 * 5) return S_FALSE;
        const unsigned lc = d % 9;
        d /= 9;
        const unsigned lp = d % 5;
        if (lc + lp > kLcLpMax) return S_FALSE;
        _state.prop.lc = lc;
        _state.prop.lp = lp;
        _state.prop.pb = d / 5;
        needProps = false;
      } else if (needProps) {
        return S_FALSE;
      }
      // Every LZMA chunk starts its own range coder.
      LzmaDec_InitDicAndState(&_state, mode == 3, mode != 0);
      // The unpacked size takes 5 bits of the control byte plus two header bytes, up to 2 MiB; the
      // packed size goes up to 64 KiB.
      unpackRemaining = ((UInt32)(control & 0x1F) << 16 | (UInt32)header[0] << 8 | header[1]) + 1;
      packRemaining = ((UInt32)header[2] << 8 | header[3]) + 1;
    }
    while (unpackRemaining != 0) {
      if (OutRemaining() == 0) return S_OK;
      RINOK(Refill(inStream));
      const UInt32 avail = _inLim - _inPos;
      if (avail == 0) return S_FALSE;
      // Each step is bounded by the space left in the dictionary, the chunk's unpacked remainder
      // and the item's remaining size.
      size_t room = _state.dicBufSize - _state.dicPos;
      if (room > unpackRemaining) room = unpackRemaining;
      if (room > OutRemaining()) room = (size_t)OutRemaining();
      const size_t dicPosBefore = _state.dicPos;
      SizeT inProcessed;
      if (control < 0x80) {
        inProcessed = avail < room ? avail : room;
        memcpy(_state.dic + _state.dicPos, _inBuf + _inPos, inProcessed);
        _state.dicPos += inProcessed;
        // Stored bytes bypass the SDK, so its position counts are advanced here; checkDicSize
        // becomes the dictionary size once the bytes since the reset reach it, as with dicSize
        // 4096, processedPos 4000 and 200 bytes copied.
        if (_state.checkDicSize == 0 && _state.prop.dicSize - _state.processedPos <= inProcessed)
          _state.checkDicSize = _state.prop.dicSize;
        _state.processedPos += (UInt32)inProcessed;
        packRemaining -= (UInt32)inProcessed;
      } else {
        // The SDK never sees more than the chunk's packed bytes, so it cannot read into the next
        // chunk's header.
        inProcessed = avail < packRemaining ? avail : packRemaining;
        // LZMA_FINISH_END is asked for only when this step would complete the chunk's unpacked
        // size.
        const bool chunkEnd = room == unpackRemaining;
        ELzmaStatus status;
        const SRes res = LzmaDec_DecodeToDic(&_state, _state.dicPos + room, _inBuf + _inPos, &inProcessed,
                                             chunkEnd ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
        packRemaining -= (UInt32)inProcessed;
        // An SDK error, or a step that neither used input nor produced output, ends the item as
        // bad data.
        if (res != SZ_OK || (inProcessed == 0 && _state.dicPos == dicPosBefore)) return S_FALSE;
      }
      _inPos += (UInt32)inProcessed;
      _inProcessed += inProcessed;
      const size_t produced = _state.dicPos - dicPosBefore;
      unpackRemaining -= (UInt32)produced;
      _outProcessed += produced;
      // Only a full dictionary is written here; the rest is written by Code after DecodeChunks
      // returns.
      if (_state.dicPos == _state.dicBufSize) RINOK(FlushDic(outStream));
      if (progress != nullptr) RINOK(progress->SetRatioInfo(&_inProcessed, &_outProcessed));
    }
    // The chunk's range coder must end exactly with its packed bytes.
    if (packRemaining != 0) return S_FALSE;
  }
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  if (_inBuf == nullptr || !_propsSet) return S_FALSE;
  try {
    SetOutSize(outSize);
    // The parallel path needs a known size; SetOutSize has already reset the counters it fills in.
    if (ParallelWorthIt(outSize)) {
      // The property byte is found again from _dicSize, which came from DictionarySizeOfProp.
      Byte prop = 0;
      while (prop < 40 && DictionarySizeOfProp(prop) != _dicSize) prop++;
      HRESULT res;
      // When DecodeInParallel declines, nothing was read and decoding goes on serially below.
      if (DecodeInParallel(prop, inStream, outStream, *outSize, progress, &_inProcessed, &_outProcessed, &res))
        return res;
    }
    if (!_dic.Alloc(_dicSize, outSize)) return E_OUTOFMEMORY;
    _state.dic = _dic.Buf;
    _state.dicBufSize = _dic.Size;
    _state.dicPos = 0;
    _written = 0;
    // What was decoded reaches the output whatever the result.
    const HRESULT res = DecodeChunks(inStream, outStream, progress);
    const HRESULT flushRes = FlushDic(outStream);
    // A write error in the final flush wins over S_OK or S_FALSE from decoding: S_FALSE with a
    // failing write returns the write's error. Any other decoding error is kept.
    return (res == S_OK || res == S_FALSE) && flushRes != S_OK ? flushRes : res;
  } catch (...) {
    return SfxResultOfException(S_FALSE);
  }
}

}  // namespace NLzma2
}  // namespace NCompress
