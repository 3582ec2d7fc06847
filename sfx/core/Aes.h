// AES with its CBC filter and the little-endian counter mode of WinZip encryption, over the
// shared block cipher (AesBlock.h, built from the extraction library's codec folder).
#pragma once

#include "AesBlock.h"
#include "Interfaces.h"

// Wiped when it goes.
struct CAesKey : AesKey {
  ~CAesKey();
};

// keySize 16, 24 or 32; false otherwise.
inline bool AesSetEncodeKey(CAesKey &key, const Byte *data, unsigned keySize) {
  return AesKeySetEncode(&key, data, keySize);
}
inline bool AesSetDecodeKey(CAesKey &key, const Byte *data, unsigned keySize) {
  return AesKeySetDecode(&key, data, keySize);
}
inline void AesEncodeBlock(const CAesKey &key, const Byte *in, Byte *out) { AesBlockEncode(&key, in, out); }
inline void AesDecodeBlock(const CAesKey &key, const Byte *in, Byte *out) { AesBlockDecode(&key, in, out); }

// CBC over whole blocks in place; iv carries the chaining value from call to call.
void AesCbcDecode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks);
void AesCbcEncode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks);

// The AES-CBC decryption filter.
class CAesCbcDecoder : public IFilter, public ICryptoProperties, public CUnknownImp {
 protected:
  CAesKey _key;
  Byte _iv[16] = {};
  Byte _chain[16] = {};
  bool _keySet = false;

 public:
  SFX_UNKNOWN_IMP1(ICryptoProperties)
  virtual ~CAesCbcDecoder();
  HRESULT Init() override;
  UInt32 Filter(Byte *data, UInt32 size) override;
  HRESULT SetKey(const Byte *data, UInt32 size) override;
  HRESULT SetInitVector(const Byte *data, UInt32 size) override;
};
