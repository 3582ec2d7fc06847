/*
 * Implements the three zip decryption filters. ZipCrypto keeps the keys that the password produced
 * and restores them before each entry's 12-byte header, whose decryption advances them for the
 * data. WinZip AES derives its keys only when needed and copies the derived context into a working
 * one at each entry start. Its calls run in order: ReadHeader, the verifier check or Init, Filter
 * over the data, then CheckMac. Strong encryption hashes the password to a master key, decrypts
 * the header record's random data with it, derives the file key from that data and tests the key
 * on the validation data.
 */
#include "ZipCrypto.h"

#include "Conversions.h"
#include "StreamUtils.h"

namespace NCrypto {

namespace NZipCrypto {

CCipher::~CCipher() {
  SfxWipeMemory(&_keys, sizeof(_keys));
  SfxWipeMemory(&_savedKeys, sizeof(_savedKeys));
}

void CCipher::SetPasswordBytes(const Byte *data, UInt32 size) {
  ZipCryptoInitKeys(&_keys, data, size);
  // The saved copy lets each entry's header start from the keys that the password alone produced.
  _savedKeys = _keys;
}

HRESULT CDecoder::ReadHeader(ISequentialInStream *inStream) {
  Byte header[kHeaderSize];
  RINOK(ReadStreamFalse(inStream, header, kHeaderSize));
  // Restoring first makes the result independent of earlier entries. Decrypting the header leaves
  // the keys where the entry's data continues.
  RestoreKeys();
  Decrypt(header, kHeaderSize);
  return S_OK;
}

}  // namespace NZipCrypto

namespace NWzAes {

HRESULT CBase::SetKeyModeBytes(const Byte *data, UInt32 size) {
  if (size != 1) return E_INVALIDARG;
  // A byte outside 1 to 3 returns E_INVALIDARG and leaves the mode at 3.
  _keyMode = 3;
  if (data[0] < 1 || data[0] > 3) return E_INVALIDARG;
  _keyMode = data[0];
  // The mode sets the salt and key sizes, so the keys are derived again at the next start.
  _keysDerived = false;
  return S_OK;
}

HRESULT CBase::SetPasswordBytes(const Byte *data, UInt32 size) {
  if (size > kMaxPasswordSize) return E_INVALIDARG;
  try {
    _password.Set(data, size);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  _keysDerived = false;
  return S_OK;
}

CBase::~CBase() {
  SfxWipeMemory(&_start, sizeof(_start));
  SfxWipeMemory(&_stream, sizeof(_stream));
}

void CBase::DeriveKeys() {
  // The password's length and the mode are checked when they are set.
  ZipAesInit(_keyMode, _password.Data(), _password.Size(), _salt, _verifier, &_start);
  _keysDerived = true;
}

void CBase::StartStream() {
  // PBKDF2 runs once per password, mode and salt; later starts only copy _start.
  if (!_keysDerived) DeriveKeys();
  _stream = _start;
}

HRESULT CDecoder::Init() {
  StartStream();
  return S_OK;
}

UInt32 CDecoder::Filter(Byte *data, UInt32 size) {
  ZipAesAuthDecrypt(data, size, &_stream);
  return size;
}

HRESULT CDecoder::ReadHeader(ISequentialInStream *inStream) {
  const unsigned saltSize = SaltSizeOfMode(_keyMode);
  Byte header[16 + kPasswordVerifierSize];
  // The salt size follows the mode, and header has room for the largest salt, 16 bytes, plus the
  // verifier.
  RINOK(ReadStreamFalse(inStream, header, saltSize + kPasswordVerifierSize));
  memcpy(_salt, header, saltSize);
  memcpy(_storedVerifier, header + saltSize, kPasswordVerifierSize);
  _keysDerived = false;
  return S_OK;
}

bool CDecoder::CheckPasswordVerifier() {
  // StartStream derives the keys if needed, which also fills _verifier for this comparison.
  StartStream();
  return memcmp(_verifier, _storedVerifier, kPasswordVerifierSize) == 0;
}

HRESULT CDecoder::CheckMac(ISequentialInStream *inStream, bool &isOK) {
  isOK = false;
  Byte stored[kMacSize];
  RINOK(ReadStreamFalse(inStream, stored, kMacSize));
  // The check uses the authentication state that Filter built over all of the entry's data, so it
  // comes after the last Filter call.
  isOK = ZipAesCheckAuthCode(stored, &_stream);
  return S_OK;
}

}  // namespace NWzAes

namespace NStrong {

namespace {

inline UInt32 Get16(const Byte *p) { return p[0] | ((UInt32)p[1] << 8); }
inline UInt32 Get32(const Byte *p) { return Get16(p) | (Get16(p + 2) << 16); }

// Every record outside this one layout is unsupported.
constexpr UInt32 kFormat = 3;
constexpr UInt32 kFlagPassword = 1;
constexpr UInt32 kFlagCertificates = 0x4000;

}  // namespace

// Each pass fills a 64-byte block with one fixed byte, XORs the digest into its first 20 bytes and
// hashes the block. The two 20-byte hashes make 40 bytes, and the first 32 become the key. Final
// restarts the hash, so the second pass carries nothing from the first.
void DeriveKey(const Byte *digest, Byte *key) {
  Byte block[64];
  Byte out[2 * kSha1DigestSize];
  CSha1 sha;
  for (int half = 0; half < 2; half++) {
    memset(block, half == 0 ? 0x36 : 0x5C, sizeof(block));
    for (unsigned i = 0; i < kSha1DigestSize; i++) block[i] ^= digest[i];
    sha.Update(block, sizeof(block));
    sha.Final(out + half * kSha1DigestSize);
  }
  memcpy(key, out, 32);
  SfxWipeMemory(block, sizeof(block));
  SfxWipeMemory(out, sizeof(out));
}

CDecoder::~CDecoder() {
  SfxWipeMemory(_masterKey, sizeof(_masterKey));
  // After CheckPassword the header holds decrypted key material, so it is wiped as well.
  if (_header.Size() != 0) SfxWipeMemory(_header.Data(), _header.Size());
}

HRESULT CDecoder::SetPassword(const Byte *data, UInt32 size) {
  Byte digest[kSha1DigestSize];
  CSha1 sha;
  sha.Update(data, size);
  sha.Final(digest);
  // The master key is 32 bytes; CheckPassword keys AES with its first 16, 24 or 32 bytes,
  // depending on the algorithm.
  DeriveKey(digest, _masterKey);
  SfxWipeMemory(digest, sizeof(digest));
  return S_OK;
}

HRESULT CDecoder::ReadHeader(ISequentialInStream *inStream, UInt32 /* crc */, UInt64 /* unpackSize */) {
  Byte temp[4];
  RINOK(ReadStreamFalse(inStream, temp, 2));
  if (Get16(temp) != 16) return E_NOTIMPL;
  RINOK(ReadStreamFalse(inStream, _ivHeader, 16));
  RINOK(ReadStreamFalse(inStream, temp, 4));
  _headerSize = Get32(temp);
  // Below 16 bytes the record cannot hold its fixed fields, and the upper bound limits the
  // allocation.
  if (_headerSize < 16 || _headerSize > kMaxHeaderSize) return E_NOTIMPL;
  try {
    while ((UInt32)_header.Size() < _headerSize) _header.Add(0);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return ReadStreamFalse(inStream, _header.Data(), _headerSize);
}

HRESULT CDecoder::CheckPassword(bool &isOK) {
  isOK = false;
  Byte *p = _header.Data();
  const UInt32 size = _headerSize;
  if (size < 16) return E_NOTIMPL;
  const UInt32 algorithm = Get16(p + 2);
  const UInt32 bitLength = Get16(p + 4);
  const UInt32 flags = Get16(p + 6);
  unsigned keySize;
  switch (algorithm) {
    // Each accepted algorithm id fixes the AES key size, and the bit-length field has to match it.
    case 0x660E: keySize = 16; break;
    case 0x660F: keySize = 24; break;
    case 0x6610: keySize = 32; break;
    default: return E_NOTIMPL;
  }
  if (Get16(p) != kFormat || bitLength != keySize * 8 || (flags & kFlagPassword) == 0 ||
      (flags & kFlagCertificates) != 0)
    return E_NOTIMPL;
  // The random data must hold at least one block beyond the 16 bytes that the key derivation
  // leaves out, and the validation data at least one block with its CRC.
  const UInt32 randomSize = Get16(p + 8);
  if (randomSize < 16 || (randomSize & 15) != 0 || size < randomSize + 16) return E_NOTIMPL;
  Byte *random = p + 10;
  // The 4 bytes after the random data must be zero, and the 2 bytes after them give the validation
  // size. The check size >= randomSize + 16 places all 6 of these bytes inside the header.
  if (Get32(random + randomSize) != 0) return E_NOTIMPL;
  const UInt32 validationSize = Get16(random + randomSize + 4);
  // The record holds 10 bytes of fields, the random data, those 6 bytes and the validation data,
  // so the sizes must add up exactly. Example: 16 random bytes and 16 validation bytes give a size
  // of 48.
  if (validationSize < 16 || (validationSize & 15) != 0 || randomSize + validationSize + 16 != size)
    return E_NOTIMPL;
  Byte *validation = random + randomSize + 6;

  RINOK(SetKey(_masterKey, keySize));
  RINOK(SetInitVector(_ivHeader, 16));
  // The random data is decrypted in place, with the master key and the header IV.
  Filter(random, randomSize);

  Byte digest[kSha1DigestSize];
  Byte fileKey[32];
  CSha1 sha;
  sha.Update(_ivHeader, 16);
  // The file key hashes the IV and the decrypted random data without its last 16 bytes.
  sha.Update(random, randomSize - 16);
  sha.Final(digest);
  DeriveKey(digest, fileKey);
  SfxWipeMemory(digest, sizeof(digest));

  HRESULT res = SetKey(fileKey, keySize);
  // Wiped before the result is checked, so the error path leaves no copy either.
  SfxWipeMemory(fileKey, sizeof(fileKey));
  RINOK(res);
  RINOK(Init());
  Filter(validation, validationSize);
  // The last 4 bytes of the decrypted validation data hold the CRC of the bytes before them.
  isOK = CrcCalc(validation, validationSize - 4) == Get32(validation + validationSize - 4);
  // The entry's data decrypts with the file key from the IV on.
  return Init();
}

}  // namespace NStrong

}  // namespace NCrypto
