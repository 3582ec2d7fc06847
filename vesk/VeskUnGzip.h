// Gzip reader: one compressed file, listed as an archive of one item.
#pragma once

#include "VeskExtractor.h"

class CVeskUnGzip final : public CVeskExtractorImpl {
 public:
  CVeskUnGzip() { ResetReader(); }
  ~CVeskUnGzip() override { Close(); }

  BOOL ReadHeaders() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  // A file of one member within the one-call bound, decoded in one call (the decoder checks
  // the member's CRC-32 and length). False, with nothing delivered, for anything else:
  // several members or a fault go the streaming way, which names the fault.
  bool DecodeWholeMember(VeskItemInfo* item, IVeskOutStream* output);
};
