// Reader of the chunked e-book container: lists the stored documents, copies them out and
// keeps the book's information block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include "VeskBond.h"
#include "VeskExtractor.h"

// One chunk of the tree: a four-character code, properties, child chunks and its own data.
class CBondChunk {
 public:
  // Nesting deeper than this is damage: the tree of a real book is a few levels deep.
  static constexpr int kMaxDepth = 32;
  static constexpr int kHeaderSize = 16;

  struct Property {
    uint32_t code;
    std::vector<BYTE> value;
  };

  virtual ~CBondChunk() = default;

  // The whole chunk at the stream's position. Every length is checked against what encloses it
  // (the stream's end, the chunk's own property or child bytes) before anything is allocated.
  bool Read(IVeskInStream* stream, int depth = 0);
  bool ReadHeader(IVeskInStream* stream);
  bool ReadProperties(IVeskInStream* stream);
  bool ReadChildren(IVeskInStream* stream, int depth);
  bool ReadData(IVeskInStream* stream);
  const Property* FindProperty(uint32_t code) const;
  bool GetProperty(uint32_t code, void* out, uint32_t length) const;
  uint64_t TotalSize() const {
    return kHeaderSize + static_cast<uint64_t>(propertyBytes) + childBytes + dataBytes;
  }

  uint32_t code = 0, propertyBytes = 0, childBytes = 0, dataBytes = 0;
  std::vector<Property> properties;
  std::vector<std::unique_ptr<CBondChunk>> children;
  std::vector<BYTE> data;
};

class CVeskUnBond final : public CVeskExtractorImpl {
 public:
  // Newer versions of the container are not read.
  static constexpr uint32_t kNewestVersion = 0x20090113;

  CVeskUnBond();
  ~CVeskUnBond() override { Close(); }

  BOOL ReadHeaders() override;
  void CloseArchive() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;
  BondInfo* GetBondInfo() { return info_.get(); }

 private:
  bool ParseBondChunks(std::unique_ptr<CBondChunk>* head);
  void FillInfo(const CBondChunk& head);

  std::unique_ptr<CBondChunk> file_;
  std::unique_ptr<CBondChunk> head_;
  std::unique_ptr<BondInfo> info_;
};
