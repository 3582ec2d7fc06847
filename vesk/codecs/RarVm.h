// The RAR 2.9 filter machine: filter programs post-process blocks of the decoded output. The
// programs the packers emit are recognised by length and CRC-32 and run as built-in routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Bits of a byte buffer, most significant first; reads past the end give zeros.
struct RarBits {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t addr = 0;
  int bit = 0;
  uint32_t Get16() const {
    uint32_t v = 0;
    for (size_t i = 0; i < 3; i++) v = (v << 8) | (addr + i < size ? data[addr + i] : 0);
    return (v >> (8 - bit)) & 0xFFFF;
  }
  void Add(int n) {
    n += bit;
    addr += static_cast<size_t>(n >> 3);
    bit = n & 7;
  }
  // Against the whole code buffer, as the packer counts: its tail reads as zeros.
  bool Overflow(size_t bytes) const { return addr + bytes >= 0x8000; }
};

// A filter program (in the program list) or a pending filter run (on the filter stack).
struct RarFilter {
  int standard = 0;             // built-in routine, 0 = none (the block passes unchanged)
  std::vector<uint8_t> staticData;
  std::vector<uint8_t> globalData;
  uint32_t initR[7] = {};
  uint32_t blockStart = 0, blockLength = 0, execCount = 0;
  uint32_t parent = 0;
  bool nextWindow = false;
  uint8_t* filteredData = nullptr;
  uint32_t filteredSize = 0;
};

class RarVm {
 public:
  static constexpr uint32_t kMemSize = 0x40000;
  static constexpr uint32_t kMemMask = kMemSize - 1;
  static constexpr uint32_t kGlobalAddr = 0x3C000;
  static constexpr uint32_t kGlobalSize = 0x2000;
  static constexpr uint32_t kFixedGlobalSize = 0x40;

  // Memory on first use; false when it cannot be had.
  bool Init();
  uint8_t* Memory() { return memory_.get(); }
  static uint32_t ReadData(RarBits* bits);
  // Recognises the program: sets standard and static data of prg.
  void Prepare(const uint8_t* code, size_t size, RarFilter* prg);
  void Execute(RarFilter* prg);

 private:
  void RunStandard(int number);
  uint32_t Get32(uint32_t addr) const;
  void Set32(uint32_t addr, uint32_t value);

  std::unique_ptr<uint8_t[]> memory_;
  uint32_t r_[8] = {};
};
