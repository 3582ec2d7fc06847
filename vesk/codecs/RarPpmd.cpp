/*
 * Adapts the shared PPMd model to PPM blocks. DecodeInit reads the block's parameter bytes from
 * the unpacker and primes the range decoder from the following four bytes. DecodeChar then decodes
 * one byte per call until the model reports damage, and CleanUp leaves a small fresh model behind.
 */
#include "RarPpmd.h"

#include "RarUnpack.h"

namespace {

// Normalize shifts in a byte while low and low + range agree above kTop, or while the range is
// below kBot.
constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;

}  // namespace

void RarRangeDecoder::Init(IUnpack* source) {
  source_ = source;
  low_ = code_ = 0;
  range_ = 0xFFFFFFFF;
  for (int i = 0; i < 4; i++) code_ = (code_ << 8) | static_cast<uint32_t>(source_->GetChar());
}

uint32_t RarRangeDecoder::GetThreshold(uint32_t total) {
  // The range may be as small as kBot while a total reaches 0xFFFF: a range cut to nothing
  // answers "does not decode".
  range_ /= total;
  // Any result the caller compares against a cumulative total exceeds it, so a zero range decodes
  // to nothing.
  return range_ ? (code_ - low_) / range_ : 0xFFFFFFFF;
}

void RarRangeDecoder::Decode(uint32_t start, uint32_t size) {
  low_ += start * range_;
  range_ *= size;
  Normalize();
}

uint32_t RarRangeDecoder::DecodeBit(uint32_t size0, uint32_t total) {
  if (GetThreshold(total) < size0) {
    Decode(0, size0);
    return 0;
  }
  Decode(size0, total - size0);
  return 1;
}

void RarRangeDecoder::Normalize() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBot) break;
      // Cuts the range to the distance from low up to the next kBot boundary instead of carrying:
      // with low ending in 0x7F00, (0 - low) & 0x7FFF gives 0x100.
      range_ = (0u - low_) & (kBot - 1);
    }
    code_ = (code_ << 8) | static_cast<uint32_t>(source_->GetChar());
    range_ <<= 8;
    low_ <<= 8;
  }
}

// The first byte holds flags and the order: 0x20 means a new model follows with a memory-size
// byte, 0x40 means an escape byte follows, and the low five bits give the order minus one. Without
// 0x20, an earlier model must still be ready.
bool RarPpmModel::DecodeInit(IUnpack* source, int* escapeChar) {
  int maxOrder = source->GetChar();
  bool reset = (maxOrder & 0x20) != 0;
  int maxMB = 0;
  if (reset) maxMB = source->GetChar();
  else if (!ready_) return false;
  if (maxOrder & 0x40) *escapeChar = source->GetChar();
  coder_.Init(source);
  if (reset) {
    ready_ = false;
    maxOrder = (maxOrder & 0x1F) + 1;
    // Orders above 16 grow in steps of three: bits 0x1F give 32 and then 16 + 16 * 3 = 64.
    if (maxOrder > 16) maxOrder = 16 + (maxOrder - 16) * 3;
    if (maxOrder == 1) {
      model_.Free();
      return false;
    }
    // The memory byte counts MiB minus one: 0 gives 1 MiB and 255 gives 256 MiB.
    if (!model_.Alloc((static_cast<uint32_t>(maxMB) + 1) << 20)) return false;
    model_.Init(static_cast<unsigned>(maxOrder));
    ready_ = true;
  }
  return true;
}

int RarPpmModel::DecodeChar() {
  if (!ready_) return -1;
  int symbol = model_.DecodeSymbol(&coder_);
  return symbol < 0 ? -1 : symbol;
}

void RarPpmModel::CleanUp() {
  ready_ = model_.Alloc(1 << 20);
  if (ready_) model_.Init(2);
}
