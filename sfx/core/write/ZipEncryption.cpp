/*
 * Encrypting side of ZipCrypto and WinZip AES, with random bytes from the system source; a failing
 * source makes either MakeHeader return E_FAIL. AES needs MakeHeader, then Encrypt over the data,
 * then MakeFooter.
 */
#include "ZipEncryption.h"

#include "../SfxOs.h"

namespace NCrypto {

bool GenerateRandomBytes(Byte *data, size_t size) { return SfxOsRandomBytes(data, size); }

namespace NZipCrypto {

HRESULT CEncoder::MakeHeader(UInt32 crc, Byte *header) {
  if (!GenerateRandomBytes(header, kHeaderSize - 2)) return E_FAIL;
  // The last two header bytes are the CRC's bits 16 to 23 and 24 to 31.
  header[kHeaderSize - 2] = (Byte)(crc >> 16);
  header[kHeaderSize - 1] = (Byte)(crc >> 24);
  RestoreKeys();
  Encrypt(header, kHeaderSize);
  return S_OK;
}

}  // namespace NZipCrypto

namespace NWzAes {

HRESULT CEncoder::MakeHeader(Byte *header, UInt32 &headerSize) {
  const unsigned saltSize = SaltSizeOfMode(_keyMode);
  if (!GenerateRandomBytes(_salt, saltSize)) return E_FAIL;
  _keysDerived = false;
  StartStream();
  memcpy(header, _salt, saltSize);
  memcpy(header + saltSize, _verifier, kPasswordVerifierSize);
  headerSize = saltSize + kPasswordVerifierSize;
  return S_OK;
}

void CEncoder::Encrypt(Byte *data, size_t size) {
  ZipAesAuthEncrypt(data, size, &_stream);
}

}  // namespace NWzAes

}  // namespace NCrypto
