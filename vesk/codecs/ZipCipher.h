// The two zip entry ciphers: the traditional PKWARE cipher ("ZipCrypto") and WinZip AES
// (AE-1/AE-2: PBKDF2-derived keys, AES in counter mode with a little-endian counter, HMAC-SHA1
// over the encrypted bytes). Self-contained: compiled into the extraction library and into the
// self-extractor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AesBlock.h"
#include "Sha1.h"

inline constexpr size_t kZipCryptoHeaderLength = 12;

// The three keys of the traditional cipher, stepped through the CRC-32 table.
struct ZipCryptoKeys {
  uint32_t key[3];
};

void ZipCryptoInitKeys(ZipCryptoKeys* keys, const uint8_t* password, size_t length);
void ZipCryptoDecrypt(ZipCryptoKeys* keys, uint8_t* data, size_t length);
void ZipCryptoEncrypt(ZipCryptoKeys* keys, uint8_t* data, size_t length);

struct ZipAesKeySchedule {
  AesKey key;
  uint8_t length;  // 16 x rounds: 160, 192 or 224
};

struct ZipAesContext {
  uint8_t counter[16];
  uint8_t keyStream[16];
  ZipAesKeySchedule schedule;
  HmacSha1Context hmac;
  uint32_t position;  // next key-stream byte, 16 = block used up
  uint32_t passwordLength;
  uint32_t mode;  // 1, 2, 3 for AES-128, -192, -256
};

inline constexpr size_t kZipAesVerifierLength = 2;
inline constexpr size_t kZipAesAuthCodeLength = 10;
inline constexpr size_t kZipAesMaxPassword = 128;
inline constexpr uint32_t kZipAesIterations = 1000;

inline constexpr size_t ZipAesKeyLength(uint32_t mode) { return 8 * mode + 8; }
inline constexpr size_t ZipAesSaltLength(uint32_t mode) { return 4 * mode + 4; }

// Nothing to do: the cipher's tables are constant (kept for callers that prepare them).
int ZipAesGenerateTables();
int ZipAesExpandKey128(const uint8_t* key, ZipAesKeySchedule* schedule);
int ZipAesExpandKey192(const uint8_t* key, ZipAesKeySchedule* schedule);
int ZipAesExpandKey256(const uint8_t* key, ZipAesKeySchedule* schedule);
// Chooses the expansion by key length 16, 24 or 32; other lengths give 1.
int ZipAesSetKey(const uint8_t* key, size_t keyLength, ZipAesKeySchedule* schedule);
int ZipAesEncryptBlock(const uint8_t in[16], uint8_t out[16], const ZipAesKeySchedule* schedule);

// Returns 0, -100 (password over 128 bytes) or -101 (mode outside 1..3).
int ZipAesInit(uint32_t mode, const uint8_t* password, size_t length, const uint8_t* salt,
               uint8_t verifier[2], ZipAesContext* context);
// Counter-mode decryption in place; pieces may be of any size.
void ZipAesDecrypt(uint8_t* data, size_t length, ZipAesContext* context);
// The entry's bytes through the MAC and the cipher: the MAC covers the encrypted form.
void ZipAesAuthDecrypt(uint8_t* data, size_t length, ZipAesContext* context);
void ZipAesAuthEncrypt(uint8_t* data, size_t length, ZipAesContext* context);
// Ends the MAC: its first 10 bytes, the code stored after the entry.
void ZipAesAuthCode(uint8_t code[10], ZipAesContext* context);
// Ends the MAC and compares it with the stored code.
bool ZipAesCheckAuthCode(const uint8_t stored[10], ZipAesContext* context);
// Clears keys and state in a way the compiler may not drop.
void ZipCipherWipe(void* data, size_t size);
