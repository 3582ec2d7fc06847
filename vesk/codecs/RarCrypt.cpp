/*
 * Derives keys and decrypts data for three password schemes. The 1.5 and 2.0 keys come from the
 * password bytes in SetOldKeys: a 16-byte block cipher uses a substitution table shuffled by the
 * password and a key that changes after every block. The 2.9 AES-128 key and IV come from a UTF-16
 * password and an optional 8-byte salt hashed through 0x40000 SHA-1 rounds. RarSetCryptKeys must
 * run before RarDecrypt20 or RarAesDecryptCbc. The state then carries the running key20 or the CBC
 * chain from call to call, so blocks must arrive in stream order. A small locked cache skips
 * repeated 2.9 derivations, and buffers holding key material are wiped after use.
 */
#include "RarCrypt.h"

#include <cstring>
#include "AesBlock.h"
#include "Crc32.h"
#include "Sha1.h"
#include "winplat/secret.h"

namespace {

// Starting substitution table for the 2.0 cipher; SetOldKeys copies it into the state's sub20 and
// shuffles that copy with the password.
constexpr uint8_t kInitSubst20[256] = {
    0xD7, 0x13, 0x95, 0x23, 0x49, 0xC5, 0xC0, 0xCD, 0xF9, 0x1C, 0x10, 0x77, 0x30, 0xDD, 0x02, 0x2A,
    0xE8, 0x01, 0xB1, 0xE9, 0x0E, 0x58, 0xDB, 0x19, 0xDF, 0xC3, 0xF4, 0x5A, 0x57, 0xEF, 0x99, 0x89,
    0xFF, 0xC7, 0x93, 0x46, 0x5C, 0x42, 0xF6, 0x0D, 0xD8, 0x28, 0x3E, 0x1D, 0xD9, 0xE6, 0x56, 0x06,
    0x47, 0x18, 0xAB, 0xC4, 0x65, 0x71, 0xDA, 0x7B, 0x5D, 0x5B, 0xA3, 0xB2, 0xCA, 0x43, 0x2C, 0xEB,
    0x6B, 0xFA, 0x4B, 0xEA, 0x31, 0xA7, 0x7D, 0xD3, 0x53, 0x72, 0x9D, 0x90, 0x20, 0xC1, 0x8F, 0x24,
    0x9E, 0x7C, 0xF7, 0xBB, 0x59, 0xD6, 0x8D, 0x2F, 0x79, 0xE4, 0x3D, 0x82, 0xD5, 0xC2, 0xAE, 0xFB,
    0x61, 0x6E, 0x36, 0xE5, 0x73, 0x39, 0x98, 0x5E, 0x69, 0xF3, 0xD4, 0x37, 0xD1, 0xF5, 0x3F, 0x0B,
    0xA4, 0xC8, 0x1F, 0x9C, 0x51, 0xB0, 0xE3, 0x15, 0x4C, 0x63, 0x8B, 0xBC, 0x7F, 0x11, 0xF8, 0x33,
    0xCF, 0x78, 0xBD, 0xD2, 0x08, 0xE2, 0x29, 0x48, 0xB7, 0xCB, 0x87, 0xA5, 0xA6, 0x3C, 0x62, 0x07,
    0x7A, 0x26, 0x9B, 0xAA, 0x45, 0xAC, 0xFC, 0xEE, 0x27, 0x86, 0x3B, 0x80, 0xEC, 0x1B, 0xF0, 0x50,
    0x83, 0x03, 0x55, 0xCE, 0x91, 0x4F, 0x9A, 0x8E, 0x9F, 0xDC, 0xC9, 0x85, 0x4A, 0x40, 0x14, 0x81,
    0xE0, 0xB9, 0x8A, 0x67, 0xAD, 0xB6, 0x2B, 0x22, 0xFE, 0x52, 0xC6, 0x97, 0xE7, 0xB4, 0x3A, 0x0A,
    0x76, 0x1A, 0x66, 0x0C, 0x32, 0x84, 0x16, 0xBF, 0x88, 0x6F, 0xA2, 0xB3, 0x2D, 0x04, 0x94, 0x6C,
    0xA1, 0x38, 0x4E, 0x7E, 0xF2, 0xDE, 0x0F, 0xAF, 0x92, 0x17, 0x21, 0xF1, 0xB5, 0xBE, 0x4D, 0xE1,
    0x00, 0x2E, 0xA9, 0xBA, 0x44, 0x5F, 0xED, 0x41, 0x35, 0xD0, 0xFD, 0xA8, 0x09, 0x12, 0x64, 0x34,
    0x74, 0xB8, 0xA0, 0x60, 0x6D, 0x25, 0x1E, 0x6A, 0x8C, 0x68, 0x96, 0x05, 0xCC, 0x75, 0x70, 0x54};

// n is only ever 11 or 17 here, so the shift by 32 - n stays within 1..31.
uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Sends each of the four bytes of t through the state's substitution table and reassembles the
// word in the same byte order.
uint32_t Sub20(const RarCryptState* s, uint32_t t) {
  return uint32_t(s->sub20[t & 0xFF]) | (uint32_t(s->sub20[(t >> 8) & 0xFF]) << 8) |
         (uint32_t(s->sub20[(t >> 16) & 0xFF]) << 16) | (uint32_t(s->sub20[t >> 24]) << 24);
}

// Reads the 16 bytes as four little-endian words and whitens them with the key. It then runs 32
// rounds in which the two right words, mixed through Sub20, modify the two left words, and the
// halves swap. Finally it whitens again and writes the words back. After the block, every key word
// is XORed with the CRC table entries of four ciphertext bytes: K[i] takes bytes i, 4+i, 8+i and
// 12+i. The key therefore depends on all ciphertext produced so far.
void EncryptBlock20(RarCryptState* s, uint8_t* block, const uint32_t* crc) {
  uint32_t* K = s->key20;
  auto le = [&](int i) {
    return uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
           (uint32_t(block[4 * i + 3]) << 24);
  };
  uint32_t w0 = le(0) ^ K[0], w1 = le(1) ^ K[1], w2 = le(2) ^ K[2], w3 = le(3) ^ K[3];
  for (int r = 0; r < 32; r++) {
    // The round key cycles through K[0..3] by the low two bits of the round number.
    uint32_t t = (w2 + Rol(w3, 11)) ^ K[r & 3];
    uint32_t u = w0 ^ Sub20(s, t);
    t = (w3 ^ Rol(w2, 17)) + K[r & 3];
    uint32_t v = w1 ^ Sub20(s, t);
    w0 = w2;
    w1 = w3;
    w2 = u;
    w3 = v;
  }
  // The halves come out swapped (w2, w3 before w0, w1), matching the order DecryptBlock20 reads
  // them back in.
  uint32_t out[4] = {w2 ^ K[0], w3 ^ K[1], w0 ^ K[2], w1 ^ K[3]};
  for (int i = 0; i < 4; i++)
    for (int b = 0; b < 4; b++) block[4 * i + b] = static_cast<uint8_t>(out[i] >> (8 * b));
  for (int g = 0; g < 4; g++)
    for (int i = 0; i < 4; i++) K[i] ^= crc[block[4 * g + i]];
}

// The inverse of the block transform; the key follows the ciphertext, as it did when the
// block was written.
void DecryptBlock20(RarCryptState* s, uint8_t* block, const uint32_t* crc) {
  uint32_t* K = s->key20;
  // The ciphertext is kept because block is overwritten with plaintext but the key update below
  // must use the ciphertext, exactly as the encrypting side did.
  uint8_t in[16];
  memcpy(in, block, 16);
  auto le = [&](int i) {
    return uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
           (uint32_t(block[4 * i + 3]) << 24);
  };
  uint32_t a = le(0) ^ K[0], b = le(1) ^ K[1], c = le(2) ^ K[2], d = le(3) ^ K[3];
  // The same round function runs with the round numbers descending, so the round keys come in the
  // order K[3], K[2], K[1], K[0], repeated.
  for (int r = 31; r >= 0; r--) {
    uint32_t t = (c + Rol(d, 11)) ^ K[r & 3];
    uint32_t ta = a ^ Sub20(s, t);
    t = (d ^ Rol(c, 17)) + K[r & 3];
    uint32_t tb = b ^ Sub20(s, t);
    a = c;
    b = d;
    c = ta;
    d = tb;
  }
  uint32_t out[4] = {c ^ K[0], d ^ K[1], a ^ K[2], b ^ K[3]};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++) block[4 * i + k] = static_cast<uint8_t>(out[i] >> (8 * k));
  for (int g = 0; g < 4; g++)
    for (int i = 0; i < 4; i++) K[i] ^= crc[in[4 * g + i]];
}

// Fills all three old key sets from one password. key15 comes from the CRC of the password and
// per-byte CRC table sums. key13 comes from a byte sum, a byte XOR and a rotating sum. key20
// starts from fixed words and sub20 from kInitSubst20. The password then shuffles sub20 and is
// encrypted once so that key20 evolves.
void SetOldKeys(RarCryptState* s, const char* password) {
  const uint32_t* T = Crc32Tables();
  // At most kRarMaxPassword (127) bytes are used; anything longer is ignored.
  size_t length = strnlen(password, kRarMaxPassword);
  const uint8_t* p8 = reinterpret_cast<const uint8_t*>(password);
  // key15[0] and key15[1] take the low and high halves of the uninverted CRC register.
  uint32_t c = Crc32Update(password, length);
  s->key15[0] = static_cast<uint16_t>(c & 0xFFFF);
  s->key15[1] = static_cast<uint16_t>(c >> 16);
  s->key15[2] = s->key15[3] = 0;
  s->key13[0] = s->key13[1] = s->key13[2] = 0;
  for (size_t i = 0; i < length; i++) {
    uint8_t x = p8[i];
    s->key13[0] = static_cast<uint8_t>(s->key13[0] + x);
    s->key13[1] ^= x;
    uint8_t r = static_cast<uint8_t>(s->key13[2] + x);
    // Rotates the 8-bit sum left by one: 0x81 becomes 0x03.
    s->key13[2] = static_cast<uint8_t>((r << 1) | (r >> 7));
    s->key15[2] = static_cast<uint16_t>(s->key15[2] ^ x ^ (T[x] & 0xFFFF));
    s->key15[3] = static_cast<uint16_t>(s->key15[3] + x + (T[x] >> 16));
  }
  // Fixed start value of the 2.0 key; the password only changes it through the EncryptBlock20
  // calls below.
  static constexpr uint32_t kKey20[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};
  memcpy(s->key20, kKey20, sizeof(kKey20));
  // Room for the longest password taken, rounded to whole blocks (the stored form had 128
  // bytes and took longer passwords unchecked).
  uint8_t P[kRarMaxPassword + 1 + 16] = {};
  // The rest of P stays zero, so an odd length reads a zero byte at P[i + 1].
  memcpy(P, p8, length);
  memcpy(s->sub20, kInitSubst20, sizeof(kInitSubst20));
  // There are 256 passes. In each pass every pair of password bytes gives two positions a and b
  // from the CRC table. Entries are swapped while a steps toward b, and the swap partner moves
  // further with each step k. When a equals b, that pair swaps nothing.
  for (int j = 0; j < 256; j++) {
    for (size_t i = 0; i < length; i += 2) {
      unsigned a = T[(P[i] - j) & 0xFF] & 0xFF;
      unsigned b = T[(P[i + 1] + j) & 0xFF] & 0xFF;
      for (unsigned k = 1; a != b; k++, a = (a + 1) & 0xFF) {
        uint8_t tmp = s->sub20[a];
        s->sub20[a] = s->sub20[(a + i + k) & 0xFF];
        s->sub20[(a + i + k) & 0xFF] = tmp;
      }
    }
  }
  // Encrypts the password in place in 16-byte steps only to advance key20; the output itself is
  // wiped. A 20-byte password runs blocks at 0 and 16, reading zeros in bytes 20 to 31.
  for (size_t i = 0; i < length; i += 16) EncryptBlock20(s, P + i, T);
  winplat::WipeMemory(P, sizeof(P));
}

}  // namespace

// Wipes the whole state, including the AES key schedule, the derived key and IV, and the old key
// sets.
RarCryptState::~RarCryptState() { winplat::WipeMemory(this, sizeof(*this)); }

uint32_t Crc32Update(const void* data, size_t length) {
  return Crc32UpdateRegister(0xFFFFFFFFu, data, length);
}

void RarAesGenerateTables() {}  // the shared cipher's tables are built by the compiler

// --- keys ---

void RarKeyCache::Clear() {
  // The raw wipe clears every slot's password and keys; the reassignment then restores the default
  // field values, so no slot reads as used.
  std::lock_guard<std::mutex> hold(lock_);
  winplat::WipeMemory(items_, sizeof(items_));
  for (Item& item : items_) item = Item{};
  next_ = 0;
}

// A hit needs the same password length, hands-off flag, UTF-16 units and salt. Both salts must be
// absent, or both present with equal bytes. Slots are scanned in array order, and the first match
// copies out its key and IV.
bool RarKeyCache::Find(const char16_t* password, size_t length, const uint8_t* salt, bool handsOff,
                       uint8_t key[16], uint8_t iv[16]) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Item& item : items_) {
    if (!item.used || item.length != length || item.handsOff != handsOff) continue;
    if (memcmp(item.password, password, length * sizeof(char16_t)) != 0) continue;
    if ((salt != nullptr) != item.hasSalt || (salt && memcmp(salt, item.salt, 8) != 0)) continue;
    memcpy(key, item.key, 16);
    memcpy(iv, item.iv, 16);
    return true;
  }
  return false;
}

// Overwrites slots in turn, 0 to 3 and round again, so the fifth distinct store replaces the
// first. length must not exceed kRarMaxPassword because the slot holds only that many units;
// RarSetCryptKeys cuts its passwords to that length.
void RarKeyCache::Store(const char16_t* password, size_t length, const uint8_t* salt, bool handsOff,
                        const uint8_t key[16], const uint8_t iv[16]) {
  std::lock_guard<std::mutex> hold(lock_);
  Item& item = items_[next_ % 4];
  next_ = (next_ + 1) % 4;
  winplat::WipeMemory(&item, sizeof(item));
  item.used = true;
  memcpy(item.password, password, length * sizeof(char16_t));
  item.length = length;
  item.hasSalt = salt != nullptr;
  if (salt) memcpy(item.salt, salt, 8);
  item.handsOff = handsOff;
  memcpy(item.key, key, 16);
  memcpy(item.iv, iv, 16);
}

// The old path uses only password8, with null read as an empty password. It returns before the AES
// fields, mode and chain are touched.
void RarSetCryptKeys(RarCryptState* state, RarKeyCache* cache, const char16_t* password16,
                     size_t length16, const char* password8, const uint8_t* salt, bool old,
                     bool handsOff) {
  RarAesGenerateTables();
  if (old) {
    SetOldKeys(state, password8 ? password8 : "");
    return;
  }
  size_t length = 0;
  while (password16 && length < length16 && length < kRarMaxPassword && password16[length]) length++;
  if (!cache || !cache->Find(password16, length, salt, handsOff, state->aesKey, state->aesIv)) {
    // The hashed message is the password as UTF-16 little-endian bytes, then the salt if there is
    // one: at most 127 * 2 + 8 = 262 bytes.
    uint8_t message[kRarMaxPassword * 2 + 8];
    size_t m = 0;
    for (size_t i = 0; i < length; i++) {
      message[m++] = static_cast<uint8_t>(password16[i]);
      message[m++] = static_cast<uint8_t>(password16[i] >> 8);
    }
    if (salt) {
      memcpy(message + m, salt, 8);
      m += 8;
    }
    Sha1Context ctx;
    Sha1Init(&ctx);
    constexpr uint32_t kRounds = 0x40000;
    // Each of the 0x40000 rounds feeds the message and then the round number as three
    // little-endian bytes into one running hash.
    for (uint32_t i = 0; i < kRounds; i++) {
      Sha1UpdateRar(&ctx, message, m, handsOff);
      uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
      Sha1UpdateRar(&ctx, counter, 3, handsOff);
      // Every 0x4000 rounds, 16 times in all, a copy of the context is finished without disturbing
      // the running hash. The low byte of its fifth word becomes the next IV byte: round 0 gives
      // aesIv[0] and round 0x3C000 gives aesIv[15].
      if (i % (kRounds / 16) == 0) {
        Sha1Context copy = ctx;
        uint32_t digest[5];
        Sha1FinalRar(&copy, digest, handsOff);
        state->aesIv[i / (kRounds / 16)] = static_cast<uint8_t>(digest[4]);
        winplat::WipeMemory(digest, sizeof(digest));
      }
    }
    uint32_t digest[5];
    Sha1FinalRar(&ctx, digest, handsOff);
    // The AES key is the first four words of the final digest, each laid out as little-endian
    // bytes.
    for (int w = 0; w < 4; w++)
      for (int b = 0; b < 4; b++) state->aesKey[4 * w + b] = static_cast<uint8_t>(digest[w] >> (8 * b));
    winplat::WipeMemory(digest, sizeof(digest));
    winplat::WipeMemory(message, sizeof(message));
    if (cache) cache->Store(password16, length, salt, handsOff, state->aesKey, state->aesIv);
  }
  // Both the cache hit and the fresh derivation arrive here. The CBC chain restarts from the IV
  // and the decoding key schedule is rebuilt.
  state->mode = 1;
  memcpy(state->chain, state->aesIv, 16);
  AesKeySetDecode(&state->aesDecrypt, state->aesKey, 16);
}

size_t RarDecrypt20(RarCryptState* state, uint8_t* data, size_t length) {
  const uint32_t* T = Crc32Tables();
  // Only whole 16-byte blocks are decrypted: for length 40, bytes 0 to 31 change, and the last 8
  // stay as they were for the caller to pass again with more data.
  size_t whole = length & ~size_t{15};
  for (size_t at = 0; at < whole; at += 16) DecryptBlock20(state, data + at, T);
  return whole;
}

size_t RarAesDecryptCbc(RarCryptState* state, const uint8_t* input, size_t length, uint8_t* output) {
  // Null or empty input decrypts nothing and leaves the chain as it was.
  if (!input || length == 0) return 0;
  RarAesGenerateTables();
  size_t whole = length & ~size_t{15};
  for (size_t at = 0; at < whole; at += 16) {
    uint8_t cipher[16], plain[16];
    // The ciphertext block is copied before output is written, so input and output may be the same
    // buffer.
    memcpy(cipher, input + at, 16);
    AesBlockDecode(&state->aesDecrypt, cipher, plain);
    for (int i = 0; i < 16; i++) output[at + i] = plain[i] ^ state->chain[i];
    // The next block is XORed with this block's ciphertext, so successive calls continue one
    // chain.
    memcpy(state->chain, cipher, 16);
  }
  return whole;
}
