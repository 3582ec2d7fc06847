// RAR keys and decryption: AES-128 keys of the 2.9 scheme (SHA-1 derived, with the hands-off
// switch), the keys of the 1.5 and 2.0 schemes, AES-128 CBC decryption and the raw CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "AesBlock.h"

// The CRC-32 register after the data, from 0xFFFFFFFF and not inverted at the end.
uint32_t Crc32Update(const void* data, size_t length);

// Longest password taken, in bytes (1.5/2.0) or UTF-16 units (2.9); longer ones are cut.
inline constexpr size_t kRarMaxPassword = 127;

struct RarCryptState {
  int mode = 0;
  uint8_t chain[16] = {};
  AesKey aesDecrypt;
  uint32_t key20[4] = {};
  uint8_t sub20[256] = {};
  uint16_t key15[4] = {};
  uint8_t key13[3] = {};
  uint8_t aesKey[16] = {};
  uint8_t aesIv[16] = {};
  ~RarCryptState();
};

// Derived 2.9 keys of the last few passwords, so a volume set or a run of entries with the same
// salt derives once. It belongs to one open archive and is wiped with it; it is locked, so a
// reader may be driven from more than one thread.
class RarKeyCache {
 public:
  RarKeyCache() = default;
  RarKeyCache(const RarKeyCache&) = delete;
  RarKeyCache& operator=(const RarKeyCache&) = delete;
  ~RarKeyCache() { Clear(); }
  void Clear();
  bool Find(const char16_t* password, size_t length, const uint8_t* salt, bool handsOff,
            uint8_t key[16], uint8_t iv[16]);
  void Store(const char16_t* password, size_t length, const uint8_t* salt, bool handsOff,
             const uint8_t key[16], const uint8_t iv[16]);

 private:
  struct Item {
    bool used = false;
    char16_t password[kRarMaxPassword] = {};
    size_t length = 0;
    bool hasSalt = false;
    uint8_t salt[8] = {};
    bool handsOff = false;
    uint8_t key[16] = {};
    uint8_t iv[16] = {};
  };
  std::mutex lock_;
  Item items_[4];
  unsigned next_ = 0;
};

// Prepares state for decryption. The 2.9 scheme (old false) takes the password as UTF-16; the
// 1.5/2.0 schemes take it as bytes (password8). salt may be null.
void RarSetCryptKeys(RarCryptState* state, RarKeyCache* cache, const char16_t* password16,
                     size_t length16, const char* password8, const uint8_t* salt, bool old,
                     bool handsOff);
// Decrypts length / 16 whole blocks in CBC mode, continuing the chain; returns the bytes done.
size_t RarAesDecryptCbc(RarCryptState* state, const uint8_t* input, size_t length, uint8_t* output);
// Decrypts length / 16 whole blocks with the RAR 2.0 cipher (keys of the old set-up); returns
// the bytes done.
size_t RarDecrypt20(RarCryptState* state, uint8_t* data, size_t length);
// Nothing to do: the cipher's tables are constant (kept for callers that prepare them).
void RarAesGenerateTables();
