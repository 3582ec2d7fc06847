// ALZ reader: plain .alz files, self-extracting programs with the archive inside, and volume
// sets (.alz, .a00, .a01, ...) that the input stream joins into one.
#pragma once

#include "VeskExtractor.h"

class CVeskUnAlz final : public CVeskExtractorImpl {
 public:
  CVeskUnAlz();
  ~CVeskUnAlz() override { Close(); }

  BOOL ReadHeaders() override;
  void ResetReader() override { archiveStart_ = 0; }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  bool FindArchive();
  bool ReadLocalHeader();
  bool ReadCommentRecord();
  BOOL ExtractAlzBzip2(VeskItemInfo* item, IVeskOutStream* output);

  // Where the archive header stands in the stream (past a self-extractor's program).
  int64_t archiveStart_ = 0;
};
