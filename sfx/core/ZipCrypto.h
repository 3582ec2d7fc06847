// The three ways zip entries are encrypted, as filters placed in front of the decompressor:
// the traditional PKWARE cipher (ZipCrypto), WinZip AES, and PKWARE strong encryption with AES.
#pragma once

#include "Aes.h"
#include "Secret.h"
#include "Sha1Hash.h"

namespace NCrypto {

namespace NZipCrypto {

constexpr unsigned kHeaderSize = 12;

// The three keys and the byte steps that both directions share.
class CCipher {
 protected:
  UInt32 _keys[3] = {};
  UInt32 _savedKeys[3] = {};

  void UpdateKeys(Byte b);
  Byte StreamByte() const {
    const UInt32 t = _keys[2] | 2;
    return (Byte)((t * (t ^ 1)) >> 8);
  }
  void RestoreKeys() { memcpy(_keys, _savedKeys, sizeof(_keys)); }

 public:
  ~CCipher();
  void SetPasswordBytes(const Byte *data, UInt32 size);
  void Decrypt(Byte *data, UInt32 size);
  void Encrypt(Byte *data, UInt32 size);
};

class CDecoder : public IFilter, public IPasswordSink, public CCipher, public CUnknownImp {
 public:
  SFX_UNKNOWN_IMP1(IPasswordSink)
  virtual ~CDecoder() = default;
  HRESULT Init() override { return S_OK; }
  UInt32 Filter(Byte *data, UInt32 size) override {
    Decrypt(data, size);
    return size;
  }
  HRESULT SetPassword(const Byte *data, UInt32 size) override {
    SetPasswordBytes(data, size);
    return S_OK;
  }
  // Reads and decrypts the 12-byte header. Nothing checks its last byte: a wrong password
  // shows later as a data or CRC error.
  HRESULT ReadHeader(ISequentialInStream *inStream);
};

}  // namespace NZipCrypto

namespace NWzAes {

constexpr unsigned kMacSize = 10;
constexpr unsigned kPasswordVerifierSize = 2;
constexpr unsigned kMaxPasswordSize = 99;
constexpr UInt32 kNumIterations = 1000;

inline unsigned SaltSizeOfMode(unsigned mode) { return 4 * mode + 4; }
inline unsigned KeySizeOfMode(unsigned mode) { return 8 * mode + 8; }

// Keys, counter mode and authentication shared by the decoder and the writer's encoder.
class CBase {
 protected:
  unsigned _keyMode = 3;
  CSecretBytes _password;
  Byte _salt[16] = {};
  Byte _verifier[kPasswordVerifierSize] = {};
  Byte _storedVerifier[kPasswordVerifierSize] = {};
  bool _keysDerived = false;
  CHmacSha1 _hmac;
  CHmacSha1 _hmacStart;
  CAesCtr _ctr;

  HRESULT SetKeyModeBytes(const Byte *data, UInt32 size);
  HRESULT SetPasswordBytes(const Byte *data, UInt32 size);
  // PBKDF2 over the password and salt: AES key, authentication key and verifier.
  void DeriveKeys();
  void StartStream();

 public:
  unsigned KeyMode() const { return _keyMode; }
};

class CDecoder : public IFilter, public IPasswordSink, public IDecoderSetProperties, public CBase, public CUnknownImp {
 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IPasswordSink) SFX_QI_ENTRY(IPasswordSink) SFX_QI_ENTRY(IDecoderSetProperties)
  SFX_QI_END
  virtual ~CDecoder() = default;
  HRESULT Init() override;
  UInt32 Filter(Byte *data, UInt32 size) override;
  HRESULT SetPassword(const Byte *data, UInt32 size) override { return SetPasswordBytes(data, size); }
  // One byte, the strength 1 to 3.
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override { return SetKeyModeBytes(data, size); }
  HRESULT ReadHeader(ISequentialInStream *inStream);
  bool CheckPasswordVerifier();
  HRESULT CheckMac(ISequentialInStream *inStream, bool &isOK);
};

}  // namespace NWzAes

namespace NStrong {

constexpr UInt32 kMaxHeaderSize = 0x40000;

// Key from a 20-byte digest as the strong-encryption records define it: 32 bytes.
void DeriveKey(const Byte *digest, Byte *key);

class CDecoder : public CAesCbcDecoder, public IPasswordSink {
  Byte _masterKey[32] = {};
  Byte _ivHeader[16] = {};
  CByteVector _header;
  UInt32 _headerSize = 0;

 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IPasswordSink) SFX_QI_ENTRY(IPasswordSink) SFX_QI_ENTRY(ICryptoProperties) SFX_QI_END
  virtual ~CDecoder();
  HRESULT SetPassword(const Byte *data, UInt32 size) override;
  // The decryption header: IV and the encrypted key record. E_NOTIMPL for other layouts.
  HRESULT ReadHeader(ISequentialInStream *inStream, UInt32 crc, UInt64 unpackSize);
  // Derives the file key and tests it on the validation data; on success the filter is
  // ready to decrypt the entry.
  HRESULT CheckPassword(bool &isOK);
};

}  // namespace NStrong

}  // namespace NCrypto
