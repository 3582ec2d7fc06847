// Unix compress (.Z) reader: one file packed with compress's LZW, listed as an archive of one
// item. It carries its own decoder; the tables live in the reader.
#pragma once

#include <memory>
#include "VeskExtractor.h"

class CVeskUnZ final : public CVeskExtractorImpl {
 public:
  CVeskUnZ() { ResetReader(); }
  ~CVeskUnZ() override { Close(); }

  BOOL ReadHeaders() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  BOOL DecodeCompress(VeskItemInfo* item, IVeskOutStream* output);

  // Code tables of up to 16-bit codes: each code is its prefix code plus one byte.
  static constexpr int kMaxCodes = 1 << 16;
  struct Tables {
    uint16_t prefix[kMaxCodes];
    BYTE suffix[kMaxCodes];
    BYTE stack[kMaxCodes];
  };
  std::unique_ptr<Tables> tables_;
};
