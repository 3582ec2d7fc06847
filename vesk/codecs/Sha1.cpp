#include "Sha1.h"

#include <cstring>

#include "ByteOrder.h"

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Key material is cleared in a way the compiler may not drop.
void Wipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  while (size--) *p++ = 0;
}

// The compression function; scheduleOut (may be null) receives the last sixteen schedule words.
void Compile(uint32_t state[5], const uint8_t block[64], uint8_t* scheduleOut) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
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
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (scheduleOut) memcpy(scheduleOut, w + 64, 64);
}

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
    Wipe(&h, sizeof h);
  } else if (length > 0) {
    memcpy(block, key, length);
  }
  for (uint8_t& b : block) b ^= 0x36;
  Sha1Init(&pair->inner);
  Sha1Update(&pair->inner, block, 64);
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5C;
  Sha1Init(&pair->outer);
  Sha1Update(&pair->outer, block, 64);
  Wipe(block, sizeof block);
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
  Wipe(&h, sizeof h);
  Wipe(inner, sizeof inner);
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

void Sha1Compile(Sha1Context* ctx, const uint8_t block[64]) { Compile(ctx->state, block, nullptr); }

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

void Sha1UpdateRar(Sha1Context* ctx, uint8_t* data, size_t length, bool handsOff) {
  size_t j = size_t(ctx->byteCount & 63);
  ctx->byteCount += length;
  size_t i = 0;
  if (j + length > 63) {
    i = 64 - j;
    memcpy(ctx->buffer + j, data, i);
    Compile(ctx->state, ctx->buffer, handsOff ? nullptr : ctx->buffer);
    for (; i + 63 < length; i += 64) Compile(ctx->state, data + i, handsOff ? nullptr : data + i);
    j = 0;
  }
  if (length > i) memcpy(ctx->buffer + j, data + i, length - i);
}

void Sha1FinalRar(Sha1Context* ctx, uint32_t digest[5], bool handsOff) {
  uint8_t bits[8];
  uint64_t n = ctx->byteCount * 8;
  for (int i = 0; i < 8; i++) bits[i] = uint8_t(n >> (56 - 8 * i));
  uint8_t pad = 0x80;
  Sha1UpdateRar(ctx, &pad, 1, handsOff);
  while ((ctx->byteCount & 63) != 56) {
    uint8_t zero = 0;
    Sha1UpdateRar(ctx, &zero, 1, handsOff);
  }
  Sha1UpdateRar(ctx, bits, 8, handsOff);
  memcpy(digest, ctx->state, 20);
  Wipe(ctx, sizeof(*ctx));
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
  Wipe(digest, sizeof digest);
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
  Wipe(&pair, sizeof pair);
  Wipe(u, sizeof u);
  Wipe(block, sizeof block);
}
