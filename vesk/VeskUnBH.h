// BH (BlakHole) reader: a flat run of entries, stored, Deflate or "Fuse" packed, optionally
// with traditional ZIP encryption.
#pragma once

#include <cstdint>
#include "VeskExtractor.h"

class CVeskUnBH final : public CVeskExtractorImpl {
 public:
  static constexpr int kMaxName = 258;

  CVeskUnBH();
  ~CVeskUnBH() override { Close(); }

  BOOL ReadHeaders() override;
  void CloseArchive() override { fuseItem_ = nullptr; }
  void ResetReader() override { fuseItem_ = nullptr; }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  BOOL ExtractFuseItem(VeskItemInfo* item, IVeskOutStream* output);
  // The decoder's read callback: packed bytes of the item in hand, decrypted, within its size.
  static int ReadPacked(uint8_t* buffer, int size, void* user);

  VeskItemInfo* fuseItem_ = nullptr;
};
