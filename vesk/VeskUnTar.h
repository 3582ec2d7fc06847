// Tar reader: 512-byte header blocks, each followed by its data in whole blocks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>
#include "VeskExtractor.h"

// A link member that cannot be given content: the error its extraction gives.
class CVeskTarLinkData final : public VeskExtraData {
 public:
  explicit CVeskTarLinkData(VeskError error) : refusal(error) {}
  VeskError refusal;
};

class CVeskUnTar final : public CVeskExtractorImpl {
 public:
  CVeskUnTar() { ResetReader(); }
  ~CVeskUnTar() override { Close(); }

  BOOL ReadHeaders() override;
  void ResetReader() override {
    files_.clear();
    linkable_.clear();
    indexed_ = 0;
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 protected:
  VeskError ItemRefusal(const VeskItemInfo* item) override;

 private:
  // A hard link takes the data of the member it names; a symbolic link is refused (the
  // library makes no links): with error 4 when its target would leave the folder it stands in.
  void ResolveLink(VeskItemInfo* item, char type, const std::wstring& target);

  // Files listed so far by their contained path, for hard links. The index is built only when
  // an archive has hard links: the items that a link may name wait in linkable_ until then.
  void IndexLinkable();
  std::unordered_map<std::wstring, int> files_;
  std::vector<int> linkable_;
  size_t indexed_ = 0;
};
