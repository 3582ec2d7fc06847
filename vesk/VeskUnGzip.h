// Gzip reader: one compressed file, listed as an archive of one item.
#pragma once

#include "VeskExtractor.h"

class CVeskUnGzip final : public CVeskExtractorImpl {
 public:
  CVeskUnGzip() { ResetReader(); }
  ~CVeskUnGzip() override { Close(); }

  BOOL ReadHeaders() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;
};
