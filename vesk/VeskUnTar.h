// Tar reader: 512-byte header blocks, each followed by its data in whole blocks.
#pragma once

#include "VeskExtractor.h"

class CVeskUnTar final : public CVeskExtractorImpl {
 public:
  CVeskUnTar() { ResetReader(); }
  ~CVeskUnTar() override { Close(); }

  BOOL ReadHeaders() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;
};
