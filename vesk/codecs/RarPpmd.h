// PPMd variant H as RAR 2.9 uses it: the sub-allocator, the context model and the range
// decoder, decode-only, with bounds checks that keep damaged data inside the model's memory.
#pragma once

#include <cstddef>
#include <cstdint>

class IUnpack;

class RarPpmModel {
 public:
  RarPpmModel();
  ~RarPpmModel();
  RarPpmModel(const RarPpmModel&) = delete;
  RarPpmModel& operator=(const RarPpmModel&) = delete;

  // Reads the block's parameters; false when the block cannot be decoded.
  bool DecodeInit(IUnpack* source, int* escapeChar);
  // The next byte, or -1 for damaged data.
  int DecodeChar();
  // After damaged data: a small fresh model.
  void CleanUp();

  struct Impl;

 private:
  Impl* impl_;
};
