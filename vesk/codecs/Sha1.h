// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 2898): the hashing under
// WinZip AES key derivation and entry authentication, and the RAR 2.9 key derivation's SHA-1.
// Self-contained: compiled into the extraction library and into the self-extractor.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
  uint32_t state[5];
  uint64_t byteCount;
  uint8_t buffer[64];
};

void Sha1Init(Sha1Context* ctx);
// One 64-byte block through the compression function.
void Sha1Compile(Sha1Context* ctx, const uint8_t block[64]);
void Sha1Update(Sha1Context* ctx, const void* data, size_t length);
// Writes the 20-byte big-endian digest.
void Sha1Final(Sha1Context* ctx, uint8_t digest[20]);

// The RAR 2.9 key derivation's SHA-1. Unless handsOff, every block compiled is left holding the
// last sixteen schedule words in the machine's order: the context's buffer, and the caller's data
// for each whole block after the first one taken through the buffer (the keys depend on it).
void Sha1UpdateRar(Sha1Context* ctx, uint8_t* data, size_t length, bool handsOff);
// The five state words after padding; the context is wiped.
void Sha1FinalRar(Sha1Context* ctx, uint32_t digest[5], bool handsOff);

// Key length value that marks "key complete, data has started".
inline constexpr uint32_t kHmacKeyDone = 0xFFFFFFFFu;

struct HmacSha1Context {
  uint8_t keyBlock[64];
  Sha1Context sha;
  uint32_t keyLength;  // bytes of key taken so far, or kHmacKeyDone
};

// Key bytes may arrive in pieces; a key longer than 64 bytes is hashed down to 20.
int HmacSha1SetKey(const uint8_t* key, size_t length, HmacSha1Context* hmac);
void HmacSha1Data(const uint8_t* data, size_t length, HmacSha1Context* hmac);
// Writes the first n (at most 20) bytes of the MAC.
void HmacSha1End(uint8_t* out, size_t n, HmacSha1Context* hmac);

void Pbkdf2HmacSha1(const uint8_t* password, size_t length, const uint8_t* salt,
                    size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength);

