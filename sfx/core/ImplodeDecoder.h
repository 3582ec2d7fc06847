// Decoder of zip method 6 (Implode): LZ77 with a 4 or 8 KiB window and two or three
// Huffman trees sent in a run-length form at the start of the data.
#pragma once

#include "LsbBitReader.h"
#include "OutBuffer.h"

namespace NCompress {
namespace NImplode {
namespace NDecoder {

// A malformed tree or symbol; ends Code with a data error.
struct CException {};

class CHuffmanTree {
  static const unsigned kNumBitsMax = 16;
  UInt32 _limits[kNumBitsMax + 2];     // by length; _limits[17] = 0
  UInt32 _positions[kNumBitsMax + 1];  // first index of each length's group in _symbols
  UInt16 _symbols[256];
  unsigned _numSymbols = 0;

 public:
  // Reads the run-length form and builds the tree; throws CException when refused.
  void Read(CLsbBitReader &in, unsigned numSymbols);
  // A symbol, or a value at or above the alphabet size when the code is invalid.
  UInt32 Decode(CLsbBitReader &in) const;
};

class CCoder : public ICoder, public IDecoderSetProperties, public CUnknownImp {
  CLsbBitReader _in;
  COutBuffer _out;
  Byte *_window = nullptr;
  CHuffmanTree _literals;
  CHuffmanTree _lengths;
  CHuffmanTree _distances;
  bool _bigWindow = false;
  bool _literalsOn = false;

  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, UInt64 outSize,
                   IRatioProgress *progress);

 public:
  SFX_UNKNOWN_IMP2(ICoder, IDecoderSetProperties)
  CCoder() = default;
  virtual ~CCoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
};

}  // namespace NDecoder
}  // namespace NImplode
}  // namespace NCompress
