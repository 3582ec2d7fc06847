// The option objects that TazloC hands to the engine when it creates or extracts.
#pragma once

#include <cstdint>
#include <string>

#include "TazloEngine.h"
#include "winplat/secret.h"

// Method codes that the engine receives unchanged through GetMethod; the tests show the parser
// choosing LZMA for a 7z given no -cm, and refusing Deflate for one.
enum ConsoleMethodCode : int32_t {
  kMethodDeflate = 0,
  kMethodDeflate64 = 1,
  kMethodBZip2 = 2,
  kMethodLzma = 3,
  kMethodPpmd = 4,
  kMethodLzma2 = 5,
};
enum ConsoleFormatCode : int32_t { kFormatZip = 0, kFormat7z = 1 };
enum ConsoleEncryptionCode : int32_t { kEncryptZipCrypto = 0, kEncryptAes256 = 1 };
// How extraction treats a file that already exists: ask, skip, overwrite or rename; the tests show
// -ds, -do and -da choosing the last three.
enum ConsoleOverwriteMode : int32_t {
  kOverwriteAsk = 0,
  kOverwriteSkip = 1,
  kOverwriteAlways = 2,
  kOverwriteRename = 3,
};

// Copies text with its terminator into buffer; 87 for no buffer, 122 when it does not fit.
int32_t CopyTextOut(const std::wstring& text, wchar_t* buffer, uint32_t characters,
                    bool zeroSizeIsInvalid);
// The same for a secret; a buffer it does not fit is left empty.
int32_t CopySecretOut(const winplat::CSecret& secret, wchar_t* buffer, uint32_t characters);

// Compress settings that the parser fills through the public fields and the engine reads through
// the getters, each getter being a plain cast or copy of one field; copying is deleted, so the
// password stays in this one object.
class ConsoleCompressOptions : public ICompressOptions {
 public:
  ConsoleCompressOptions() = default;
  ConsoleCompressOptions(const ConsoleCompressOptions&) = delete;
  ConsoleCompressOptions& operator=(const ConsoleCompressOptions&) = delete;
  ~ConsoleCompressOptions() override = default;

  uint32_t GetLevel() override { return static_cast<uint32_t>(level); }
  uint32_t GetMethod() override { return static_cast<uint32_t>(method); }
  uint32_t GetFormat() override { return static_cast<uint32_t>(format); }
  uint32_t GetThreadCount() override { return static_cast<uint32_t>(threads); }
  uint64_t GetVolumeSize() override { return volumeSize; }
  // There is no separate flag here: a password counts as present exactly when the secret is
  // non-empty.
  uint8_t HasPassword() override { return password.Empty() ? 0 : 1; }
  EngineResult GetPassword(wchar_t* buffer, uint32_t size) override {
    return static_cast<EngineResult>(CopySecretOut(password, buffer, size));
  }
  uint32_t GetEncryption() override { return static_cast<uint32_t>(encryption); }
  uint8_t IsSfx() override { return isSfx; }
  // The two self-extractor texts pass zeroSizeIsInvalid, so a zero-size buffer is refused with 87
  // even when the text is empty.
  EngineResult GetSfxTitle(wchar_t* buffer, uint32_t size) override {
    return static_cast<EngineResult>(CopyTextOut(sfxTitle, buffer, size, true));
  }
  EngineResult GetSfxFolder(wchar_t* buffer, uint32_t size) override {
    return static_cast<EngineResult>(CopyTextOut(sfxFolder, buffer, size, true));
  }
  uint8_t IsSfxSilent() override { return sfxSilent; }
  uint32_t KeepExisting() override { return static_cast<uint32_t>(keepExisting); }
  uint8_t IsSolid() override { return solid; }
  uint8_t EncryptHeaders() override { return headerEncryption; }

  int32_t level = 5;
  int32_t method = kMethodDeflate;
  int32_t format = kFormatZip;
  int32_t threads = 1;
  uint64_t volumeSize = 0;
  winplat::CSecret password;
  int32_t encryption = kEncryptZipCrypto;
  uint8_t isSfx = 0;
  std::wstring sfxTitle;
  std::wstring sfxFolder;
  uint8_t sfxSilent = 0;
  int32_t keepExisting = 1;
  uint8_t solid = 0;
  uint8_t headerEncryption = 0;
};

// Extract settings: an overwrite mode that the engine may read and write back, and a password with
// its own hasPassword flag, which the tests expect to be 1 exactly when the password is non-empty.
class ConsoleExtractOptions : public IExtractOptions {
 public:
  ConsoleExtractOptions() = default;
  ConsoleExtractOptions(const ConsoleExtractOptions&) = delete;
  ConsoleExtractOptions& operator=(const ConsoleExtractOptions&) = delete;
  ~ConsoleExtractOptions() override = default;

  int32_t overwriteMode = kOverwriteAsk;
  winplat::CSecret password;
  int32_t hasPassword = 0;

  uint32_t GetOverwriteMode() override { return static_cast<uint32_t>(overwriteMode); }
  // The mode is stored as given, with no range check, and a later GetOverwriteMode returns it.
  EngineResult SetOverwriteMode(uint32_t mode) override {
    overwriteMode = static_cast<int32_t>(mode);
    return 0;
  }
  // Nothing is blocked: the lists are left as the engine preset them.
  EngineResult GetFolderList(wchar_t***, uint32_t*) override { return 0; }
  EngineResult GetExtensionList(wchar_t***, uint32_t*) override { return 0; }
};
