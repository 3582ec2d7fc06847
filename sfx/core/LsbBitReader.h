// Bit reader of the zip methods Shrink and Implode: least significant bit first over a
// buffered input; past the end every byte reads as FF and is counted.
#pragma once

#include "InBuffer.h"

class CLsbBitReader {
  UInt32 _value = 0;
  unsigned _numBits = 0;

 public:
  CInBuffer Stream;

  void Init() {
    Stream.Init();
    _value = 0;
    _numBits = 0;
  }
  // n up to 24 bits.
  UInt32 ReadBits(unsigned n) {
    while (_numBits < n) {
      _value |= (UInt32)Stream.ReadByte() << _numBits;
      _numBits += 8;
    }
    const UInt32 res = _value & ((1u << n) - 1);
    _value >>= n;
    _numBits -= n;
    return res;
  }
  // Bits wanted in stream order, MSB of the result first; not consumed.
  UInt32 PeekReversed(unsigned n) {
    while (_numBits < n) {
      _value |= (UInt32)Stream.ReadByte() << _numBits;
      _numBits += 8;
    }
    UInt32 res = 0;
    for (unsigned i = 0; i < n; i++) res = (res << 1) | ((_value >> i) & 1);
    return res;
  }
  void Skip(unsigned n) {
    _value >>= n;
    _numBits -= n;
  }
  // True when bits past the real input were used.
  bool ExtraBitsWereRead() const { return (UInt64)Stream.NumExtraBytes * 8 > _numBits; }
  UInt64 GetProcessedSize() const { return Stream.GetProcessedSize() - (_numBits >> 3); }
};
