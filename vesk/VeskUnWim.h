// WIM reader: uncompressed images holding exactly one image, with no security descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include "VeskExtractor.h"

class CVeskUnWim final : public CVeskExtractorImpl {
 public:
  // Deeper trees are refused: a damaged image must not recurse without end.
  static constexpr int kMaxDepth = 256;

  CVeskUnWim() = default;
  ~CVeskUnWim() override { Close(); }

  BOOL ReadHeaders() override;
  void CloseArchive() override {
    resources_.clear();
    digests_.clear();
    walked_.clear();
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  using Hash = std::array<BYTE, 20>;

  BOOL ReadImage();
  bool ReadWimMetadata(uint64_t offset, uint64_t size);
  bool MetadataMatches(uint64_t offset, uint64_t size, const Hash& expected);
  bool ReadWimDirectory(uint64_t base, uint64_t resourceSize, uint64_t at, const std::wstring& prefix, int depth);
  bool AddWimEntry(const std::wstring& prefix, const std::wstring& name, const Hash& hash,
                   const FILETIME& lastWrite, bool isDirectory, uint32_t attributes);

  // Stored resources by the SHA-1 the image keeps for them.
  std::map<Hash, VeskItemInfo*> resources_;
  // The SHA-1 each resource must have, by its data position (entries that share a resource
  // share it): the only check a stored resource has.
  std::map<uint64_t, Hash> digests_;
  // Directory offsets already walked: an entry that leads back to one is not walked again.
  std::set<uint64_t> walked_;
};
