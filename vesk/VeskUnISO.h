// ISO 9660 reader: the primary volume's names, or the Joliet names when the image carries a
// Joliet descriptor. UDF images go to the 7-Zip bridge.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include "VeskExtractor.h"

class CVeskUnISO final : public CVeskExtractorImpl {
 public:
  static constexpr int64_t kBlockSize = 2048;
  // Deeper trees are refused: a damaged image must not recurse without end.
  static constexpr int kMaxDepth = 128;

  CVeskUnISO() { ResetReader(); }
  ~CVeskUnISO() override { Close(); }

  BOOL ReadHeaders() override;
  void CloseArchive() override { blockSize_ = kBlockSize; }
  void ResetReader() override {
    joliet_ = FALSE;
    walked_.clear();
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  // A directory record's fixed head: length byte, the 32 fixed bytes.
  static constexpr int kRecordHead = 33;
  BOOL ReadIsoDirectory(uint32_t parentExtent, const BYTE* record, const std::wstring& prefix, int depth);
  std::wstring RecordName(const BYTE* identifier, int length);

  int64_t blockSize_ = kBlockSize;
  BOOL joliet_ = FALSE;
  // Directory extents already walked: a record that leads back to one is not walked again.
  std::unordered_set<uint32_t> walked_;
};
