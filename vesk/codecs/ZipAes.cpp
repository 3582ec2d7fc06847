#include "ZipAes.h"

#include <cstring>

#include "ByteOrder.h"
#include "winplat/secret.h"
#include <mutex>

namespace {

struct AesTables {
  uint8_t sbox[256];
  uint32_t round[4][256];  // the four rotations of the column-mixing table
  uint32_t rcon[10];
};

AesTables g_tables;
std::once_flag g_tablesOnce;

inline uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

void BuildTables() {
  // Walk the multiplicative group with generator 3 to get logs, then invert through them.
  uint8_t pow[256], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    pow[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ XTime(x));
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t inv = i == 0 ? 0 : pow[(255 - log[i]) % 255];
    uint8_t s = inv;
    uint8_t r = inv;
    for (int k = 0; k < 4; ++k) {
      r = uint8_t((r << 1) | (r >> 7));
      s ^= r;
    }
    g_tables.sbox[i] = uint8_t(s ^ 0x63);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = g_tables.sbox[i];
    uint8_t s2 = XTime(s);
    uint8_t s3 = uint8_t(s2 ^ s);
    uint32_t t = (uint32_t(s2) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | s3;
    for (int r = 0; r < 4; ++r) {
      g_tables.round[r][i] = t;
      t = (t >> 8) | (t << 24);
    }
  }
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i) {
    g_tables.rcon[i] = uint32_t(rc) << 24;
    rc = XTime(rc);
  }
}

inline uint32_t SubWord(uint32_t w) {
  const uint8_t* s = g_tables.sbox;
  return (uint32_t(s[w >> 24]) << 24) | (uint32_t(s[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(s[(w >> 8) & 0xFF]) << 8) | s[w & 0xFF];
}

int ExpandKey(const uint8_t* key, int nk, int rounds, ZipAesKeySchedule* schedule) {
  uint32_t* w = schedule->roundKeys;
  int total = 4 * (rounds + 1);
  for (int i = 0; i < nk; ++i) w[i] = LoadBe32(key + 4 * i);
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = SubWord((t << 8) | (t >> 24)) ^ g_tables.rcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    w[i] = w[i - nk] ^ t;
  }
  schedule->length = uint8_t(16 * rounds);
  return 0;
}

}  // namespace

int ZipAesGenerateTables() {
  std::call_once(g_tablesOnce, BuildTables);
  return 0;
}

int ZipAesExpandKey128(const uint8_t* key, ZipAesKeySchedule* s) { return ExpandKey(key, 4, 10, s); }
int ZipAesExpandKey192(const uint8_t* key, ZipAesKeySchedule* s) { return ExpandKey(key, 6, 12, s); }
int ZipAesExpandKey256(const uint8_t* key, ZipAesKeySchedule* s) { return ExpandKey(key, 8, 14, s); }

int ZipAesSetKey(const uint8_t* key, size_t keyLength, ZipAesKeySchedule* schedule) {
  ZipAesGenerateTables();
  switch (keyLength) {
    case 16: return ZipAesExpandKey128(key, schedule);
    case 24: return ZipAesExpandKey192(key, schedule);
    case 32: return ZipAesExpandKey256(key, schedule);
    default: return 1;
  }
}

int ZipAesEncryptBlock(const uint8_t in[16], uint8_t out[16], const ZipAesKeySchedule* schedule) {
  int rounds = schedule->length / 16;
  if (schedule->length % 16 != 0 || (rounds != 10 && rounds != 12 && rounds != 14)) return 1;
  const uint32_t* rk = schedule->roundKeys;
  const auto& T = g_tables.round;
  uint32_t s0 = LoadBe32(in) ^ rk[0], s1 = LoadBe32(in + 4) ^ rk[1];
  uint32_t s2 = LoadBe32(in + 8) ^ rk[2], s3 = LoadBe32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
    uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
    uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
    uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* S = g_tables.sbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(S[a >> 24]) << 24) | (uint32_t(S[(b >> 16) & 0xFF]) << 16) |
            (uint32_t(S[(c >> 8) & 0xFF]) << 8) | S[d & 0xFF]) ^ k;
  };
  StoreBe32(out, last(s0, s1, s2, s3, rk[0]));
  StoreBe32(out + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBe32(out + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBe32(out + 12, last(s3, s0, s1, s2, rk[3]));
  return 0;
}

int ZipAesInit(uint32_t mode, const uint8_t* password, size_t length, const uint8_t* salt,
               uint8_t verifier[2], ZipAesContext* context) {
  if (length > kZipAesMaxPassword) return -100;
  if (mode < 1 || mode > 3) return -101;
  ZipAesGenerateTables();
  memset(context, 0, sizeof *context);
  context->mode = mode;
  context->passwordLength = uint32_t(length);
  context->position = 16;
  size_t k = ZipAesKeyLength(mode);
  uint8_t derived[2 * 32 + 2];
  Pbkdf2HmacSha1(password, length, salt, ZipAesSaltLength(mode), kZipAesIterations, derived,
                 2 * k + 2);
  ZipAesSetKey(derived, k, &context->schedule);
  HmacSha1SetKey(derived + k, k, &context->hmac);
  verifier[0] = derived[2 * k];
  verifier[1] = derived[2 * k + 1];
  winplat::WipeMemory(derived, sizeof derived);
  return 0;
}

void ZipAesDecrypt(uint8_t* data, size_t length, ZipAesContext* context) {
  uint32_t pos = context->position;
  for (size_t i = 0; i < length; ++i) {
    if (pos == 16) {
      for (int j = 0; j < 8; ++j)
        if (++context->counter[j] != 0) break;
      ZipAesEncryptBlock(context->counter, context->keyStream, &context->schedule);
      pos = 0;
    }
    data[i] ^= context->keyStream[pos++];
  }
  context->position = pos;
}
