// AES (FIPS-197), table-driven, with its CBC filter and the little-endian counter mode of
// WinZip encryption.
#pragma once

#include "Interfaces.h"

struct CAesKey {
  UInt32 RoundKeys[60];
  unsigned NumRounds = 0;
  ~CAesKey();
};

// keySize 16, 24 or 32; false otherwise.
bool AesSetEncodeKey(CAesKey &key, const Byte *data, unsigned keySize);
bool AesSetDecodeKey(CAesKey &key, const Byte *data, unsigned keySize);
void AesEncodeBlock(const CAesKey &key, const Byte *in, Byte *out);
void AesDecodeBlock(const CAesKey &key, const Byte *in, Byte *out);

// CBC over whole blocks in place; iv carries the chaining value from call to call.
void AesCbcDecode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks);
void AesCbcEncode(const CAesKey &key, Byte *iv, Byte *data, size_t numBlocks);

// The counter mode of WinZip: a 128-bit little-endian counter from 1, any run of bytes.
class CAesCtr {
  CAesKey _key;
  Byte _counter[16];
  Byte _stream[16];
  unsigned _pos = 16;  // used bytes of _stream

 public:
  ~CAesCtr();
  bool SetKey(const Byte *data, unsigned keySize);
  void Reset();
  void Crypt(Byte *data, size_t size);
};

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
