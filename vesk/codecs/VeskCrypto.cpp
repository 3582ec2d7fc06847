/*
 * Holds the password, the entry's encryption code, the input stream and the keys derived for one
 * entry. The calls run in order: SetPassword, Prepare, SetEncryptionRecord for the kept codes,
 * then Init. Init reads the encryption header from the stream, or takes it from the kept record,
 * and derives the keys. It checks them against a check byte or a two-byte verifier. Decrypt or
 * Filter then handles each data chunk in order, and Finish checks the AES authentication code and
 * wipes the keys.
 */
#include "VeskCrypto.h"

#include <cstring>

namespace {
// Lengths of the encryption records that the EGG reader keeps for codes 5, 6 and 7.
constexpr size_t kRecordZipCrypto = kZipCryptoHeaderLength + 4;  // header + entry CRC-32
// Salt, verifier, then authentication code; the AES-256 record below differs only in its 16-byte
// salt.
constexpr size_t kRecordAes128 = 8 + kZipAesVerifierLength + kZipAesAuthCodeLength;
constexpr size_t kRecordAes256 = 16 + kZipAesVerifierLength + kZipAesAuthCodeLength;

uint32_t AesModeOfCode(int code) {
  switch (code) {
    case VESK_ENC_AES128: return 1;
    case VESK_ENC_AES192: return 2;
    case VESK_ENC_AES256: return 3;
    default: return 0;
  }
}
}  // namespace

bool CVeskCrypto::ZipCryptoHeaderMatches(BYTE* header, BYTE checkByte) {
  const char* password = m_password.Narrow();
  // Keys restart from the password each call. They are left advanced past the 12 header bytes,
  // ready for the entry's data.
  ZipCryptoInitKeys(&m_zipKeys, reinterpret_cast<const uint8_t*>(password), strlen(password));
  ZipCryptoDecrypt(&m_zipKeys, header, kZipCryptoHeaderLength);
  return header[kZipCryptoHeaderLength - 1] == checkByte;
}

void AssignPassword(winplat::CSecret* secret, const char* password) {
  secret->Clear();
  // strnlen caps the copy at 511 bytes even when the text has no terminator within reach.
  if (password && *password) secret->AssignNarrow(std::string_view(password, strnlen(password, kVeskPasswordRoom - 1)));
}

// m_aes has no member initializer, so it is zeroed here.
CVeskCrypto::CVeskCrypto() { memset(&m_aes, 0, sizeof m_aes); }

CVeskCrypto::~CVeskCrypto() {
  WipeKeys();
  winplat::WipeMemory(m_record, sizeof m_record);
}

void CVeskCrypto::SetPassword(const char* password) {
  AssignPassword(&m_password, password);
}

void CVeskCrypto::Prepare(int encryption, IVeskInStream* input) {
  m_error = VESK_OK;
  m_encryption = encryption;
  m_input = input;
}

void CVeskCrypto::SetEncryptionRecord(const BYTE* record, size_t length) {
  // A null record leaves length 0, so kept codes then fail in Init with VESK_E_READ.
  winplat::WipeMemory(m_record, sizeof m_record);
  m_recordLength = 0;
  if (!record) return;
  // Records longer than any code needs carry nothing this object reads.
  m_recordLength = length < sizeof m_record ? length : sizeof m_record;
  memcpy(m_record, record, m_recordLength);
}

void CVeskCrypto::WipeKeys() {
  winplat::WipeMemory(&m_zipKeys, sizeof m_zipKeys);
  winplat::WipeMemory(&m_aes, sizeof m_aes);
  m_verifier = 0;
}

bool CVeskCrypto::InitAes(uint32_t mode, const BYTE* salt, const BYTE* storedVerifier) {
  BYTE derived[2];
  const char* password = m_password.Narrow();
  int rc = ZipAesInit(mode, reinterpret_cast<const uint8_t*>(password), strlen(password),
                      salt, derived, &m_aes);
  if (rc != 0) return false;
  // Kept little-endian; only the two-byte comparison below decides the result.
  m_verifier = uint16_t(derived[0] | (derived[1] << 8));
  return derived[0] == storedVerifier[0] && derived[1] == storedVerifier[1];
}

bool CVeskCrypto::CheckAesHeader(const BYTE* salt, size_t saltLength, const BYTE* storedVerifier) {
  // Salt length picks the AES mode: 8, 12 or 16 bytes give 1, 2 or 3; anything else fails.
  uint32_t mode = saltLength == 8 ? 1 : saltLength == 12 ? 2 : saltLength == 16 ? 3 : 0;
  if (mode == 0) return false;
  return InitAes(mode, salt, storedVerifier);
}

BOOL CVeskCrypto::Init(const VeskItemInfo* item, IVeskInStream* input, int64_t* remaining) {
  m_input = input;
  WipeKeys();
  if (!HasPassword()) {
    m_error = VESK_E_NO_PASSWORD;
    return 0;
  }
  switch (m_encryption) {
    case VESK_ENC_ZIPCRYPTO: {
      // An entry shorter than its own header is damaged, not a wrong password.
      if (!m_input || !item || !remaining || *remaining < int64_t(kZipCryptoHeaderLength)) {
        m_error = VESK_E_READ;
        return 0;
      }
      BYTE header[kZipCryptoHeaderLength];
      if (!m_input->ReadExact(header, sizeof header)) {
        m_error = VESK_E_READ;
        return 0;
      }
      *remaining -= kZipCryptoHeaderLength;
      if (!ZipCryptoHeaderMatches(header, item->checkByte)) {
        // Keys from a wrong password are not left in the object.
        WipeKeys();
        m_error = VESK_E_WRONG_PASSWORD;
        return 0;
      }
      return 1;
    }
    case VESK_ENC_AES128:
    case VESK_ENC_AES192:
    case VESK_ENC_AES256: {
      uint32_t mode = AesModeOfCode(m_encryption);
      size_t saltLength = ZipAesSaltLength(mode);
      // The trailing authentication code is subtracted too, so the caller stops before it and
      // Finish reads it.
      int64_t overhead = int64_t(saltLength + kZipAesVerifierLength + kZipAesAuthCodeLength);
      if (!m_input || !remaining || *remaining < overhead) {
        m_error = VESK_E_READ;
        return 0;
      }
      // 16 bytes holds the longest salt, that of mode 3.
      BYTE salt[16], verifier[kZipAesVerifierLength];
      if (!m_input->ReadExact(salt, int64_t(saltLength)) ||
          !m_input->ReadExact(verifier, sizeof verifier)) {
        m_error = VESK_E_READ;
        return 0;
      }
      *remaining -= overhead;
      if (!InitAes(mode, salt, verifier)) {
        WipeKeys();
        m_error = VESK_E_WRONG_PASSWORD;
        return 0;
      }
      return 1;
    }
    case VESK_ENC_ZIPCRYPTO_KEPT: {
      if (m_recordLength < kRecordZipCrypto) {
        m_error = VESK_E_READ;
        return 0;
      }
      BYTE header[kZipCryptoHeaderLength];
      memcpy(header, m_record, sizeof header);
      // The last of the record's four CRC-32 bytes serves as the check byte.
      if (!ZipCryptoHeaderMatches(header, m_record[15])) {
        WipeKeys();
        m_error = VESK_E_WRONG_PASSWORD;
        return 0;
      }
      return 1;
    }
    case VESK_ENC_AES128_KEPT:
    case VESK_ENC_AES256_KEPT: {
      size_t saltLength = m_encryption == VESK_ENC_AES128_KEPT ? 8 : 16;
      // The record must hold salt, verifier and authentication code before any of them is read.
      if (m_recordLength < (m_encryption == VESK_ENC_AES128_KEPT ? kRecordAes128 : kRecordAes256)) {
        m_error = VESK_E_READ;
        return 0;
      }
      if (!CheckAesHeader(m_record, saltLength, m_record + saltLength)) {
        WipeKeys();
        m_error = VESK_E_WRONG_PASSWORD;
        return 0;
      }
      // Kept for Finish, since kept-record entries have no trailer in the stream.
      memcpy(m_authCode, m_record + saltLength + kZipAesVerifierLength, kZipAesAuthCodeLength);
      return 1;
    }
    default:
      m_error = VESK_E_ENCRYPTION;
      return 0;
  }
}

void CVeskCrypto::Decrypt(BYTE* data, size_t length) {
  switch (m_encryption) {
    case VESK_ENC_ZIPCRYPTO:
    case VESK_ENC_ZIPCRYPTO_KEPT:
      ZipCryptoDecrypt(&m_zipKeys, data, length);
      break;
    case VESK_ENC_AES128:
    case VESK_ENC_AES192:
    case VESK_ENC_AES256:
    case VESK_ENC_AES128_KEPT:
    case VESK_ENC_AES256_KEPT:
      // The HMAC takes the ciphertext before it is decrypted in place.
      ZipAesAuthDecrypt(data, length, &m_aes);
      break;
    default:
      break;
  }
}

void CVeskCrypto::Filter(BYTE* data, size_t length) {
  if (m_encryption != VESK_ENC_NONE) Decrypt(data, length);
}

BOOL CVeskCrypto::CheckAuthCode(const BYTE* stored) {
  bool match = ZipAesCheckAuthCode(stored, &m_aes);
  WipeKeys();
  if (!match) {
    // A failed authentication code is reported as a read error, not a wrong password.
    m_error = VESK_E_READ;
    return 0;
  }
  return 1;
}

BOOL CVeskCrypto::Finish() {
  switch (m_encryption) {
    case VESK_ENC_NONE:
      return 1;
    case VESK_ENC_ZIPCRYPTO:
    case VESK_ENC_ZIPCRYPTO_KEPT:
      WipeKeys();
      return 1;
    case VESK_ENC_AES128:
    case VESK_ENC_AES192:
    case VESK_ENC_AES256: {
      BYTE stored[kZipAesAuthCodeLength];
      // Reads the code that follows the entry's data in the stream; the keys are wiped if it is
      // missing.
      if (!m_input || !m_input->ReadExact(stored, sizeof stored)) {
        WipeKeys();
        m_error = VESK_E_READ;
        return 0;
      }
      return CheckAuthCode(stored);
    }
    case VESK_ENC_AES128_KEPT:
    case VESK_ENC_AES256_KEPT:
      return CheckAuthCode(m_authCode);
    default:
      // Unknown codes fail without setting an error code.
      return 0;
  }
}
