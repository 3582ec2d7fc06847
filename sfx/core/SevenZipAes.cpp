/*
 * Derives 7z AES keys and decrypts through an AES-CBC filter. SetDecoderProperties reads the cost
 * power, salt and IV, and SetPassword stores the password. Init then looks for the key in the
 * decoder's own cache, then in a process-wide cache under one lock, and otherwise derives it with
 * 2^Power SHA-256 rounds. It then hands the key and IV to the AES object. Both caches keep the
 * most recently used record first.
 */
#include "SevenZipAes.h"

#include "ExceptionResult.h"
#include "Sha256.h"
#include "SfxOs.h"

namespace NCrypto {
namespace NSevenZip {

namespace {

// Process-wide, bounded like the private caches; emptied (and so wiped) at exit.
CKeyCache g_GlobalCache(32);
// Guards the global cache, and each decoder's private cache while Init searches it.
CSfxCriticalSection g_CacheSection;

}  // namespace

bool CKeyRecord::SameInput(const CKeyRecord &other) const {
  return Power == other.Power && SaltSize == other.SaltSize && memcmp(Salt, other.Salt, SaltSize) == 0 &&
         Password == other.Password;
}

void CKeyRecord::DeriveKey() {
  CSha256 sha;
  Byte counter[8] = {};
  const UInt64 numRounds = (UInt64)1 << Power;
  for (UInt64 round = 0; round < numRounds; round++) {
    sha.Update(Salt, SaltSize);
    if (Password.Size() != 0) sha.Update(Password.Data(), Password.Size());
    sha.Update(counter, 8);
    // Increments the 8-byte little-endian round counter, carrying into the next byte only when a
    // byte wraps to 0.
    for (int i = 0; i < 8 && ++counter[i] == 0; i++) {
    }
  }
  sha.Final(Key);
}

bool CKeyCache::Find(CKeyRecord &key) {
  for (int i = 0; i < _records.Size(); i++) {
    CKeyRecord &cached = _records[i];
    if (!cached.SameInput(key)) continue;
    memcpy(key.Key, cached.Key, kKeySize);
    if (i != 0) {
      // Inserting before deleting makes the copy while the found record still exists; afterwards
      // that record sits at index i + 1.
      _records.Insert(0, cached);
      _records.Delete(i + 1);
    }
    return true;
  }
  return false;
}

void CKeyCache::Add(const CKeyRecord &key) {
  for (int i = 0; i < _records.Size(); i++)
    if (_records[i].SameInput(key)) return;
  // The least recently used record, at the back, gives way.
  if (_records.Size() >= (int)_capacity) _records.DeleteBack();
  _records.Insert(0, key);
}

void ClearGlobalKeyCache() {
  CSfxLock lock(g_CacheSection);
  g_GlobalCache.Clear();
}

int GetGlobalKeyCacheSize() {
  CSfxLock lock(g_CacheSection);
  return g_GlobalCache.Size();
}

HRESULT CDecoder::SetDecoderProperties(const Byte *data, UInt32 size) {
  _key.Power = 0;
  _key.SaltSize = 0;
  memset(_key.Salt, 0, sizeof(_key.Salt));
  memset(_iv, 0, sizeof(_iv));
  if (size == 0) return S_OK;
  const Byte first = data[0];
  _key.Power = first & 0x3F;
  // The cost is checked on every path: a record without salt must not ask for 2^63 rounds.
  if ((first & 0xC0) == 0) return _key.Power <= kMaxPower ? S_OK : E_NOTIMPL;
  if (size < 2) return E_INVALIDARG;
  const Byte second = data[1];
  // Salt and IV sizes each take one high bit of the first byte plus a nibble of the second. For
  // example, first byte 0xC0 | power with second byte 0x0F gives salt 1 and IV 16.
  const UInt32 saltSize = (UInt32)(first >> 7) + (second >> 4);
  const UInt32 ivSize = (UInt32)((first >> 6) & 1) + (second & 0x0F);
  if (size < 2 + saltSize + ivSize) return E_INVALIDARG;
  _key.SaltSize = saltSize;
  memcpy(_key.Salt, data + 2, saltSize);
  memcpy(_iv, data + 2 + saltSize, ivSize);
  return _key.Power <= kMaxPower ? S_OK : E_NOTIMPL;
}

HRESULT CDecoder::SetPassword(const Byte *data, UInt32 size) {
  try {
    _key.Password.Set(data, size);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CDecoder::Init() {
  try {
    {
      CSfxLock lock(g_CacheSection);
      if (_cache.Find(_key)) {
        // A hit in the private cache still refreshes the global cache, so the key stays there for
        // other decoders.
        g_GlobalCache.Add(_key);
      } else {
        if (!g_GlobalCache.Find(_key)) {
          _key.DeriveKey();
          g_GlobalCache.Add(_key);
        }
        _cache.Add(_key);
      }
    }
    if (!_aesFilter) {
      // Created once; later Init calls reuse the same filter with the new key and IV.
      _aes = SfxNew<CAesCbcDecoder>();
      if (_aes == nullptr) return E_OUTOFMEMORY;
      _aesFilter = _aes;
    }
    RINOK(_aes->SetKey(_key.Key, kKeySize));
    RINOK(_aes->SetInitVector(_iv, sizeof(_iv)));
    return _aes->Init();
  } catch (...) {
    return SfxResultOfException(E_OUTOFMEMORY);
  }
}

UInt32 CDecoder::Filter(Byte *data, UInt32 size) { return _aesFilter ? _aesFilter->Filter(data, size) : 0; }

}  // namespace NSevenZip
}  // namespace NCrypto
