/*
 * Converts x86 branch targets. BranchConvX86 scans for E8/E9 opcodes and rewrites their 32-bit
 * operands between relative and absolute form, carrying a three-bit neighbourhood mask across
 * calls in *state. The BCJ2 decoder rebuilds one output from four inputs: stream 0 holds the plain
 * bytes, stream 1 the targets of E8, stream 2 the targets of E9 and of 0F 8x jumps, and stream 3 a
 * range-coded bit for each candidate that says whether its target was moved out.
 */
#include "BranchX86.h"

#include "ExceptionResult.h"

// A converted target keeps its top byte 00 or FF, so that only near targets are touched.
static inline bool IsNearTargetByte(Byte b) { return b == 0 || b == 0xFF; }

// The mask holds which of the three bytes before the current E8/E9 were E8/E9 themselves
// (bit 0 nearest); these tables say whether such a neighbourhood still allows a conversion and
// which byte of the operand to look at.
static const bool kMaskAllowed[8] = {true, true, true, false, true, false, false, false};
static const Byte kMaskToBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};

UInt32 BranchConvX86(Byte *data, UInt32 size, UInt32 ip, UInt32 *state, bool encoding) {
  // Under five bytes, no opcode fits with its operand, so nothing is final and the state is kept.
  if (size < 5) return 0;
  UInt32 mask = *state & 7;
  UInt32 pos = 0;
  // prevPos starts one before data[0], which matches how the mask was shifted when it was saved;
  // an opcode at pos 0 gives distance 1 and keeps the saved mask as it is.
  UInt32 prevPos = (UInt32)0 - 1;
  // Relative targets count from the end of the five-byte instruction.
  ip += 5;
  // Scanning stops where fewer than four operand bytes follow, and the returned pos marks where
  // the unfinished bytes begin.
  const UInt32 limit = size - 4;
  for (;;) {
    while (pos < limit && (data[pos] & 0xFE) != 0xE8) pos++;
    if (pos >= limit) break;
    Byte *p = data + pos;
    const UInt32 distance = pos - prevPos;
    // With no opcode among the three bytes before this one, the neighbourhood is empty.
    if (distance > 3) {
      mask = 0;
    } else {
      // The mask ages by the gap: mask 1 from an opcode two bytes back becomes 2.
      mask = (mask << (distance - 1)) & 7;
      // The opcode is left alone when its neighbourhood is refused or the operand byte chosen by
      // the mask looks like a near target; it still counts in the mask for the next opcode.
      if (mask != 0 && (!kMaskAllowed[mask] || IsNearTargetByte(p[4 - kMaskToBitNumber[mask]]))) {
        prevPos = pos;
        mask = ((mask << 1) & 7) | 1;
        pos++;
        continue;
      }
    }
    prevPos = pos;
    // A top operand byte other than 00 or FF means a far target, which is not converted.
    if (!IsNearTargetByte(p[4])) {
      mask = ((mask << 1) & 7) | 1;
      pos++;
      continue;
    }
    UInt32 src = (UInt32)p[4] << 24 | (UInt32)p[3] << 16 | (UInt32)p[2] << 8 | p[1];
    UInt32 dest;
    for (;;) {
      // ip already holds the +5, so ip + pos is the position after this instruction.
      dest = encoding ? (ip + pos) + src : src - (ip + pos);
      if (mask == 0) break;
      const unsigned index = kMaskToBitNumber[mask] * 8;
      if (!IsNearTargetByte((Byte)(dest >> (24 - index)))) break;
      // While the byte picked by the mask still looks like a near target, the conversion is
      // repeated with the bits below it inverted.
      src = dest ^ ((1u << (32 - index)) - 1);
    }
    // Bit 24 of dest sets the top byte: 0 gives 00 and 1 gives FF, so a converted operand stays
    // recognisable.
    p[4] = (Byte)(~(((dest >> 24) & 1) - 1));
    p[3] = (Byte)(dest >> 16);
    p[2] = (Byte)(dest >> 8);
    p[1] = (Byte)dest;
    pos += 5;
  }
  const UInt32 distance = pos - prevPos;
  *state = distance > 3 ? 0 : ((mask << (distance - 1)) & 7);
  return pos;
}

namespace NCompress {
namespace NBcj2 {

// Range decoder: 11-bit probabilities that adapt by 1/32 each time, with one byte shifted in
// whenever the range falls below 2^24.
static const unsigned kNumBitModelTotalBits = 11;
static const UInt32 kBitModelTotal = 1 << kNumBitModelTotalBits;
static const unsigned kNumMoveBits = 5;
static const UInt32 kTopValue = 1 << 24;
// Caps how many plain bytes are copied between progress checks.
static const UInt32 kRunMax = 1 << 18;
static const UInt32 kProgressStep = 1 << 20;

static inline bool IsJcc(Byte b0, Byte b1) { return b0 == 0x0F && (b1 & 0xF0) == 0x80; }
static inline bool IsCandidate(Byte b0, Byte b1) { return (b1 & 0xFE) == 0xE8 || IsJcc(b0, b1); }

CDecoder::CDecoder() {
  for (unsigned i = 0; i < kNumInStreams; i++) _inBufSizes[i] = 1 << 20;
}

HRESULT CDecoder::SetInBufSize(UInt32 streamIndex, UInt32 size) {
  if (streamIndex >= kNumInStreams) return E_INVALIDARG;
  _inBufSizes[streamIndex] = size;
  return S_OK;
}

HRESULT CDecoder::SetOutBufSize(UInt32, UInt32 size) {
  _outBufSize = size;
  return S_OK;
}

// Splits the range at bound. For example, with range 0xFFFFFFFF and prob 1024, bound is
// 0x7FFFFC00; a code below it gives 0 and raises prob to 1056.
bool CDecoder::DecodeBit(UInt16 &prob) {
  const UInt32 bound = (_range >> kNumBitModelTotalBits) * prob;
  bool bit;
  if (_code < bound) {
    _range = bound;
    prob = (UInt16)(prob + ((kBitModelTotal - prob) >> kNumMoveBits));
    bit = false;
  } else {
    _range -= bound;
    _code -= bound;
    prob = (UInt16)(prob - (prob >> kNumMoveBits));
    bit = true;
  }
  if (_range < kTopValue) {
    _range <<= 8;
    _code = (_code << 8) | _in[3].ReadByte();
  }
  return bit;
}

HRESULT CDecoder::CodeReal(ISequentialInStream **inStreams, ISequentialOutStream *outStream,
                           IRatioProgress *progress) {
  for (unsigned i = 0; i < kNumInStreams; i++) {
    if (!_in[i].Create(_inBufSizes[i])) return E_OUTOFMEMORY;
    _in[i].SetStream(inStreams[i]);
    _in[i].Init();
  }
  if (!_out.Create(_outBufSize)) return E_OUTOFMEMORY;
  _out.SetStream(outStream);
  _out.Init();
  for (unsigned i = 0; i < kNumProbs; i++) _probs[i] = kBitModelTotal >> 1;

  _code = 0;
  _range = 0xFFFFFFFF;
  // Five bytes are read into the 32-bit code, so the first byte is shifted out.
  for (int i = 0; i < 5; i++) _code = (_code << 8) | _in[3].ReadByte();

  Byte prevByte = 0;
  UInt64 processed = 0;
  UInt64 lastReported = 0;
  for (;;) {
    if (progress != nullptr && processed - lastReported >= kProgressStep) {
      const UInt64 outSize = _out.GetProcessedSize();
      RINOK(progress->SetRatioInfo(nullptr, &outSize));
      lastReported = processed;
    }
    UInt32 run = 0;
    Byte b = 0;
    bool candidate = false;
    while (run < kRunMax) {
      // The end of the main stream is the normal end: buffered output is flushed.
      if (!_in[0].ReadByte(b)) return _out.Flush();
      _out.WriteByte(b);
      run++;
      // prevByte is the byte before b, needed to recognise 0F 8x.
      if (IsCandidate(prevByte, b)) {
        candidate = true;
        break;
      }
      prevByte = b;
    }
    processed += run;
    if (!candidate) continue;

    // E8 bits are modelled by the preceding byte, E9 by slot 256 and 0F 8x jumps by slot 257.
    UInt16 &prob = (b == 0xE8) ? _probs[prevByte] : (b == 0xE9 ? _probs[256] : _probs[257]);
    if (!DecodeBit(prob)) {
      prevByte = b;
      continue;
    }
    CInBuffer &targets = (b == 0xE8) ? _in[1] : _in[2];
    UInt32 src = 0;
    for (int i = 0; i < 4; i++) {
      Byte t;
      // A target stream that runs short is a data error.
      if (!targets.ReadByte(t)) return S_FALSE;
      src = (src << 8) | t;
    }
    // Targets are stored big-endian and absolute. If the opcode was output byte 99, 100 bytes are
    // written, so 0x1000 becomes 0x1000 - 104 = 0xF98, relative to the end of the operand.
    const UInt32 dest = src - (UInt32)(_out.GetProcessedSize() + 4);
    _out.WriteByte((Byte)dest);
    _out.WriteByte((Byte)(dest >> 8));
    _out.WriteByte((Byte)(dest >> 16));
    _out.WriteByte((Byte)(dest >> 24));
    // The top target byte becomes the context for the next candidate.
    prevByte = (Byte)(dest >> 24);
    processed += 4;
  }
}

HRESULT CDecoder::Code(ISequentialInStream **inStreams, const UInt64 **, UInt32 numInStreams,
                       ISequentialOutStream **outStreams, const UInt64 **, UInt32 numOutStreams,
                       IRatioProgress *progress) {
  if (numInStreams != kNumInStreams || numOutStreams != 1) return E_INVALIDARG;
  HRESULT res;
  try {
    res = CodeReal(inStreams, outStreams[0], progress);
  } catch (...) {
    // Exceptions that carry no code of their own turn into S_FALSE, a data error.
    res = SfxResultOfException(S_FALSE);
  }
  for (unsigned i = 0; i < kNumInStreams; i++) _in[i].ReleaseStream();
  _out.ReleaseStream();
  return res;
}

}  // namespace NBcj2
}  // namespace NCompress
