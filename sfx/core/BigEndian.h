// Big-endian 32-bit words, as the hashes and the cipher read and write them.
#pragma once

#include "SfxTypes.h"

inline UInt32 GetBe32(const Byte *p) {
  return ((UInt32)p[0] << 24) | ((UInt32)p[1] << 16) | ((UInt32)p[2] << 8) | p[3];
}

inline void SetBe32(Byte *p, UInt32 v) {
  p[0] = (Byte)(v >> 24);
  p[1] = (Byte)(v >> 16);
  p[2] = (Byte)(v >> 8);
  p[3] = (Byte)v;
}
