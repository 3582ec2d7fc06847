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

// One operand of a prepared command.
struct RarVmOperand {
  enum Type : uint8_t { kRegister, kImmediate, kMemory, kNone };
  Type type = kNone;
  bool hasRegister = false;  // memory: [register + base] or [base]
  uint8_t reg = 0;
  uint32_t data = 0;         // immediate value (a command index for jumps); a write changes it
  uint32_t base = 0;
};

struct RarVmCommand {
  uint8_t opcode = 0;
  bool byteMode = false;
  RarVmOperand a, b;
};

using RarVmCode = std::vector<RarVmCommand>;

// A filter program (in the program list) or a pending filter run (on the filter stack).
struct RarFilter {
  int standard = 0;             // built-in routine, 0 = none (the program is interpreted)
  // The prepared commands, shared by every run of the program; a failed run turns the first
  // into a return, so that later runs do nothing.
  std::shared_ptr<RarVmCode> code;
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
  enum Opcode : uint8_t {
    kMov, kCmp, kAdd, kSub, kJz, kJnz, kInc, kDec, kJmp, kXor, kAnd, kOr, kTest, kJs, kJns, kJb, kJbe, kJa, kJae,
    kPush, kPop, kCall, kRet, kNot, kShl, kShr, kSar, kNeg, kPusha, kPopa, kPushf, kPopf, kMovzx, kMovsx, kXchg,
    kMul, kDiv, kAdc, kSbb, kPrint, kOpcodeCount,
    // The prepared forms of interpreted code: byte/dword variants, the arithmetic ones leaving the
    // flags alone where nothing reads them before they are set again.
    kMovB = kOpcodeCount, kMovD, kCmpB, kCmpD, kAddB, kAddD, kSubB, kSubD, kIncB, kIncD, kDecB, kDecD,
    kNegB, kNegD,
    kStandardFilter = 54
  };
  // Commands a run may execute before it counts as a program that never ends.
  static constexpr uint32_t kCommandBudget = 25000000;
  static constexpr uint32_t kMemSize = 0x40000;
  static constexpr uint32_t kMemMask = kMemSize - 1;
  static constexpr uint32_t kGlobalAddr = 0x3C000;
  static constexpr uint32_t kGlobalSize = 0x2000;
  static constexpr uint32_t kFixedGlobalSize = 0x40;

  // Memory on first use; false when it cannot be had.
  bool Init();
  uint8_t* Memory() { return memory_.get(); }
  static uint32_t ReadData(RarBits* bits);
  // Reads the program: a known one becomes its built-in routine, any other is decoded into
  // commands, with its static data, and optimised unless told not to.
  static void Prepare(const uint8_t* code, size_t size, RarFilter* prg, bool optimize = true);
  // Puts the fast variants in: same results, fewer tests per command.
  static void Optimize(RarVmCode* code);
  // Runs the program over the memory; false when it ran out of its command budget.
  bool Execute(RarFilter* prg, uint32_t budget = kCommandBudget);
  // The interpreter over a prepared command list.
  bool ExecuteCode(RarVmCode& code, uint32_t budget = kCommandBudget);
  uint32_t Register(int n) const { return r_[n & 7]; }
  uint32_t Flags() const { return flags_; }

 private:
  static void DecodeOperand(RarBits* bits, bool byteMode, RarVmOperand* op);
  void RunStandard(int number);
  uint32_t Get32(uint32_t addr) const;
  void Set32(uint32_t addr, uint32_t value);
  uint32_t GetValue(bool byteMode, const RarVmOperand& op) const;
  void SetValue(bool byteMode, RarVmOperand& op, uint32_t value);

  std::unique_ptr<uint8_t[]> memory_;
  uint32_t r_[8] = {};
  uint32_t flags_ = 0;
};
