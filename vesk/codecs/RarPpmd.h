// PPMd variant H as RAR 2.9 uses it: the block parameters and RAR's carry-less range decoder
// around the shared model, decode-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PpmdH.h"

class IUnpack;

// Dmitry Subbotin's range decoder as RAR stores it: low and range kept apart from the code,
// the range cut to the next boundary instead of carrying.
class RarRangeDecoder final : public NPpmd7::IRangeDecoder {
 public:
  void Init(IUnpack* source);
  uint32_t GetThreshold(uint32_t total) override;
  void Decode(uint32_t start, uint32_t size) override;
  uint32_t DecodeBit(uint32_t size0, uint32_t total) override;

 private:
  void Normalize();

  uint32_t low_ = 0, code_ = 0, range_ = 0;
  IUnpack* source_ = nullptr;
};

class RarPpmModel {
 public:
  // Reads the block's parameters; false when the block cannot be decoded.
  bool DecodeInit(IUnpack* source, int* escapeChar);
  // The next byte, or -1 for damaged data.
  int DecodeChar();
  // After damaged data: a small fresh model.
  void CleanUp();

 private:
  NPpmd7::CModel model_;
  RarRangeDecoder coder_;
  bool ready_ = false;  // memory held and the model started
};
