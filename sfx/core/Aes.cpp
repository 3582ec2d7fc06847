#include "Aes.h"

#include <cstring>

#include "BigEndian.h"
#include "Secret.h"

namespace {

constexpr Byte Xtime(Byte x) { return (Byte)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
constexpr Byte Mul(Byte a, Byte b) {
  Byte r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}
constexpr Byte Rotl8(Byte x, unsigned n) { return (Byte)((x << n) | (x >> (8 - n))); }

// The tables are built by the compiler: nothing to initialise at run time, nothing to race.
struct CTables {
  Byte Sbox[256] = {};
  Byte InvSbox[256] = {};
  UInt32 Enc[256] = {};
  UInt32 Dec[256] = {};
};

constexpr CTables MakeTables() {
  CTables t;
  Byte p = 1, q = 1;
  do {
    p = (Byte)(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
    q ^= (Byte)(q << 1);
    q ^= (Byte)(q << 2);
    q ^= (Byte)(q << 4);
    if (q & 0x80) q ^= 0x09;
    const Byte x = (Byte)(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
    t.Sbox[p] = (Byte)(x ^ 0x63);
  } while (p != 1);
  t.Sbox[0] = 0x63;
  for (int i = 0; i < 256; i++) t.InvSbox[t.Sbox[i]] = (Byte)i;
  for (int i = 0; i < 256; i++) {
    const Byte s = t.Sbox[i];
    t.Enc[i] = ((UInt32)Mul(s, 2) << 24) | ((UInt32)s << 16) | ((UInt32)s << 8) | Mul(s, 3);
    const Byte v = t.InvSbox[i];
    t.Dec[i] = ((UInt32)Mul(v, 14) << 24) | ((UInt32)Mul(v, 9) << 16) | ((UInt32)Mul(v, 13) << 8) | Mul(v, 11);
  }
  return t;
}

constexpr CTables kT = MakeTables();

inline UInt32 Ror(UInt32 x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline UInt32 E0(UInt32 i) { return kT.Enc[i & 0xFF]; }
inline UInt32 D0(UInt32 i) { return kT.Dec[i & 0xFF]; }
inline UInt32 SubWord(UInt32 w) {
  return ((UInt32)kT.Sbox[w >> 24] << 24) | ((UInt32)kT.Sbox[(w >> 16) & 0xFF] << 16) |
         ((UInt32)kT.Sbox[(w >> 8) & 0xFF] << 8) | kT.Sbox[w & 0xFF];
}

}  // namespace

CAesKey::~CAesKey() { SfxWipeMemory(RoundKeys, sizeof(RoundKeys)); }

bool AesSetEncodeKey(CAesKey &key, const Byte *data, unsigned keySize) {
  if (keySize != 16 && keySize != 24 && keySize != 32) return false;
  const unsigned nk = keySize / 4;
  key.NumRounds = nk + 6;
  const unsigned total = 4 * (key.NumRounds + 1);
  UInt32 *w = key.RoundKeys;
  for (unsigned i = 0; i < nk; i++) w[i] = GetBe32(data + 4 * i);
  Byte rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    UInt32 t = w[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ ((UInt32)rcon << 24);
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return true;
}

bool AesSetDecodeKey(CAesKey &key, const Byte *data, unsigned keySize) {
  if (!AesSetEncodeKey(key, data, keySize)) return false;
  // The equivalent inverse cipher: round keys in reverse order, the inner ones through
  // InvMixColumns.
  UInt32 *w = key.RoundKeys;
  const unsigned n = key.NumRounds;
  for (unsigned i = 0, j = 4 * n; i < j; i += 4, j -= 4)
    for (unsigned k = 0; k < 4; k++) {
      const UInt32 t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  for (unsigned i = 4; i < 4 * n; i++) {
    const UInt32 v = w[i];
    w[i] = D0(kT.Sbox[v >> 24]) ^ Ror(D0(kT.Sbox[(v >> 16) & 0xFF]), 8) ^ Ror(D0(kT.Sbox[(v >> 8) & 0xFF]), 16) ^
           Ror(D0(kT.Sbox[v & 0xFF]), 24);
  }
  return true;
}

void AesEncodeBlock(const CAesKey &key, const Byte *in, Byte *out) {
  const UInt32 *rk = key.RoundKeys;
  UInt32 s0 = GetBe32(in) ^ rk[0], s1 = GetBe32(in + 4) ^ rk[1], s2 = GetBe32(in + 8) ^ rk[2],
         s3 = GetBe32(in + 12) ^ rk[3];
  for (unsigned r = 1; r < key.NumRounds; r++) {
    rk += 4;
    const UInt32 t0 = E0(s0 >> 24) ^ Ror(E0(s1 >> 16), 8) ^ Ror(E0(s2 >> 8), 16) ^ Ror(E0(s3), 24) ^ rk[0];
    const UInt32 t1 = E0(s1 >> 24) ^ Ror(E0(s2 >> 16), 8) ^ Ror(E0(s3 >> 8), 16) ^ Ror(E0(s0), 24) ^ rk[1];
    const UInt32 t2 = E0(s2 >> 24) ^ Ror(E0(s3 >> 16), 8) ^ Ror(E0(s0 >> 8), 16) ^ Ror(E0(s1), 24) ^ rk[2];
    const UInt32 t3 = E0(s3 >> 24) ^ Ror(E0(s0 >> 16), 8) ^ Ror(E0(s1 >> 8), 16) ^ Ror(E0(s2), 24) ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const Byte *S = kT.Sbox;
  auto last = [&](UInt32 a, UInt32 b, UInt32 c, UInt32 d, UInt32 k) {
    return (((UInt32)S[a >> 24] << 24) | ((UInt32)S[(b >> 16) & 0xFF] << 16) | ((UInt32)S[(c >> 8) & 0xFF] << 8) |
            S[d & 0xFF]) ^
           k;
  };
  SetBe32(out, last(s0, s1, s2, s3, rk[0]));
  SetBe32(out + 4, last(s1, s2, s3, s0, rk[1]));
  SetBe32(out + 8, last(s2, s3, s0, s1, rk[2]));
  SetBe32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void AesDecodeBlock(const CAesKey &key, const Byte *in, Byte *out) {
  const UInt32 *rk = key.RoundKeys;
  UInt32 s0 = GetBe32(in) ^ rk[0], s1 = GetBe32(in + 4) ^ rk[1], s2 = GetBe32(in + 8) ^ rk[2],
         s3 = GetBe32(in + 12) ^ rk[3];
  for (unsigned r = 1; r < key.NumRounds; r++) {
    rk += 4;
    const UInt32 t0 = D0(s0 >> 24) ^ Ror(D0(s3 >> 16), 8) ^ Ror(D0(s2 >> 8), 16) ^ Ror(D0(s1), 24) ^ rk[0];
    const UInt32 t1 = D0(s1 >> 24) ^ Ror(D0(s0 >> 16), 8) ^ Ror(D0(s3 >> 8), 16) ^ Ror(D0(s2), 24) ^ rk[1];
    const UInt32 t2 = D0(s2 >> 24) ^ Ror(D0(s1 >> 16), 8) ^ Ror(D0(s0 >> 8), 16) ^ Ror(D0(s3), 24) ^ rk[2];
    const UInt32 t3 = D0(s3 >> 24) ^ Ror(D0(s2 >> 16), 8) ^ Ror(D0(s1 >> 8), 16) ^ Ror(D0(s0), 24) ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const Byte *S = kT.InvSbox;
  auto last = [&](UInt32 a, UInt32 b, UInt32 c, UInt32 d, UInt32 k) {
    return (((UInt32)S[a >> 24] << 24) | ((UInt32)S[(b >> 16) & 0xFF] << 16) | ((UInt32)S[(c >> 8) & 0xFF] << 8) |
            S[d & 0xFF]) ^
           k;
  };
  SetBe32(out, last(s0, s3, s2, s1, rk[0]));
  SetBe32(out + 4, last(s1, s0, s3, s2, rk[1]));
  SetBe32(out + 8, last(s2, s1, s0, s3, rk[2]));
  SetBe32(out + 12, last(s3, s2, s1, s0, rk[3]));
}

void AesCbcDecode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks) {
  Byte cipher[16], plain[16];
  for (; numBlocks != 0; numBlocks--, data += 16) {
    memcpy(cipher, data, 16);
    AesDecodeBlock(key, cipher, plain);
    for (int i = 0; i < 16; i++) data[i] = plain[i] ^ iv[i];
    memcpy(iv, cipher, 16);
  }
  SfxWipeMemory(plain, sizeof(plain));
}

void AesCbcEncode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks) {
  for (; numBlocks != 0; numBlocks--, data += 16) {
    for (int i = 0; i < 16; i++) iv[i] ^= data[i];
    AesEncodeBlock(key, iv, iv);
    memcpy(data, iv, 16);
  }
}

CAesCtr::~CAesCtr() {
  SfxWipeMemory(_stream, sizeof(_stream));
  SfxWipeMemory(_counter, sizeof(_counter));
}

bool CAesCtr::SetKey(const Byte *data, unsigned keySize) {
  Reset();
  return AesSetEncodeKey(_key, data, keySize);
}

void CAesCtr::Reset() {
  memset(_counter, 0, sizeof(_counter));
  _pos = 16;
}

void CAesCtr::Crypt(Byte *data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    if (_pos == 16) {
      for (int k = 0; k < 16 && ++_counter[k] == 0; k++) {
      }
      AesEncodeBlock(_key, _counter, _stream);
      _pos = 0;
    }
    data[i] ^= _stream[_pos++];
  }
}

CAesCbcDecoder::~CAesCbcDecoder() {
  SfxWipeMemory(_iv, sizeof(_iv));
  SfxWipeMemory(_chain, sizeof(_chain));
}

HRESULT CAesCbcDecoder::Init() {
  memcpy(_chain, _iv, 16);
  return S_OK;
}

UInt32 CAesCbcDecoder::Filter(Byte *data, UInt32 size) {
  if (size == 0) return 0;
  if (size < 16) return 16;
  size &= ~(UInt32)15;
  if (_keySet) AesCbcDecode(_key, _chain, data, size / 16);
  return size;
}

HRESULT CAesCbcDecoder::SetKey(const Byte *data, UInt32 size) {
  if (!AesSetDecodeKey(_key, data, size)) return E_INVALIDARG;
  _keySet = true;
  return S_OK;
}

HRESULT CAesCbcDecoder::SetInitVector(const Byte *data, UInt32 size) {
  if (size != 16) return E_INVALIDARG;
  memcpy(_iv, data, 16);
  return Init();
}
