// RAR reader for the archives of marker "Rar!" 1A 07 00 (RAR 1.5 to 3.x): single archives,
// volume sets the input stream joins, solid runs, encrypted data and encrypted headers.
#pragma once

#include <memory>
#include <vector>
#include "RarCrypt.h"
#include "RarUnpack.h"
#include "VeskExtractor.h"

// Where an item's packed data lies: one part per volume it spans.
struct SRarVolInfo {
  int64_t position;
  int64_t packedSize;
  uint8_t salt[8];
  bool hasSalt;
};

class CRarVolInfoList final : public VeskExtraData {
 public:
  std::vector<SRarVolInfo> parts;
  int unpVer = 0;
  uint16_t flags = 0;
};

class CVeskUnRar final : public CVeskExtractorImpl, public IComprDataIO {
 public:
  CVeskUnRar();
  ~CVeskUnRar() override;

  BOOL ReadHeaders() override;
  void ResetReader() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;
  BOOL ExtractSolid(const int* indices, int count, const wchar_t* folder) override;

 private:
  int UnpRead(uint8_t* buffer, int size) override;
  void UnpWrite(const uint8_t* data, int size) override;

  bool ReadHeaderBytes(void* buffer, size_t size);
  bool SkipHeaderBytes(int64_t size);
  bool ReadFileHeader(int type, uint16_t flags, uint16_t headSize, uint16_t headCrc);
  // Whether a block whose header checks out starts at position.
  bool BlockChecksAt(int64_t position);
  // After a damaged block that started at blockStart: moves to the next block whose header
  // checks out; false when none follows.
  bool FindNextBlock(int64_t blockStart, int64_t pointedNext);
  bool SetHeaderKeys();
  void ReadComment();
  // Decodes one entry to output, to memory or to nothing; solid continues the last run.
  bool DecodeEntry(VeskItemInfo* item, IVeskOutStream* output, std::vector<uint8_t>* memory, bool solid);
  Unpack* Decoder();

  RarKeyCache keys_;
  RarCryptState dataCrypt_;
  RarCryptState headerCrypt_;
  bool decrypt_ = false;
  bool old20_ = false;        // the 2.0 cipher instead of AES
  bool headersEncrypted_ = false;
  int encryptVersion_ = 0;
  std::vector<uint8_t> leftover_;  // decrypted header bytes not yet taken
  bool anyFileHeader_ = false;
  // The last header read was damaged (a check or a size that does not fit), not cut short.
  bool headerDamaged_ = false;
  // Some header of the archive was damaged: what it described is missing from the list.
  bool damaged_ = false;

  // The entry being decoded.
  VeskItemInfo* current_ = nullptr;
  CRarVolInfoList* parts_ = nullptr;
  size_t partIndex_ = 0;
  int64_t remaining_ = 0;
  IVeskOutStream* output_ = nullptr;
  std::vector<uint8_t>* memory_ = nullptr;
  uint32_t crc_ = 0;
  int64_t left_ = 0;          // unpacked bytes still expected
  bool solidRun_ = false;
  bool stopped_ = false;      // the decoder was stopped (cancel or write failure)
  std::unique_ptr<Unpack> unpack_;

  // The archive comment entry.
  bool hasComment_ = false;
  bool commentMultibyte_ = false;
  VeskItemInfo* commentItem_ = nullptr;
};
