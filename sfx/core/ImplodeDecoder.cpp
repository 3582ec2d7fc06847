/*
 * Decodes zip Implode data. It first reads two or three Huffman tables sent in run-length form,
 * then rebuilds the output from literal bytes and back-references into an 8 KiB circular window
 * until outSize bytes exist. The flags set by SetDecoderProperties choose the literal tree and the
 * number of raw distance bits; both stay false until it is called. Code wraps CodeReal, turns
 * thrown errors into a result and releases both streams on every path.
 */
#include "ImplodeDecoder.h"

#include <cstring>

#include "ExceptionResult.h"
#include "SfxOs.h"

namespace NCompress {
namespace NImplode {
namespace NDecoder {

static const UInt32 kInBufSize = 1 << 20;
static const UInt32 kWindowSize = 1 << 13;
static const unsigned kNumLiterals = 256;
static const unsigned kNumLengthSymbols = 64;
static const unsigned kNumDistanceSymbols = 64;
static const Byte kFlagBigWindow = 2;
static const Byte kFlagLiteralTree = 4;
static const UInt32 kLengthSymbolWithExtra = 63;

void CHuffmanTree::Read(CLsbBitReader &in, unsigned numSymbols) {
  Byte lengths[kNumLiterals];
  // The byte plus one gives 1 to 256 entries. Each entry is a 4-bit length minus one, then a 4-bit
  // count minus one, low nibble first. For example, the byte 0x25 gives three consecutive symbols
  // of length 6.
  const unsigned numEntries = in.ReadBits(8) + 1;
  unsigned given = 0;
  for (unsigned e = 0; e < numEntries; e++) {
    const unsigned len = in.ReadBits(4) + 1;
    const unsigned count = in.ReadBits(4) + 1;
    // This check keeps the writes inside lengths and inside the alphabet.
    if (given + count > numSymbols) throw CException();
    for (unsigned i = 0; i < count; i++) lengths[given++] = (Byte)len;
  }
  // Every symbol must get a length, because the format has no unused symbols.
  if (given != numSymbols) throw CException();

  UInt32 counts[kNumBitsMax + 1] = {};
  for (unsigned s = 0; s < numSymbols; s++) counts[lengths[s]]++;
  // The longest codes take the lowest values; the set must fill the code space exactly.
  _limits[kNumBitsMax + 1] = 0;
  for (unsigned len = kNumBitsMax; len >= 1; len--) {
    // _limits[len] is the lowest 16-bit value a code of that length can start with; a code of
    // length len covers 2^(16-len) values. For the lengths 1, 2, 2: _limits[2] = 2 << 14 = 32768
    // and _limits[1] = 32768 + 32768 = 65536, which fills the space.
    _limits[len] = _limits[len + 1] + (counts[len] << (kNumBitsMax - len));
    if (_limits[len] > (1u << kNumBitsMax)) throw CException();
  }
  // A set that leaves gaps or overlaps is refused here.
  if (_limits[1] != (1u << kNumBitsMax)) throw CException();
  unsigned index = 0;
  for (unsigned len = kNumBitsMax; len >= 1; len--) {
    _positions[len] = index;
    // Symbols are grouped from the longest length to the shortest, and each group runs in
    // descending symbol order.
    for (unsigned s = numSymbols; s-- > 0;)
      if (lengths[s] == len) _symbols[index++] = (UInt16)s;
  }
  _numSymbols = numSymbols;
}

UInt32 CHuffmanTree::Decode(CLsbBitReader &in) const {
  const UInt32 value = in.PeekReversed(kNumBitsMax);
  unsigned len = kNumBitsMax;
  while (len >= 1 && _limits[len] <= value) len--;
  // 0xFFFF is above every alphabet size, so callers read it as a bad code.
  if (len == 0) return 0xFFFF;
  in.Skip(len);
  // With the lengths 1, 2, 2, value 0x4000 stops at length 2, giving pos 0 + (16384 >> 14) = 1,
  // which is symbol 1. Value 0x9000 stops at length 1 and gives symbol 0.
  const UInt32 pos = _positions[len] + ((value - _limits[len + 1]) >> (kNumBitsMax - len));
  if (pos >= _numSymbols) return 0xFFFF;
  return _symbols[pos];
}

CCoder::~CCoder() { SfxBigFree(_window); }

HRESULT CCoder::SetDecoderProperties(const Byte *data, UInt32 size) {
  // Only data[0] is read. The bit with value 2 selects 7 low distance bits, and the bit with value
  // 4 selects a Huffman tree for literals.
  if (size == 0) return E_INVALIDARG;
  _bigWindow = (data[0] & kFlagBigWindow) != 0;
  _literalsOn = (data[0] & kFlagLiteralTree) != 0;
  return S_OK;
}

HRESULT CCoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, UInt64 outSize,
                         IRatioProgress *progress) {
  // Create keeps a block of the same size, so repeated Code calls reuse the input buffer. The
  // window is allocated once and freed in the destructor.
  if (!_in.Stream.Create(kInBufSize) || !_out.Create(kWindowSize)) return E_OUTOFMEMORY;
  if (_window == nullptr) {
    _window = (Byte *)SfxBigAlloc(kWindowSize);
    if (_window == nullptr) return E_OUTOFMEMORY;
  }
  _in.Stream.SetStream(inStream);
  _in.Init();
  _out.SetStream(outStream);
  _out.Init();
  // No history from an earlier item: a match before the first byte copies zeros.
  memset(_window, 0, kWindowSize);

  const unsigned numDistanceLowBits = _bigWindow ? 7 : 6;
  const UInt32 minMatch = _literalsOn ? 3 : 2;
  try {
    if (_literalsOn) _literals.Read(_in, kNumLiterals);
    _lengths.Read(_in, kNumLengthSymbols);
    _distances.Read(_in, kNumDistanceSymbols);
  } catch (const CException &) {
    return S_FALSE;
  }

  UInt64 pos = 0;
  bool overrun = false;
  while (pos < outSize) {
    // Progress is reported when a step begins exactly on a multiple of 65536 output bytes,
    // including 0. A result other than S_OK from progress ends decoding.
    if ((pos & 0xFFFF) == 0 && progress != nullptr) {
      const UInt64 inSize = _in.GetProcessedSize();
      RINOK(progress->SetRatioInfo(&inSize, &pos));
    }
    // A 1 bit introduces a literal and a 0 bit introduces a match.
    if (_in.ReadBits(1) != 0) {
      UInt32 b;
      if (_literalsOn) {
        b = _literals.Decode(_in);
        if (b >= kNumLiterals) return S_FALSE;
      } else {
        b = _in.ReadBits(8);
      }
      _window[pos & (kWindowSize - 1)] = (Byte)b;
      _out.WriteByte((Byte)b);
      pos++;
      continue;
    }
    const UInt32 low = _in.ReadBits(numDistanceLowBits);
    const UInt32 high = _distances.Decode(_in);
    if (high >= kNumDistanceSymbols) return S_FALSE;
    // For example, with 7 low bits, low 5 and high 3 give 5 + 384 = 389, so the match copies from
    // 390 bytes back.
    const UInt32 distance = low + (high << numDistanceLowBits);
    const UInt32 sym = _lengths.Decode(_in);
    if (sym >= kNumLengthSymbols) return S_FALSE;
    UInt32 length = sym + minMatch;
    // Symbol 63 adds an 8-bit extra, so with the literal tree the longest match is 63 + 3 + 255 =
    // 321 bytes.
    if (sym == kLengthSymbolWithExtra) length += _in.ReadBits(8);
    // A match running past outSize is cut off there. Its bytes up to outSize are still written,
    // but the result becomes a data error.
    if (length > outSize - pos) {
      length = (UInt32)(outSize - pos);
      overrun = true;
    }
    for (; length != 0; length--, pos++) {
      // Before the first byte the window holds zeros.
      const Byte b = _window[(pos - distance - 1) & (kWindowSize - 1)];
      _window[pos & (kWindowSize - 1)] = b;
      _out.WriteByte(b);
    }
  }
  RINOK(_out.Flush());
  return overrun ? S_FALSE : S_OK;
}

HRESULT CCoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                     const UInt64 *outSize, IRatioProgress *progress) {
  if (outSize == nullptr) return E_INVALIDARG;
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, *outSize, progress);
    // The early S_FALSE returns in CodeReal skip its flush, so the bytes decoded so far are
    // written here. A flush failure replaces the data error.
    if (res == S_FALSE) {
      const HRESULT flushRes = _out.Flush();
      if (flushRes != S_OK) res = flushRes;
    }
  } catch (...) {
    res = SfxResultOfException(S_FALSE);
  }
  // Runs on every path, so the coder holds no stream between calls.
  _in.Stream.ReleaseStream();
  _out.ReleaseStream();
  return res;
}

}  // namespace NDecoder
}  // namespace NImplode
}  // namespace NCompress
