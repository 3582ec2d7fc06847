/*
 * Computes SHA-256 for CSha256. Update gathers input into 64-byte blocks in _buffer and hands each
 * full block to Transform, which folds it into the eight state words; _count, the total bytes
 * taken, alone tells how full _buffer is. Final pads the last block with the bit length, writes
 * the state big-endian and calls Init, so one object can hash one message after another. The round
 * temporaries and the state are wiped after use.
 */
#include "Sha256.h"

#include <cstring>

#include "BigEndian.h"
#include "Secret.h"

namespace {

// The 64 SHA-256 round constants; round i of Transform adds the i-th one.
const UInt32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline UInt32 Rotr(UInt32 x, unsigned n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

CSha256::~CSha256() {
  SfxWipeMemory(_state, sizeof(_state));
  SfxWipeMemory(_buffer, sizeof(_buffer));
}

void CSha256::Init() {
  static const UInt32 kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(_state, kInit, sizeof(_state));
  _count = 0;
}

void CSha256::Transform(const Byte *block) {
  UInt32 w[64];
  for (int i = 0; i < 16; i++) w[i] = GetBe32(block + i * 4);
  for (int i = 16; i < 64; i++) {
    const UInt32 s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const UInt32 s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  UInt32 v[8];
  memcpy(v, _state, sizeof(v));
  for (int i = 0; i < 64; i++) {
    const UInt32 s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
    const UInt32 ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const UInt32 t1 = v[7] + s1 + ch + kRoundConstants[i] + w[i];
    const UInt32 s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
    const UInt32 maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // Shifting v up one word gives h through b the old values of g through a. v[4] then holds the
    // old d, so adding t1 makes it the new e, and v[0] becomes the new a.
    memmove(v + 1, v, 7 * sizeof(UInt32));
    v[4] += t1;
    v[0] = t1 + s0 + maj;
  }
  for (int i = 0; i < 8; i++) _state[i] += v[i];
  SfxWipeMemory(w, sizeof(w));
  SfxWipeMemory(v, sizeof(v));
}

void CSha256::Update(const Byte *data, size_t size) {
  unsigned pos = (unsigned)(_count & 63);
  _count += size;
  while (size != 0) {
    // While the buffer is empty, whole blocks are hashed straight from the input without a copy.
    if (pos == 0 && size >= 64) {
      Transform(data);
      data += 64;
      size -= 64;
      continue;
    }
    // Example: with pos 60 and 10 bytes, 4 bytes complete the buffer and are hashed, then 6 bytes
    // start the next block.
    size_t n = 64 - pos;
    if (n > size) n = size;
    memcpy(_buffer + pos, data, n);
    pos += (unsigned)n;
    data += n;
    size -= n;
    if (pos == 64) {
      Transform(_buffer);
      pos = 0;
    }
  }
}

void CSha256::Final(Byte *digest) {
  const UInt64 bits = _count << 3;
  unsigned pos = (unsigned)(_count & 63);
  _buffer[pos++] = 0x80;
  // The 8-byte length needs bytes 56 to 63. With _count 56 the 0x80 lands at 56 and pos becomes
  // 57, so a padded block is hashed first and the length goes into a fresh one. With _count 55,
  // pos becomes 56 and the length fits.
  if (pos > 56) {
    memset(_buffer + pos, 0, 64 - pos);
    Transform(_buffer);
    pos = 0;
  }
  memset(_buffer + pos, 0, 56 - pos);
  SetBe32(_buffer + 56, (UInt32)(bits >> 32));
  SetBe32(_buffer + 60, (UInt32)bits);
  Transform(_buffer);
  for (int i = 0; i < 8; i++) SetBe32(digest + i * 4, _state[i]);
  Init();
}
