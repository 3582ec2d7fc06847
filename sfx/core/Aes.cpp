/*
 * Implements AES-CBC over whole 16-byte blocks, in place, and a decryption filter built on it. The
 * filter keeps the vector from SetInitVector in _iv and a working chain that Init copies from it,
 * so every Init restarts decryption at the first block. The key schedule, the vector and the chain
 * are wiped when their objects are destroyed.
 */
#include "Aes.h"

#include <cstring>

#include "Secret.h"

CAesKey::~CAesKey() { SfxWipeMemory(roundKeys, sizeof(roundKeys)); }

void AesCbcDecode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks) {
  Byte cipher[16], plain[16];
  for (; numBlocks != 0; numBlocks--, data += 16) {
    // The ciphertext is saved before data is overwritten, because it becomes the chaining value
    // for the next block.
    memcpy(cipher, data, 16);
    AesDecodeBlock(key, cipher, plain);
    for (int i = 0; i < 16; i++) data[i] = plain[i] ^ iv[i];
    memcpy(iv, cipher, 16);
  }
  SfxWipeMemory(plain, sizeof(plain));
}

void AesCbcEncode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks) {
  for (; numBlocks != 0; numBlocks--, data += 16) {
    for (int i = 0; i < 16; i++) iv[i] ^= data[i];
    AesEncodeBlock(key, iv, iv);
    memcpy(data, iv, 16);
  }
}

CAesCbcDecoder::~CAesCbcDecoder() {
  SfxWipeMemory(_iv, sizeof(_iv));
  SfxWipeMemory(_chain, sizeof(_chain));
}

HRESULT CAesCbcDecoder::Init() {
  memcpy(_chain, _iv, 16);
  return S_OK;
}

UInt32 CAesCbcDecoder::Filter(Byte *data, UInt32 size) {
  if (size == 0) return 0;
  // Under one block nothing is decoded and 16 is returned, so the caller has to gather a whole
  // block first.
  if (size < 16) return 16;
  // The size is rounded down to whole blocks: 40 bytes decode 32 and return 32, and the other 8
  // are left for the next call.
  size &= ~(UInt32)15;
  // Without a key, the blocks pass through unchanged but are still reported as done.
  if (_keySet) AesCbcDecode(_key, _chain, data, size / 16);
  return size;
}

HRESULT CAesCbcDecoder::SetKey(const Byte *data, UInt32 size) {
  if (!AesSetDecodeKey(_key, data, size)) return E_INVALIDARG;
  _keySet = true;
  return S_OK;
}

HRESULT CAesCbcDecoder::SetInitVector(const Byte *data, UInt32 size) {
  if (size != 16) return E_INVALIDARG;
  memcpy(_iv, data, 16);
  return Init();
}
