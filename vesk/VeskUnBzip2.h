// Bzip2 reader: one compressed file, listed as an archive of one item.
#pragma once

#include "VeskExtractor.h"

class CVeskUnBzip2 final : public CVeskExtractorImpl {
 public:
  CVeskUnBzip2() { ResetReader(); }
  ~CVeskUnBzip2() override { Close(); }

  BOOL ReadHeaders() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;
};
