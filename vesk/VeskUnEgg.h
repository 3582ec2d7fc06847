// EGG reader: walks the archive's records once to build the item list, then extracts block by
// block (normal archives) or by decoding the archive's one data stream (solid archives).
#pragma once

#include <string>
#include <vector>
#include "VeskExtractorSolid.h"

class CVeskZipEntryCrypto;

// A data block header as stored, with the position of its packed data.
struct SEggDataBlockHeaderEx {
  BYTE method;
  BYTE hint;
  uint32_t unpackedSize;
  uint32_t packedSize;
  uint32_t crc;
  uint64_t dataPos;
};

// One file of the archive, hung on its item.
class SEggFileHeader final : public VeskExtraData {
 public:
  uint32_t fileId = 0;
  uint64_t fileLength = 0;
  BYTE nameFlags = 0;
  std::string name;
  std::string comment;
  bool hasComment = false;
  FILETIME lastWrite = {};
  BYTE windowsAttributes = 0;
  BYTE method = 255;  // of the last block read
  int encryption = 0;
  std::vector<BYTE> encryptionData;
  std::vector<SEggDataBlockHeaderEx> blocks;
  uint32_t combinedCrc = 0;
  uint64_t packedTotal = 0;
  uint64_t unpackedTotal = 0;
};

class CVeskUnEgg final : public CVeskExtractorSolid {
 public:
  CVeskUnEgg();
  ~CVeskUnEgg() override { Close(); }

  BOOL ReadHeaders() override;
  void CloseArchive() override { blocks_.clear(); }
  void ResetReader() override { eggStart_ = 0; }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;
  BOOL ExtractSolid(const int* indices, int count, const wchar_t* folder) override;

 private:
  bool FindArchiveHeader();
  bool ReadFileHeader(SEggFileHeader* file);
  bool ReadEncryption(SEggFileHeader* file);
  // Turns the file header into an item; false when listing must stop (cancel, memory).
  bool ListFile(SEggFileHeader* file);
  BOOL DecodeBlock(VeskItemInfo* item, int method, IVeskOutStream* output);

  std::vector<SEggDataBlockHeaderEx> blocks_;  // the archive's blocks, solid archives
  int64_t eggStart_ = 0;
  CVeskZipEntryCrypto* eggCrypto_ = nullptr;   // owned by the base as the entry decryption
};
