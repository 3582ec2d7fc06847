/*
 * Adapts CVeskCrypto to the entry-crypto interface. Each Init sets the password, prepares, derives
 * the keys, then drops the password.
 */
#include "VeskEntryCrypto.h"

#include <new>

BOOL CVeskZipEntryCrypto::Init(VeskItemInfo* item, IVeskInStream* input, int64_t* remaining,
                               const char* password) {
  crypto_.SetPassword(password);
  crypto_.Prepare(item ? item->encryption : 0, input);
  BOOL ok = crypto_.Init(item, input, remaining);
  // The keys are derived; the password is not needed until the next entry.
  crypto_.ClearPassword();
  return ok;
}

BOOL CVeskZipEntryCrypto::Supports(int encryptionCode) {
  return encryptionCode >= VESK_ENC_ZIPCRYPTO && encryptionCode <= VESK_ENC_AES256_KEPT;
}

std::unique_ptr<IVeskEntryCrypto> CreateZipEntryCrypto() {
  // Null when allocation fails.
  return std::unique_ptr<IVeskEntryCrypto>(new (std::nothrow) CVeskZipEntryCrypto);
}
