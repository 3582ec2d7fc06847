// 7z's AES-256 decryption: the key from the password by SHA-256 rounds, kept in small caches
// so that folders with the same password and salt derive it once.
#pragma once

#include "Aes.h"
#include "Containers.h"
#include "Secret.h"

namespace NCrypto {
namespace NSevenZip {

constexpr unsigned kKeySize = 32;
constexpr UInt32 kMaxPower = 24;

struct CKeyRecord {
  UInt32 Power = 0;
  UInt32 SaltSize = 0;
  Byte Salt[16] = {};
  CSecretBytes Password;
  Byte Key[kKeySize] = {};

  CKeyRecord() = default;
  CKeyRecord(const CKeyRecord &other) = default;
  CKeyRecord &operator=(const CKeyRecord &other) = default;
  ~CKeyRecord() { SfxWipeMemory(Key, sizeof(Key)); }
  bool SameInput(const CKeyRecord &other) const;
  void DeriveKey();
};

// Most recently used first; a record that falls off the end is wiped with it.
class CKeyCache {
  CObjectVector<CKeyRecord> _records;
  unsigned _capacity;

 public:
  explicit CKeyCache(unsigned capacity) : _capacity(capacity) {}
  // Copies the key of an equal record into key and moves it to the front.
  bool Find(CKeyRecord &key);
  void Add(const CKeyRecord &key);
  void Clear() { _records.Clear(); }
  int Size() const { return _records.Size(); }
};

// Empties the process-wide cache (its records are wiped); the extraction driver calls it when
// it is done with the archive.
void ClearGlobalKeyCache();
int GetGlobalKeyCacheSize();

class CDecoder : public IFilter, public IPasswordSink, public IDecoderSetProperties, public CUnknownImp {
  CKeyRecord _key;
  Byte _iv[16] = {};
  CKeyCache _cache{16};
  ComPtr<IFilter> _aesFilter;
  CAesCbcDecoder *_aes = nullptr;

 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IPasswordSink) SFX_QI_ENTRY(IPasswordSink) SFX_QI_ENTRY(IDecoderSetProperties)
  SFX_QI_END
  virtual ~CDecoder() = default;
  HRESULT Init() override;
  UInt32 Filter(Byte *data, UInt32 size) override;
  HRESULT SetPassword(const Byte *data, UInt32 size) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
};

}  // namespace NSevenZip
}  // namespace NCrypto
