// Tar reader: 512-byte header blocks, each followed by its data in whole blocks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>
#include "VeskExtractor.h"

class CVeskDecodedInStream;

// Whether a gzip, bzip2 or xz file (read from its start) holds a tar with one of GNU's own
// sparse members among its first headers: such a tar is read here, holes kept, where the
// outside library would write them out through a decoded copy.
bool CompressedTarHoldsGnuSparse(IVeskInStream* stream);

// A member that cannot be given content (a link, a sparse map that cannot be expanded): the
// error its extraction gives.
class CVeskTarLinkData final : public VeskExtraData {
 public:
  explicit CVeskTarLinkData(VeskError error) : refusal(error) {}
  VeskError refusal;
  // A symbolic link's target as stored: made by a caller whose streams make links (which
  // decide whether it is safe), refused with the error above by any other.
  std::wstring symbolicTarget;
};

// A sparse member: the stretches of the file that its data holds, in order, as (offset, length);
// everything between them, and up to the item's size, is zeros.
class CVeskTarSparseData final : public VeskExtraData {
 public:
  std::vector<std::pair<int64_t, int64_t>> map;
};

class CVeskUnTar final : public CVeskExtractorImpl {
 public:
  // compressed: the input is a gzip, bzip2 or xz file holding the tar, read as it decodes.
  explicit CVeskUnTar(bool compressed = false) : compressed_(compressed) { ResetReader(); }
  ~CVeskUnTar() override { Close(); }

  BOOL Open(IVeskInStream* stream, int64_t startOffset) override;
  BOOL ReadHeaders() override;
  void ResetReader() override {
    files_.clear();
    hardLinks_.clear();
    linkable_.clear();
    indexed_ = 0;
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 protected:
  VeskError ItemRefusal(const VeskItemInfo* item) override;
  // A symbolic link member keeps its target in its header, not in data.
  bool LinkTarget(int index, VeskItemInfo* item, std::wstring* target) override;
  int HardLinkMember(int index) const override {
    auto found = hardLinks_.find(index);
    return found == hardLinks_.end() ? -1 : found->second;
  }

 private:
  // Writes a sparse member: its data stretches at their offsets, zeros between and behind.
  BOOL ExtractSparseItem(VeskItemInfo* item, const CVeskTarSparseData& sparse, IVeskOutStream* output);
  // A hard link takes the data of the member it names; a symbolic link keeps its target, and
  // is refused to streams that make no links: with error 4 when its target would leave the
  // folder it stands in.
  void ResolveLink(VeskItemInfo* item, char type, const std::wstring& target);

  BOOL ReadTarHeaders();

  const bool compressed_;
  // A pax record of the listing was malformed: the listing goes on, and ends as damaged.
  bool malformedPax_ = false;

  // Files listed so far by their contained path, for hard links. The index is built only when
  // an archive has hard links: the items that a link may name wait in linkable_ until then.
  void IndexLinkable();
  std::unordered_map<std::wstring, int> files_;
  // Hard-link items by index, with the member whose data they share.
  std::unordered_map<int, int> hardLinks_;
  std::vector<int> linkable_;
  size_t indexed_ = 0;
};
