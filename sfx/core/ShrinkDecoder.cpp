/*
 * Decodes the Shrink method, a dynamic LZW scheme. Each code read from the bit reader names a
 * string stored as a chain of parent codes with one suffix byte each; the chain is unwound onto
 * _stack and written out in reverse. After each string, the lowest free slot becomes a new code
 * whose parent is that string's code. Its suffix stays unknown (pending) until the next string's
 * first byte is known. Code 256 is followed by a sub-code that either widens codes up to 13 bits
 * or frees unused codes. Code wraps CodeReal, keeps output decoded before a data error and
 * releases both streams.
 */
#include "ShrinkDecoder.h"

#include "ExceptionResult.h"

namespace NCompress {
namespace NShrink {

static const UInt32 kBufferSize = 1 << 20;
static const unsigned kNumMinBits = 9;
static const unsigned kNumMaxBits = 13;
static const UInt32 kControlCode = 256;
static const UInt32 kFirstStringCode = 257;
static const UInt32 kSubCodeWiden = 1;
static const UInt32 kSubCodePartialClear = 2;
static const UInt32 kProgressStep = 1 << 18;
static const UInt32 kNone = 0xFFFFFFFF;

HRESULT CDecoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                           IRatioProgress *progress) {
  if (!_in.Stream.Create(kBufferSize) || !_out.Create(kBufferSize)) return E_OUTOFMEMORY;
  _in.Stream.SetStream(inStream);
  _in.Init();
  _out.SetStream(outStream);
  _out.Init();

  // Codes 0 to 255 are single bytes and are their own parents, so unwinding stops at them. Code
  // 256 stays taken as the control code, and every code from 257 starts free.
  for (UInt32 i = 0; i < kNumCodes; i++) {
    _isFree[i] = i >= kFirstStringCode;
    _parents[i] = (UInt16)i;
    _suffixes[i] = (Byte)i;
  }
  unsigned numBits = kNumMinBits;
  UInt32 head = kFirstStringCode;
  UInt32 pending = kNone;
  UInt32 lastSym = kNone;
  UInt64 nextReport = kProgressStep;

  for (;;) {
    const UInt32 sym = _in.ReadBits(numBits);
    if (_in.ExtraBitsWereRead()) break;
    // A code that was never assigned, or that a partial clear freed, cannot occur in valid data.
    // numBits never exceeds 13, so sym always indexes inside the 8192-entry tables.
    if (_isFree[sym]) return S_FALSE;
    if (sym == kControlCode) {
      const UInt32 sub = _in.ReadBits(numBits);
      if (sub == kSubCodeWiden) {
        if (numBits < kNumMaxBits) numBits++;
      } else if (sub == kSubCodePartialClear) {
        // Frees every string code that no other code extends.
        if (pending != kNone) _isFree[pending] = true;
        // The pending code is dropped first because its suffix is still unknown. Literals are
        // never freed because both scans start at 257.
        for (UInt32 i = 0; i < kNumCodes; i++) _isParent[i] = false;
        for (UInt32 i = kFirstStringCode; i < kNumCodes; i++)
          if (!_isFree[i]) _isParent[_parents[i]] = true;
        for (UInt32 i = kFirstStringCode; i < kNumCodes; i++)
          if (!_isParent[i]) _isFree[i] = true;
        head = kFirstStringCode;
        while (head < kNumCodes && !_isFree[head]) head++;
        pending = kNone;
        // The string decoded last gets a pending code again, so the next string's first byte
        // completes that code as if no clear had come.
        if (head < kNumCodes && lastSym != kNone) {
          _isFree[head] = false;
          _parents[head] = (UInt16)lastSym;
          pending = head++;
        }
      } else {
        return S_FALSE;
      }
      continue;
    }

    UInt32 pos = 0;
    UInt32 selfPos = kNone;
    UInt32 cur = sym;
    while (cur > 0xFF) {
      // A chain as long as the table can only be a loop of crafted codes.
      if (pos >= kNumCodes - 1) return S_FALSE;
      if (cur == pending) selfPos = pos;
      _stack[pos++] = _suffixes[cur];
      cur = _parents[cur];
    }
    // The bound above stops at kNumCodes - 1 stacked bytes, which leaves room for this final
    // literal byte.
    _stack[pos++] = (Byte)cur;
    if (pending != kNone) {
      // The string that refers to itself ends with its own first byte.
      _suffixes[pending] = (Byte)cur;
      // When the code just read is the pending one, its suffix slot on the stack was filled before
      // the suffix was known, so it is patched here.
      if (selfPos != kNone) _stack[selfPos] = (Byte)cur;
    }
    while (pos != 0) _out.WriteByte(_stack[--pos]);

    while (head < kNumCodes && !_isFree[head]) head++;
    pending = kNone;
    if (head < kNumCodes) {
      _isFree[head] = false;
      _parents[head] = (UInt16)sym;
      pending = head++;
    }
    lastSym = sym;

    // Progress is reported about every 256 KiB of output (1 << 18 bytes past the last report).
    if (progress != nullptr && _out.GetProcessedSize() >= nextReport) {
      const UInt64 inSize = _in.GetProcessedSize();
      const UInt64 outSize = _out.GetProcessedSize();
      RINOK(progress->SetRatioInfo(&inSize, &outSize));
      nextReport = outSize + kProgressStep;
    }
  }
  return _out.Flush();
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *, IRatioProgress *progress) {
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, progress);
    // What was decoded before a data error still reaches the output.
    if (res == S_FALSE) {
      const HRESULT flushRes = _out.Flush();
      if (flushRes != S_OK) res = flushRes;
    }
  } catch (...) {
    // Any exception becomes a result through SfxResultOfException, which is given S_FALSE.
    res = SfxResultOfException(S_FALSE);
  }
  // Both streams are released on every path, so the decoder holds no reference after it returns.
  _in.Stream.ReleaseStream();
  _out.ReleaseStream();
  return res;
}

}  // namespace NShrink
}  // namespace NCompress
