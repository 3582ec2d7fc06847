#include "Sha1.h"

#include <cstring>

#include "ByteOrder.h"
#include "winplat/secret.h"

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Inner and outer hash states keyed once, reused for every HMAC of a derivation.
struct HmacKeyedPair {
  Sha1Context inner;
  Sha1Context outer;
};

void HmacPrepare(const uint8_t* key, size_t length, HmacKeyedPair* pair) {
  uint8_t block[64] = {};
  if (length > 64) {
    Sha1Context h;
    Sha1Init(&h);
    Sha1Update(&h, key, length);
    Sha1Final(&h, block);
    winplat::WipeMemory(&h, sizeof h);
  } else if (length > 0) {
    memcpy(block, key, length);
  }
  for (uint8_t& b : block) b ^= 0x36;
  Sha1Init(&pair->inner);
  Sha1Update(&pair->inner, block, 64);
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5C;
  Sha1Init(&pair->outer);
  Sha1Update(&pair->outer, block, 64);
  winplat::WipeMemory(block, sizeof block);
}

void HmacRun(const HmacKeyedPair& pair, const uint8_t* a, size_t aLength, const uint8_t* b,
             size_t bLength, uint8_t mac[20]) {
  Sha1Context h = pair.inner;
  Sha1Update(&h, a, aLength);
  if (bLength) Sha1Update(&h, b, bLength);
  uint8_t inner[20];
  Sha1Final(&h, inner);
  h = pair.outer;
  Sha1Update(&h, inner, 20);
  Sha1Final(&h, mac);
  winplat::WipeMemory(&h, sizeof h);
  winplat::WipeMemory(inner, sizeof inner);
}

}  // namespace

void Sha1Init(Sha1Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
  ctx->byteCount = 0;
  memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void Sha1Compile(Sha1Context* ctx, const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3],
           e = ctx->state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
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
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
}

void Sha1Update(Sha1Context* ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t used = size_t(ctx->byteCount & 63);
  ctx->byteCount += length;
  if (used) {
    size_t take = 64 - used < length ? 64 - used : length;
    memcpy(ctx->buffer + used, p, take);
    p += take;
    length -= take;
    if (used + take < 64) return;
    Sha1Compile(ctx, ctx->buffer);
  }
  while (length >= 64) {
    Sha1Compile(ctx, p);
    p += 64;
    length -= 64;
  }
  if (length) memcpy(ctx->buffer, p, length);
}

void Sha1Final(Sha1Context* ctx, uint8_t digest[20]) {
  uint64_t bits = ctx->byteCount * 8;
  size_t used = size_t(ctx->byteCount & 63);
  ctx->buffer[used++] = 0x80;
  if (used > 56) {
    memset(ctx->buffer + used, 0, 64 - used);
    Sha1Compile(ctx, ctx->buffer);
    used = 0;
  }
  memset(ctx->buffer + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
  Sha1Compile(ctx, ctx->buffer);
  for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, ctx->state[i]);
}

int HmacSha1SetKey(const uint8_t* key, size_t length, HmacSha1Context* hmac) {
  if (hmac->keyLength == kHmacKeyDone) return 0;
  size_t have = hmac->keyLength;
  if (have + length <= 64) {
    memcpy(hmac->keyBlock + have, key, length);
  } else {
    // Past 64 bytes the key is replaced by its hash: collect it in the SHA-1 state.
    if (have <= 64) {
      Sha1Init(&hmac->sha);
      Sha1Update(&hmac->sha, hmac->keyBlock, have);
    }
    Sha1Update(&hmac->sha, key, length);
  }
  hmac->keyLength = uint32_t(have + length);
  return 0;
}

static void HmacStartData(HmacSha1Context* hmac) {
  if (hmac->keyLength == kHmacKeyDone) return;
  if (hmac->keyLength > 64) {
    Sha1Final(&hmac->sha, hmac->keyBlock);
    hmac->keyLength = 20;
  }
  memset(hmac->keyBlock + hmac->keyLength, 0, 64 - hmac->keyLength);
  for (uint8_t& b : hmac->keyBlock) b ^= 0x36;
  Sha1Init(&hmac->sha);
  Sha1Update(&hmac->sha, hmac->keyBlock, 64);
  hmac->keyLength = kHmacKeyDone;
}

void HmacSha1Data(const uint8_t* data, size_t length, HmacSha1Context* hmac) {
  HmacStartData(hmac);
  Sha1Update(&hmac->sha, data, length);
}

void HmacSha1End(uint8_t* out, size_t n, HmacSha1Context* hmac) {
  HmacStartData(hmac);
  uint8_t digest[20];
  Sha1Final(&hmac->sha, digest);
  for (uint8_t& b : hmac->keyBlock) b ^= 0x36 ^ 0x5C;
  Sha1Init(&hmac->sha);
  Sha1Update(&hmac->sha, hmac->keyBlock, 64);
  Sha1Update(&hmac->sha, digest, 20);
  Sha1Final(&hmac->sha, digest);
  memcpy(out, digest, n < 20 ? n : 20);
  winplat::WipeMemory(digest, sizeof digest);
}

void Pbkdf2HmacSha1(const uint8_t* password, size_t length, const uint8_t* salt,
                    size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  HmacKeyedPair pair;
  HmacPrepare(password, length, &pair);
  uint8_t u[20], block[20];
  for (uint32_t index = 1; outLength > 0; ++index) {
    uint8_t be[4];
    StoreBe32(be, index);
    HmacRun(pair, salt, saltLength, be, 4, u);
    memcpy(block, u, 20);
    for (uint32_t i = 1; i < iterations; ++i) {
      HmacRun(pair, u, 20, nullptr, 0, u);
      for (int j = 0; j < 20; ++j) block[j] ^= u[j];
    }
    size_t take = outLength < 20 ? outLength : 20;
    memcpy(out, block, take);
    out += take;
    outLength -= take;
  }
  winplat::WipeMemory(&pair, sizeof pair);
  winplat::WipeMemory(u, sizeof u);
  winplat::WipeMemory(block, sizeof block);
}
