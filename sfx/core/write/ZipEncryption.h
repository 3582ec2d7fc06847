// The encrypting side of ZipCrypto and WinZip AES, for the zip write path only. Salts and
// header bytes come from the system's random source.
#pragma once

#include "../ZipCrypto.h"

namespace NCrypto {

// False when the system's random source fails.
bool GenerateRandomBytes(Byte *data, size_t size);

namespace NZipCrypto {

class CEncoder : public CCipher {
 public:
  // The 12-byte header: 10 random bytes, then the CRC's two high bytes, encrypted.
  HRESULT MakeHeader(UInt32 crc, Byte *header);
};

}  // namespace NZipCrypto

namespace NWzAes {

class CEncoder : public CBase {
 public:
  HRESULT SetKeyMode(unsigned mode) {
    const Byte b = (Byte)mode;
    return SetKeyModeBytes(&b, 1);
  }
  HRESULT SetPassword(const Byte *data, UInt32 size) { return SetPasswordBytes(data, size); }
  // Salt and verifier (salt size + 2 bytes); the stream starts after them.
  HRESULT MakeHeader(Byte *header, UInt32 &headerSize);
  void Encrypt(Byte *data, size_t size);
  void MakeFooter(Byte *mac) { ZipAesAuthCode(mac, &_stream); }
};

}  // namespace NWzAes

}  // namespace NCrypto
