// The three ways zip entries are encrypted, as filters placed in front of the decompressor:
// the traditional PKWARE cipher (ZipCrypto), WinZip AES, and PKWARE strong encryption with AES.
#pragma once

#include "Aes.h"
#include "Secret.h"
#include "Sha1Hash.h"
#include "ZipCipher.h"

namespace NCrypto {

namespace NZipCrypto {

constexpr unsigned kHeaderSize = kZipCryptoHeaderLength;

// The keys of the shared cipher, kept as the password left them for each entry's header.
class CCipher {
 protected:
  ZipCryptoKeys _keys = {};
  ZipCryptoKeys _savedKeys = {};

  void RestoreKeys() { _keys = _savedKeys; }

 public:
  ~CCipher();
  void SetPasswordBytes(const Byte *data, UInt32 size);
  void Decrypt(Byte *data, UInt32 size) { ZipCryptoDecrypt(&_keys, data, size); }
  void Encrypt(Byte *data, UInt32 size) { ZipCryptoEncrypt(&_keys, data, size); }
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

constexpr unsigned kMacSize = kZipAesAuthCodeLength;
constexpr unsigned kPasswordVerifierSize = kZipAesVerifierLength;
constexpr unsigned kMaxPasswordSize = 99;

inline unsigned SaltSizeOfMode(unsigned mode) { return (unsigned)ZipAesSaltLength(mode); }

// Keys, counter mode and authentication shared by the decoder and the writer's encoder.
class CBase {
 protected:
  unsigned _keyMode = 3;
  CSecretBytes _password;
  Byte _salt[16] = {};
  Byte _verifier[kPasswordVerifierSize] = {};
  Byte _storedVerifier[kPasswordVerifierSize] = {};
  bool _keysDerived = false;
  ZipAesContext _start = {};  // keys derived, no byte taken yet
  ZipAesContext _stream = {};

  HRESULT SetKeyModeBytes(const Byte *data, UInt32 size);
  HRESULT SetPasswordBytes(const Byte *data, UInt32 size);
  // PBKDF2 over the password and salt: AES key, authentication key and verifier.
  void DeriveKeys();
  void StartStream();

 public:
  ~CBase();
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
