// SHA-256 (FIPS 180-4): the key derivation of 7z encryption.
#pragma once

#include "SfxTypes.h"

constexpr unsigned kSha256DigestSize = 32;

class CSha256 {
  UInt32 _state[8];
  UInt64 _count = 0;
  Byte _buffer[64];

  void Transform(const Byte *block);

 public:
  CSha256() { Init(); }
  ~CSha256();
  void Init();
  void Update(const Byte *data, size_t size);
  void Final(Byte *digest);
};
