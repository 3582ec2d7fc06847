// Decryption state of the entry in hand: traditional PKWARE encryption ("ZipCrypto") and
// WinZip AES, chosen per entry by the item's encryption code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VeskStreams.h"
#include "winplat/secret.h"
#include "ZipCipher.h"

inline constexpr size_t kVeskPasswordRoom = 512;  // 511 bytes and a terminator

// Keeps at most 511 bytes of a password in secret (empty: none). The bytes stay as given:
// the UTF-8 form carries bytes of any other code page through the wide one unchanged.
void AssignPassword(winplat::CSecret* secret, const char* password);

class CVeskCrypto : public IVeskStreamFilter {
 public:
  CVeskCrypto();
  ~CVeskCrypto();
  CVeskCrypto(const CVeskCrypto&) = delete;
  CVeskCrypto& operator=(const CVeskCrypto&) = delete;

  // Wipes the old password, then keeps at most 511 bytes of a non-empty text.
  void SetPassword(const char* password);
  void ClearPassword() { m_password.Clear(); }
  bool HasPassword() const { return !m_password.Empty(); }
  const char* GetPassword() const { return m_password.Narrow(); }

  // Error 0, the entry's encryption code and the stream its header and trailer come from.
  void Prepare(int encryption, IVeskInStream* input);
  // The encryption record of codes 5, 6 and 7 (kept by the reader, not in the stream).
  void SetEncryptionRecord(const BYTE* record, size_t length);

  // Reads and checks the entry's encryption header; subtracts header and trailer from
  // *remaining. 1 ready, 0 failed with the error code set.
  BOOL Init(const VeskItemInfo* item, IVeskInStream* input, int64_t* remaining);
  void Decrypt(BYTE* data, size_t length);
  void Filter(BYTE* data, size_t length) override;
  // After the last byte of the entry: checks the authentication code of AES entries.
  BOOL Finish();
  bool CheckAesHeader(const BYTE* salt, size_t saltLength, const BYTE* storedVerifier);

  int GetEncryption() const { return m_encryption; }
  VeskError GetError() const { return m_error; }
  void SetError(VeskError error) { m_error = error; }
  IVeskInStream* GetInput() const { return m_input; }

 private:
  bool InitAes(uint32_t mode, const BYTE* salt, const BYTE* storedVerifier);
  void WipeKeys();
  // Keys from the password, then the 12 header bytes decrypted in place: true when the last one
  // equals the check byte.
  bool ZipCryptoHeaderMatches(BYTE* header, BYTE checkByte);
  // Ends the MAC over the entry and compares it with the stored code; the keys go either way.
  BOOL CheckAuthCode(const BYTE* stored);

  ZipCryptoKeys m_zipKeys = {};
  ZipAesContext m_aes;
  uint16_t m_verifier = 0;
  BYTE m_authCode[kZipAesAuthCodeLength] = {};
  winplat::CSecret m_password;
  int m_encryption = 0;
  VeskError m_error = VESK_OK;
  IVeskInStream* m_input = nullptr;
  BYTE m_record[32] = {};
  size_t m_recordLength = 0;
};
