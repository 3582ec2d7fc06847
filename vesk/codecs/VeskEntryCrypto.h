// CVeskCrypto as the reader base's entry decryption: ZipCrypto and WinZip AES for the ZIP,
// ALZ, BH and EGG readers. The password is held only while the entry's keys are derived.
#pragma once

#include <memory>

#include "VeskCrypto.h"
#include "VeskExtractor.h"

class CVeskZipEntryCrypto final : public IVeskEntryCrypto {
 public:
  BOOL Init(VeskItemInfo* item, IVeskInStream* input, int64_t* remaining,
            const char* password) override;
  void Decrypt(BYTE* data, size_t length) override { crypto_.Decrypt(data, length); }
  BOOL Finish() override { return crypto_.Finish(); }
  VeskError GetError() override { return crypto_.GetError(); }
  BOOL Supports(int encryptionCode) override;
  // The encryption record of codes 5, 6 and 7, which EGG archives keep with the item.
  void SetEncryptionRecord(const BYTE* record, size_t length) {
    crypto_.SetEncryptionRecord(record, length);
  }

 private:
  CVeskCrypto crypto_;
};

std::unique_ptr<IVeskEntryCrypto> CreateZipEntryCrypto();
