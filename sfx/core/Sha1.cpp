/*
 * Hashes data with SHA-1, streaming it through one 64-byte block buffer, and builds HMAC-SHA1 and
 * PBKDF2-HMAC-SHA1 on top of it. CHmacSha1 keeps two CSha1 states, inner and outer, that are keyed
 * once by SetKey and then resumed for each message. Pbkdf2HmacSha1 copies one keyed HMAC for every
 * iteration instead of keying again. Final re-initialises the hash, so an object is ready for a
 * new message, and key-dependent buffers are wiped before they go out of scope.
 */
#include "Sha1.h"

#include <cstring>

#include "BigEndian.h"
#include "Secret.h"

namespace {

// n must be 1..31, since a shift by 32 is undefined; the callers use 1, 5 and 30.
inline UInt32 Rotl(UInt32 x, unsigned n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

CSha1::~CSha1() {
  SfxWipeMemory(_state, sizeof(_state));
  SfxWipeMemory(_buffer, sizeof(_buffer));
}

void CSha1::Init() {
  _state[0] = 0x67452301;
  _state[1] = 0xEFCDAB89;
  _state[2] = 0x98BADCFE;
  _state[3] = 0x10325476;
  _state[4] = 0xC3D2E1F0;
  _count = 0;
}

// Expands the 16 big-endian words into an 80-word schedule, runs four groups of 20 steps, each
// with its own function and constant, and adds the result into the state.
void CSha1::Transform(const Byte *block) {
  UInt32 w[80];
  for (int i = 0; i < 16; i++) w[i] = GetBe32(block + i * 4);
  for (int i = 16; i < 80; i++) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  UInt32 a = _state[0], b = _state[1], c = _state[2], d = _state[3], e = _state[4];
  for (int i = 0; i < 80; i++) {
    UInt32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const UInt32 t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  _state[0] += a;
  _state[1] += b;
  _state[2] += c;
  _state[3] += d;
  _state[4] += e;
  SfxWipeMemory(w, sizeof(w));
}

void CSha1::Update(const Byte *data, size_t size) {
  // _count is the total number of bytes and the block size is a power of two, so the mask gives
  // the offset in the partial block; for example, 70 bytes give 6.
  unsigned pos = (unsigned)(_count & (kSha1BlockSize - 1));
  _count += size;
  while (size != 0) {
    // When no bytes are buffered, whole blocks are hashed straight from the input without a copy.
    if (pos == 0 && size >= kSha1BlockSize) {
      Transform(data);
      data += kSha1BlockSize;
      size -= kSha1BlockSize;
      continue;
    }
    size_t n = kSha1BlockSize - pos;
    if (n > size) n = size;
    memcpy(_buffer + pos, data, n);
    pos += (unsigned)n;
    data += n;
    size -= n;
    if (pos == kSha1BlockSize) {
      Transform(_buffer);
      pos = 0;
    }
  }
}

void CSha1::Final(Byte *digest) {
  const UInt64 bits = _count << 3;
  unsigned pos = (unsigned)(_count & (kSha1BlockSize - 1));
  _buffer[pos++] = 0x80;
  // The 8-byte length needs offsets 56..63: with 60 bytes buffered, pos becomes 61, so this block
  // is padded and hashed, and the length goes into a fresh block.
  if (pos > kSha1BlockSize - 8) {
    memset(_buffer + pos, 0, kSha1BlockSize - pos);
    Transform(_buffer);
    pos = 0;
  }
  memset(_buffer + pos, 0, kSha1BlockSize - 8 - pos);
  SetBe32(_buffer + 56, (UInt32)(bits >> 32));
  SetBe32(_buffer + 60, (UInt32)bits);
  Transform(_buffer);
  for (int i = 0; i < 5; i++) SetBe32(digest + i * 4, _state[i]);
  Init();
}

void CHmacSha1::SetKey(const Byte *key, size_t keySize) {
  Byte block[kSha1BlockSize] = {};
  if (keySize > kSha1BlockSize) {
    CSha1 sha;
    sha.Update(key, keySize);
    sha.Final(block);
  } else if (keySize != 0) {
    memcpy(block, key, keySize);
  }
  for (Byte &b : block) b ^= 0x36;
  _inner.Init();
  _inner.Update(block, kSha1BlockSize);
  // XOR with 0x36 ^ 0x5C turns the inner pad into the outer pad without keeping the key.
  for (Byte &b : block) b ^= 0x36 ^ 0x5C;
  _outer.Init();
  _outer.Update(block, kSha1BlockSize);
  SfxWipeMemory(block, sizeof(block));
}

void CHmacSha1::Final(Byte *mac, size_t digestSize) {
  Byte digest[kSha1DigestSize];
  _inner.Final(digest);
  _outer.Update(digest, kSha1DigestSize);
  _outer.Final(digest);
  memcpy(mac, digest, digestSize < kSha1DigestSize ? digestSize : kSha1DigestSize);
  SfxWipeMemory(digest, sizeof(digest));
}

void Pbkdf2HmacSha1(const Byte *password, size_t passwordSize, const Byte *salt, size_t saltSize,
                    UInt32 numIterations, Byte *key, size_t keySize) {
  CHmacSha1 base;
  base.SetKey(password, passwordSize);
  for (UInt32 blockIndex = 1; keySize != 0; blockIndex++) {
    // Each output block i is U1 = HMAC(salt || be32(i)) XOR U2 ... Uc; a numIterations of 0 acts
    // as 1.
    CHmacSha1 mac = base;
    mac.Update(salt, saltSize);
    Byte counter[4];
    SetBe32(counter, blockIndex);
    mac.Update(counter, 4);
    Byte u[kSha1DigestSize], t[kSha1DigestSize];
    mac.Final(u, kSha1DigestSize);
    memcpy(t, u, kSha1DigestSize);
    for (UInt32 i = 1; i < numIterations; i++) {
      mac = base;
      mac.Update(u, kSha1DigestSize);
      mac.Final(u, kSha1DigestSize);
      for (unsigned j = 0; j < kSha1DigestSize; j++) t[j] ^= u[j];
    }
    // A 32-byte key takes 20 bytes from block 1 and 12 from block 2.
    const size_t n = keySize < kSha1DigestSize ? keySize : kSha1DigestSize;
    memcpy(key, t, n);
    key += n;
    keySize -= n;
    SfxWipeMemory(u, sizeof(u));
    SfxWipeMemory(t, sizeof(t));
  }
}
