/*
 * Implements the traditional PKWARE stream cipher and the WinZip AES layer with authentication.
 * ZipCrypto keeps three 32-bit keys, and each plaintext byte updates them through the CRC-32 table
 * and a multiply step. Each output byte comes from the third key. Decrypt and encrypt must feed
 * the plaintext in the same order, or the two sides drift apart. The AES half derives keys with
 * PBKDF2-HMAC-SHA1 and runs counter mode from a little-endian counter. It folds the ciphertext
 * into an HMAC whose first 10 bytes form the authentication code.
 */
#include "ZipCipher.h"

#include <cstring>

#include "AesBlock.h"
#include "Crc32.h"

namespace {

inline void ZipCryptoUpdateKeys(ZipCryptoKeys* keys, const uint32_t* table, uint8_t plain) {
  uint32_t* k = keys->key;
  // Key 0 is a CRC-32 step over the plain byte; key 1 adds its low byte and takes a multiply-add;
  // key 2 takes a CRC-32 step over key 1's top byte.
  k[0] = (k[0] >> 8) ^ table[(k[0] ^ plain) & 0xFF];
  k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
  k[2] = (k[2] >> 8) ^ table[(k[2] ^ (k[1] >> 24)) & 0xFF];
}

inline uint8_t ZipCryptoStreamByte(const ZipCryptoKeys* keys) {
  // Setting bit 1 of key 2's low 16 bits keeps the product from being zero.
  uint32_t t = (keys->key[2] & 0xFFFF) | 2;
  return uint8_t((t * (t ^ 1)) >> 8);
}

}  // namespace

void ZipCipherWipe(void* data, size_t size) {
  // volatile keeps the compiler from dropping stores to memory that is never read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  while (size--) *p++ = 0;
}

void ZipCryptoInitKeys(ZipCryptoKeys* keys, const uint8_t* password, size_t length) {
  const uint32_t* table = Crc32Tables();
  keys->key[0] = 0x12345678;
  keys->key[1] = 0x23456789;
  keys->key[2] = 0x34567890;
  // The fixed starting keys are advanced by each password byte; an empty password leaves them as
  // set.
  for (size_t i = 0; i < length; ++i) ZipCryptoUpdateKeys(keys, table, password[i]);
}

void ZipCryptoDecrypt(ZipCryptoKeys* keys, uint8_t* data, size_t length) {
  const uint32_t* table = Crc32Tables();
  for (size_t i = 0; i < length; ++i) {
    uint8_t plain = uint8_t(data[i] ^ ZipCryptoStreamByte(keys));
    // The keys advance with the recovered plaintext, matching the encrypt side.
    ZipCryptoUpdateKeys(keys, table, plain);
    data[i] = plain;
  }
}

void ZipCryptoEncrypt(ZipCryptoKeys* keys, uint8_t* data, size_t length) {
  const uint32_t* table = Crc32Tables();
  for (size_t i = 0; i < length; ++i) {
    uint8_t plain = data[i];
    data[i] = uint8_t(plain ^ ZipCryptoStreamByte(keys));
    // The keys take the plaintext, not the ciphertext, just as decryption does.
    ZipCryptoUpdateKeys(keys, table, plain);
  }
}

int ZipAesGenerateTables() { return 0; }  // the shared cipher's tables are built by the compiler

int ZipAesExpandKey128(const uint8_t* key, ZipAesKeySchedule* s) { return ZipAesSetKey(key, 16, s); }
int ZipAesExpandKey192(const uint8_t* key, ZipAesKeySchedule* s) { return ZipAesSetKey(key, 24, s); }
int ZipAesExpandKey256(const uint8_t* key, ZipAesKeySchedule* s) { return ZipAesSetKey(key, 32, s); }

int ZipAesSetKey(const uint8_t* key, size_t keyLength, ZipAesKeySchedule* schedule) {
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) return 1;
  AesKeySetEncode(&schedule->key, key, unsigned(keyLength));
  schedule->length = uint8_t(16 * schedule->key.rounds);
  return 0;
}

int ZipAesEncryptBlock(const uint8_t in[16], uint8_t out[16], const ZipAesKeySchedule* schedule) {
  int rounds = schedule->length / 16;
  if (schedule->length % 16 != 0 || (rounds != 10 && rounds != 12 && rounds != 14)) return 1;
  AesBlockEncode(&schedule->key, in, out);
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
  // The derived buffer holds both keys and the verifier, so it is cleared before returning.
  ZipCipherWipe(derived, sizeof derived);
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

void ZipAesAuthDecrypt(uint8_t* data, size_t length, ZipAesContext* context) {
  // The MAC covers the ciphertext, so it is updated before the bytes are decrypted in place.
  HmacSha1Data(data, length, &context->hmac);
  ZipAesDecrypt(data, length, context);
}

void ZipAesAuthEncrypt(uint8_t* data, size_t length, ZipAesContext* context) {
  // XOR with the keystream also encrypts; the MAC follows, so it again covers ciphertext.
  ZipAesDecrypt(data, length, context);  // counter mode runs both ways
  HmacSha1Data(data, length, &context->hmac);
}

void ZipAesAuthCode(uint8_t code[10], ZipAesContext* context) {
  // Only the first 10 bytes of the 20-byte HMAC are kept.
  HmacSha1End(code, kZipAesAuthCodeLength, &context->hmac);
}

bool ZipAesCheckAuthCode(const uint8_t stored[10], ZipAesContext* context) {
  uint8_t computed[kZipAesAuthCodeLength];
  ZipAesAuthCode(computed, context);
  // All 10 bytes must match exactly.
  return memcmp(stored, computed, sizeof computed) == 0;
}
