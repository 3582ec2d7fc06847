// The self-extractor's hash objects over the shared SHA-1, HMAC-SHA1 and PBKDF2 (Sha1.h, built
// from the extraction library's codec folder).
#pragma once

#include "Secret.h"
#include "Sha1.h"
#include "SfxTypes.h"

constexpr unsigned kSha1DigestSize = 20;
constexpr unsigned kSha1BlockSize = 64;

class CSha1 {
  Sha1Context _ctx;

 public:
  CSha1() { Init(); }
  ~CSha1() { SfxWipeMemory(&_ctx, sizeof(_ctx)); }
  void Init() { Sha1Init(&_ctx); }
  void Update(const Byte *data, size_t size) { Sha1Update(&_ctx, data, size); }
  // Writes the digest and starts again.
  void Final(Byte *digest) {
    Sha1Final(&_ctx, digest);
    Init();
  }
};

// Keyed once; a copy of a keyed object computes a code of its own.
class CHmacSha1 {
  HmacSha1Context _ctx{};

 public:
  ~CHmacSha1() { SfxWipeMemory(&_ctx, sizeof(_ctx)); }
  void SetKey(const Byte *key, size_t keySize) {
    SfxWipeMemory(&_ctx, sizeof(_ctx));
    _ctx = HmacSha1Context{};
    HmacSha1SetKey(key, keySize, &_ctx);
    HmacSha1Data(key, 0, &_ctx);  // the key is complete: the inner hash starts
  }
  void Update(const Byte *data, size_t size) { HmacSha1Data(data, size, &_ctx); }
  // digestSize up to 20: the code is cut to its first bytes.
  void Final(Byte *mac, size_t digestSize) { HmacSha1End(mac, digestSize, &_ctx); }
};
