// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2 with HMAC-SHA1 (RFC 2898): the hashes
// beneath the zip ciphers.
#pragma once

#include "SfxTypes.h"

constexpr unsigned kSha1DigestSize = 20;
constexpr unsigned kSha1BlockSize = 64;

class CSha1 {
  UInt32 _state[5];
  UInt64 _count = 0;  // bytes hashed so far
  Byte _buffer[kSha1BlockSize];

  void Transform(const Byte *block);

 public:
  CSha1() { Init(); }
  ~CSha1();
  void Init();
  void Update(const Byte *data, size_t size);
  // Writes the digest and starts again.
  void Final(Byte *digest);
};

class CHmacSha1 {
  CSha1 _inner;
  CSha1 _outer;

 public:
  void SetKey(const Byte *key, size_t keySize);
  void Update(const Byte *data, size_t size) { _inner.Update(data, size); }
  // digestSize up to 20: the code is cut to its first bytes.
  void Final(Byte *mac, size_t digestSize);
};

// Fills key (keySize bytes) from password and salt.
void Pbkdf2HmacSha1(const Byte *password, size_t passwordSize, const Byte *salt, size_t saltSize,
                    UInt32 numIterations, Byte *key, size_t keySize);
