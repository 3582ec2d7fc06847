/*
 * Expands AES keys and transforms single 16-byte blocks using tables that the compiler builds from
 * the field arithmetic below. MakeTables derives the S-box, its inverse and one packed MixColumns
 * column table for each direction. The round loops rotate that single column table by 8, 16 and 24
 * bits to stand in for the other three columns. AesKeySetDecode starts from the encryption
 * schedule and reshapes it, so AesBlockDecode has the same round structure as AesBlockEncode. A
 * key must be prepared by the matching set-up function before it is passed to a block call.
 */
#include "AesBlock.h"

#include "ByteOrder.h"

namespace {

// Multiplies by x in GF(2^8), reducing by the AES polynomial when the top bit falls off. For
// example, 0x80 becomes 0x00 ^ 0x1B = 0x1B.
constexpr uint8_t Xtime(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Shift-and-add multiplication: for each set bit of b, the current multiple of a is XORed in.
// Mul(s, 3) is therefore Xtime(s) ^ s.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}
constexpr uint8_t Rotl8(uint8_t x, unsigned n) { return (uint8_t)((x << n) | (x >> (8 - n))); }

// The tables are built by the compiler: nothing to initialise at run time, nothing to race.
struct CTables {
  uint8_t Sbox[256] = {};
  uint8_t InvSbox[256] = {};
  uint32_t Enc[256] = {};
  uint32_t Dec[256] = {};
};

constexpr CTables MakeTables() {
  CTables t;
  uint8_t p = 1, q = 1;
  // p steps through the powers of 3, since p ^ 2p = 3p, while q steps through their inverses.
  // Because 3 generates all 255 nonzero elements, every nonzero index is written exactly once
  // before p returns to 1.
  do {
    p = (uint8_t)(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
    q ^= (uint8_t)(q << 1);
    q ^= (uint8_t)(q << 2);
    q ^= (uint8_t)(q << 4);
    if (q & 0x80) q ^= 0x09;
    const uint8_t x = (uint8_t)(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
    t.Sbox[p] = (uint8_t)(x ^ 0x63);
  } while (p != 1);
  // 0 has no inverse and is never reached by the loop, so its entry is set directly.
  t.Sbox[0] = 0x63;
  for (int i = 0; i < 256; i++) t.InvSbox[t.Sbox[i]] = (uint8_t)i;
  for (int i = 0; i < 256; i++) {
    const uint8_t s = t.Sbox[i];
    // Packs the column (2s, s, s, 3s) with the most significant byte first. The other three
    // columns are this word rotated.
    t.Enc[i] = ((uint32_t)Mul(s, 2) << 24) | ((uint32_t)s << 16) | ((uint32_t)s << 8) | Mul(s, 3);
    const uint8_t v = t.InvSbox[i];
    // Packs (14v, 9v, 13v, 11v) of the inverse S-box value, which is the InvMixColumns column.
    t.Dec[i] = ((uint32_t)Mul(v, 14) << 24) | ((uint32_t)Mul(v, 9) << 16) | ((uint32_t)Mul(v, 13) << 8) | Mul(v, 11);
  }
  return t;
}

constexpr CTables kT = MakeTables();

inline uint32_t Ror(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t E0(uint32_t i) { return kT.Enc[i & 0xFF]; }
inline uint32_t D0(uint32_t i) { return kT.Dec[i & 0xFF]; }
inline uint32_t SubWord(uint32_t w) {
  return ((uint32_t)kT.Sbox[w >> 24] << 24) | ((uint32_t)kT.Sbox[(w >> 16) & 0xFF] << 16) |
         ((uint32_t)kT.Sbox[(w >> 8) & 0xFF] << 8) | kT.Sbox[w & 0xFF];
}

}  // namespace

bool AesKeySetEncode(AesKey *key, const uint8_t *data, unsigned keySize) {
  if (keySize != 16 && keySize != 24 && keySize != 32) return false;
  // nk words of key give 10, 12 or 14 rounds. total is 44, 52 or 60 words, which fits roundKeys.
  const unsigned nk = keySize / 4;
  key->rounds = nk + 6;
  const unsigned total = 4 * (key->rounds + 1);
  uint32_t *w = key->roundKeys;
  for (unsigned i = 0; i < nk; i++) w[i] = LoadBe32(data + 4 * i);
  uint8_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    // Every nk-th word is rotated, substituted and XORed with rcon. rcon doubles in the field: 1,
    // 2, 4, up to 0x80, then 0x1B, then 0x36.
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ ((uint32_t)rcon << 24);
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return true;
}

bool AesKeySetDecode(AesKey *key, const uint8_t *data, unsigned keySize) {
  if (!AesKeySetEncode(key, data, keySize)) return false;
  // The equivalent inverse cipher: round keys in reverse order, the inner ones through
  // InvMixColumns.
  uint32_t *w = key->roundKeys;
  const unsigned n = key->rounds;
  // Swaps the four-word groups from both ends inward. The loop stops when i and j meet at the
  // middle group.
  for (unsigned i = 0, j = 4 * n; i < j; i += 4, j -= 4)
    for (unsigned k = 0; k < 4; k++) {
      const uint32_t t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  // Skips the first and last groups. Applying D0 to the S-box output cancels the inverse S-box
  // built into Dec, leaving only InvMixColumns.
  for (unsigned i = 4; i < 4 * n; i++) {
    const uint32_t v = w[i];
    w[i] = D0(kT.Sbox[v >> 24]) ^ Ror(D0(kT.Sbox[(v >> 16) & 0xFF]), 8) ^ Ror(D0(kT.Sbox[(v >> 8) & 0xFF]), 16) ^
           Ror(D0(kT.Sbox[v & 0xFF]), 24);
  }
  return true;
}

void AesBlockEncode(const AesKey *key, const uint8_t *in, uint8_t *out) {
  const uint32_t *rk = key->roundKeys;
  uint32_t s0 = LoadBe32(in) ^ rk[0], s1 = LoadBe32(in + 4) ^ rk[1], s2 = LoadBe32(in + 8) ^ rk[2],
         s3 = LoadBe32(in + 12) ^ rk[3];
  // Each full round combines SubBytes, ShiftRows and MixColumns. ShiftRows comes from taking
  // successive bytes of s0, s1, s2 and s3 in rotated order.
  for (unsigned r = 1; r < key->rounds; r++) {
    rk += 4;
    const uint32_t t0 = E0(s0 >> 24) ^ Ror(E0(s1 >> 16), 8) ^ Ror(E0(s2 >> 8), 16) ^ Ror(E0(s3), 24) ^ rk[0];
    const uint32_t t1 = E0(s1 >> 24) ^ Ror(E0(s2 >> 16), 8) ^ Ror(E0(s3 >> 8), 16) ^ Ror(E0(s0), 24) ^ rk[1];
    const uint32_t t2 = E0(s2 >> 24) ^ Ror(E0(s3 >> 16), 8) ^ Ror(E0(s0 >> 8), 16) ^ Ror(E0(s1), 24) ^ rk[2];
    const uint32_t t3 = E0(s3 >> 24) ^ Ror(E0(s0 >> 16), 8) ^ Ror(E0(s1 >> 8), 16) ^ Ror(E0(s2), 24) ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t *S = kT.Sbox;
  // The final round has no MixColumns, so it uses the plain S-box.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return (((uint32_t)S[a >> 24] << 24) | ((uint32_t)S[(b >> 16) & 0xFF] << 16) | ((uint32_t)S[(c >> 8) & 0xFF] << 8) |
            S[d & 0xFF]) ^
           k;
  };
  // Output is stored only after the whole state is held in s0 to s3, which is why in and out may
  // alias.
  StoreBe32(out, last(s0, s1, s2, s3, rk[0]));
  StoreBe32(out + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBe32(out + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBe32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void AesBlockDecode(const AesKey *key, const uint8_t *in, uint8_t *out) {
  const uint32_t *rk = key->roundKeys;
  uint32_t s0 = LoadBe32(in) ^ rk[0], s1 = LoadBe32(in + 4) ^ rk[1], s2 = LoadBe32(in + 8) ^ rk[2],
         s3 = LoadBe32(in + 12) ^ rk[3];
  for (unsigned r = 1; r < key->rounds; r++) {
    rk += 4;
    // Bytes are taken in the opposite rotation to encryption (s3 before s2), which gives the
    // inverse ShiftRows.
    const uint32_t t0 = D0(s0 >> 24) ^ Ror(D0(s3 >> 16), 8) ^ Ror(D0(s2 >> 8), 16) ^ Ror(D0(s1), 24) ^ rk[0];
    const uint32_t t1 = D0(s1 >> 24) ^ Ror(D0(s0 >> 16), 8) ^ Ror(D0(s3 >> 8), 16) ^ Ror(D0(s2), 24) ^ rk[1];
    const uint32_t t2 = D0(s2 >> 24) ^ Ror(D0(s1 >> 16), 8) ^ Ror(D0(s0 >> 8), 16) ^ Ror(D0(s3), 24) ^ rk[2];
    const uint32_t t3 = D0(s3 >> 24) ^ Ror(D0(s2 >> 16), 8) ^ Ror(D0(s1 >> 8), 16) ^ Ror(D0(s0), 24) ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t *S = kT.InvSbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return (((uint32_t)S[a >> 24] << 24) | ((uint32_t)S[(b >> 16) & 0xFF] << 16) | ((uint32_t)S[(c >> 8) & 0xFF] << 8) |
            S[d & 0xFF]) ^
           k;
  };
  StoreBe32(out, last(s0, s3, s2, s1, rk[0]));
  StoreBe32(out + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBe32(out + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBe32(out + 12, last(s3, s2, s1, s0, rk[3]));
}
