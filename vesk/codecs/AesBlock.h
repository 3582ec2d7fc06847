// AES (FIPS-197), table-driven: key expansion for either direction and one block at a time.
// Self-contained: compiled into the extraction library and into the self-extractor (whose size
// is counted, so the tables are one rotated column table each way, built by the compiler).
#pragma once

#include <cstddef>
#include <cstdint>

struct AesKey {
  uint32_t roundKeys[60];  // up to 14 rounds + the initial key
  unsigned rounds;         // 10, 12 or 14
};

// keySize 16, 24 or 32; false otherwise. A decryption key holds the round keys of the
// equivalent inverse cipher.
bool AesKeySetEncode(AesKey *key, const uint8_t *data, unsigned keySize);
bool AesKeySetDecode(AesKey *key, const uint8_t *data, unsigned keySize);
// in and out may be the same block.
void AesBlockEncode(const AesKey *key, const uint8_t *in, uint8_t *out);
void AesBlockDecode(const AesKey *key, const uint8_t *in, uint8_t *out);
