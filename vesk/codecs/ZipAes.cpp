/*
 * Puts WinZip AES on the shared AES block cipher. ZipAesInit runs PBKDF2 to derive 2k+2 bytes: k
 * for the cipher key, k for the HMAC key and 2 for the verifier. ZipAesDecrypt then runs counter
 * mode with that schedule.
 */
#include "ZipAes.h"

#include <cstring>

#include "AesBlock.h"
#include "winplat/secret.h"

int ZipAesGenerateTables() { return 0; }  // the shared cipher's tables are built by the compiler

int ZipAesExpandKey128(const uint8_t* key, ZipAesKeySchedule* s) { return ZipAesSetKey(key, 16, s); }
int ZipAesExpandKey192(const uint8_t* key, ZipAesKeySchedule* s) { return ZipAesSetKey(key, 24, s); }
int ZipAesExpandKey256(const uint8_t* key, ZipAesKeySchedule* s) { return ZipAesSetKey(key, 32, s); }

int ZipAesSetKey(const uint8_t* key, size_t keyLength, ZipAesKeySchedule* schedule) {
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) return 1;
  AesKeySetEncode(&schedule->key, key, unsigned(keyLength));
  // length is 16 per round, so ZipAesEncryptBlock accepts only 160, 192 or 224.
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
  // Position 16 makes the first byte start a new block.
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
      // Little-endian counter with carry, bumped before each block, so the first block uses
      // counter value 1.
      for (int j = 0; j < 8; ++j)
        if (++context->counter[j] != 0) break;
      ZipAesEncryptBlock(context->counter, context->keyStream, &context->schedule);
      pos = 0;
    }
    data[i] ^= context->keyStream[pos++];
  }
  context->position = pos;
}
