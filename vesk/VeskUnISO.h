// ISO 9660 reader: the primary volume's names, or the Joliet names when the image carries a
// Joliet descriptor. UDF images go to the 7-Zip bridge.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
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
    rockRidge_ = false;
    suspSkip_ = 0;
    walked_.clear();
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

  // A symbolic link's target as the image's Rock Ridge entries give it ('/' separators).
  class CIsoLink final : public VeskExtraData {
   public:
    std::string target;
  };
  // A file stored in several extents (each record but the last flagged), in the order of its
  // records: where each part lies and how long it is.
  class CIsoExtents final : public VeskExtraData {
   public:
    std::vector<std::pair<int64_t, uint64_t>> parts;
  };

 private:
  // What a record's Rock Ridge entries say: its own name, its mode, a link's target and its time.
  struct SRockRidge {
    std::string name;
    bool hasName = false;
    bool isLink = false;
    std::string target;
    // The target's last component goes on in the next SL entry, which may lie in a
    // continuation area.
    bool componentOpen = false;
    uint32_t mode = 0;     // the PX entry's file mode, 0 without one
    int64_t modified = 0;  // seconds since 1970; 0 when no TF entry gives it
    // A folder moved elsewhere to keep the tree shallow: where it now lies (CL, 0 for none),
    // and the mark of the moved folder in its new place (RE).
    uint32_t childLink = 0;
    bool relocated = false;
  };
  // The System Use entries of a record (and of the continuation areas they name).
  void ReadRockRidge(const BYTE* area, int length, SRockRidge* out, int hops);
  // Whether the tree under the primary descriptor carries Rock Ridge entries (the root's "."
  // record opens them), and how many bytes each record's entries are behind; damaged is set
  // when that record cannot be read.
  bool DetectRockRidge(const BYTE* rootRecord, bool* damaged);
  // A directory record's fixed head: length byte, the 32 fixed bytes.
  static constexpr int kRecordHead = 33;
  BOOL ReadIsoDirectory(uint32_t parentExtent, const BYTE* record, const std::wstring& prefix, int depth);
  std::wstring RecordName(const BYTE* identifier, int length);
  BOOL ExtractExtents(VeskItemInfo* item, const CIsoExtents& extents, IVeskOutStream* output);

  int64_t blockSize_ = kBlockSize;
  BOOL joliet_ = FALSE;
  // Names, modes and links come from the Rock Ridge entries of the primary tree.
  bool rockRidge_ = false;
  int suspSkip_ = 0;
  // Directory extents already walked: a record that leads back to one is not walked again.
  std::unordered_set<uint32_t> walked_;
};
