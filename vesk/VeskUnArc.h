// FreeArc reader: lists the archive from the directory blocks its footer names; item data is
// not extracted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "VeskExtractor.h"

// The LZMA parameters a method text declares.
struct ArcMethodParams {
  uint64_t dictionary = 0x4000000;
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
  bool encrypted = false;
};

bool ParseArcMethodChain(const std::string& text, ArcMethodParams* params);
// A number of the variable-length form; false when it runs past the end of the data.
bool ReadArcNumber(const BYTE* data, size_t size, size_t* at, uint64_t* value);

class CVeskUnArc final : public CVeskExtractorImpl {
 public:
  // Control blocks larger than this are damage: a directory this size lists millions of files.
  static constexpr uint64_t kMaxControlBlock = 256u << 20;

  CVeskUnArc() = default;
  ~CVeskUnArc() override { Close(); }

  BOOL ReadHeaders() override;
  void CloseArchive() override {
    blocks_.clear();
    dataBlocks_.clear();
  }
  BOOL ExtractItems(const int*, int, const wchar_t*, const wchar_t*) override { return NotSupported(); }
  BOOL ExtractAll(const wchar_t*) override { return NotSupported(); }
  BOOL ExtractItem(int, VeskItemInfo*, IVeskOutStream*) override { return NotSupported(); }

 private:
  struct SBlockDesc {
    uint64_t type = 0;
    std::string method;
    uint64_t position = 0;
    uint64_t decodedSize = 0;
    uint64_t packedSize = 0;
    uint32_t crc = 0;
  };
  struct SDataBlockInfo {
    uint64_t files = 0;
    ArcMethodParams params;
    uint64_t position = 0;
    uint64_t packedSize = 0;
  };

  BOOL NotSupported() {
    error_ = VESK_E_NOT_SUPPORTED;
    return FALSE;
  }
  BOOL ReadControlBlocks();
  bool FindArcFooter(int64_t* position);
  bool ReadArcFooter(int64_t position, SBlockDesc* footer);
  bool DecodeArcBlock(const SBlockDesc& block, std::vector<BYTE>* out);
  bool ReadArcBlockList(const std::vector<BYTE>& data, uint64_t footerPosition);
  bool ReadArcDirectory(const std::vector<BYTE>& data, uint64_t position);

  std::vector<SBlockDesc> blocks_;
  std::vector<SDataBlockInfo> dataBlocks_;
};
