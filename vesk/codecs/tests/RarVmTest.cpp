// The RAR filter machine over programs assembled here: a program that does a standard
// transform gives the built-in routine's output, and malformed programs (a loop without end,
// jumps past the code, addresses outside the memory) end without touching anything beyond the
// machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "RarVm.h"

namespace {

// Writes a filter program bit by bit, most significant bit first.
class Assembler {
 public:
  struct Arg {
    enum Kind { kReg, kImm, kMem, kMemBase, kAbs } kind;
    uint32_t reg = 0, value = 0;
  };
  static Arg R(uint32_t n) { return {Arg::kReg, n, 0}; }
  static Arg Imm(uint32_t v) { return {Arg::kImm, 0, v}; }
  static Arg Mem(uint32_t reg) { return {Arg::kMem, reg, 0}; }
  static Arg Mem(uint32_t reg, uint32_t base) { return {Arg::kMemBase, reg, base}; }
  static Arg Abs(uint32_t base) { return {Arg::kAbs, 0, base}; }
  // A jump target: a command index.
  static Arg To(uint32_t index) { return {Arg::kImm, 0, 256 + index}; }

  Assembler() { Put(0, 1); }  // no static data

  Assembler& Op(int opcode, std::vector<Arg> args = {}, bool byteMode = false, bool hasByteBit = true) {
    if (opcode < 8) Put(static_cast<uint32_t>(opcode), 4);
    else Put(static_cast<uint32_t>(opcode + 24), 6);
    if (hasByteBit) Put(byteMode ? 1 : 0, 1);
    for (const Arg& a : args) PutArg(a, byteMode);
    return *this;
  }
  // Opcodes without a byte-mode bit (jumps, stack, calls).
  Assembler& Plain(int opcode, std::vector<Arg> args = {}) { return Op(opcode, std::move(args), false, false); }

  std::vector<uint8_t> Code() const {
    std::vector<uint8_t> code(1, 0);
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; k++) b = static_cast<uint8_t>((b << 1) | (i + k < bits_.size() ? bits_[i + k] : 0));
      code.push_back(b);
    }
    for (size_t i = 1; i < code.size(); i++) code[0] ^= code[i];
    return code;
  }

 private:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) bits_.push_back((value >> i) & 1);
  }
  void PutData(uint32_t v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v < 0x10000) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v, 32);
    }
  }
  void PutArg(const Arg& a, bool byteMode) {
    switch (a.kind) {
      case Arg::kReg: Put(8 | a.reg, 4); break;
      case Arg::kImm:
        Put(0, 2);
        if (byteMode) Put(a.value, 8);
        else PutData(a.value);
        break;
      case Arg::kMem: Put(0x10 | a.reg, 6); break;
      case Arg::kMemBase:
        Put(0x30 | a.reg, 7);
        PutData(a.value);
        break;
      case Arg::kAbs:
        Put(0x7, 4);
        PutData(a.value);
        break;
    }
  }
  std::vector<int> bits_;
};

using A = Assembler;

// A run as the decoder sets it up: the block at address 0, R3 the global area, R4 the length.
RarFilter NewRun(const std::vector<uint8_t>& block, uint32_t r0) {
  RarFilter f;
  f.initR[0] = r0;
  f.initR[3] = RarVm::kGlobalAddr;
  f.initR[4] = static_cast<uint32_t>(block.size());
  f.globalData.assign(RarVm::kFixedGlobalSize, 0);
  for (int i = 0; i < 7; i++)
    for (int k = 0; k < 4; k++) f.globalData[4 * i + k] = static_cast<uint8_t>(f.initR[i] >> (8 * k));
  for (int k = 0; k < 4; k++) f.globalData[0x1C + k] = static_cast<uint8_t>(block.size() >> (8 * k));
  return f;
}

std::vector<uint8_t> Block(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t seed = 7;
  for (auto& x : b) x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

// The byte-delta transform of the packers, written out as a program: for each channel, each
// byte of the output is the previous one minus the next source byte.
std::vector<uint8_t> DeltaProgram() {
  A a;
  a.Op(RarVm::kMov, {A::Mem(3, 0x20), A::R(4)});  // 0: output starts behind the block
  a.Op(RarVm::kMov, {A::R(3), A::R(4)});          // 1: R3 = 2 x length, the output's end
  a.Op(RarVm::kAdd, {A::R(3), A::R(4)});          // 2
  a.Op(RarVm::kMov, {A::R(1), A::Imm(0)});        // 3: channel
  a.Op(RarVm::kMov, {A::R(2), A::Imm(0)});        // 4: source
  a.Op(RarVm::kCmp, {A::R(1), A::R(0)});          // 5: outer loop
  a.Plain(RarVm::kJae, {A::To(20)});              // 6
  a.Op(RarVm::kMov, {A::R(5), A::R(4)});          // 7: destination = length + channel
  a.Op(RarVm::kAdd, {A::R(5), A::R(1)});          // 8
  a.Op(RarVm::kMov, {A::R(6), A::Imm(0)});        // 9: previous byte
  a.Op(RarVm::kCmp, {A::R(5), A::R(3)});          // 10: inner loop
  a.Plain(RarVm::kJae, {A::To(18)});              // 11
  a.Op(RarVm::kSub, {A::R(6), A::Mem(2)}, true);  // 12
  a.Op(RarVm::kMov, {A::Mem(5), A::R(6)}, true);  // 13
  a.Op(RarVm::kInc, {A::R(2)});                   // 14
  a.Op(RarVm::kAdd, {A::R(5), A::R(0)});          // 15
  a.Plain(RarVm::kJmp, {A::To(10)});              // 16
  a.Plain(RarVm::kPrint);                         // 17
  a.Op(RarVm::kInc, {A::R(1)});                   // 18
  a.Plain(RarVm::kJmp, {A::To(5)});               // 19
  a.Plain(RarVm::kRet);                           // 20
  return a.Code();
}

struct Machine {
  RarVm vm;
  Machine() { EXPECT_TRUE(vm.Init()); }
  // Runs prg over block; the filtered output.
  std::vector<uint8_t> Filter(RarFilter* prg, const std::vector<uint8_t>& block, bool* ok = nullptr,
                              uint32_t budget = RarVm::kCommandBudget) {
    memset(vm.Memory(), 0, RarVm::kMemSize + 4);
    memcpy(vm.Memory(), block.data(), block.size());
    bool ran = vm.Execute(prg, budget);
    if (ok) *ok = ran;
    return std::vector<uint8_t>(prg->filteredData, prg->filteredData + prg->filteredSize);
  }
};

}  // namespace

TEST(RarVm, InterpretedDeltaEqualsTheBuiltInRoutine) {
  const std::vector<uint8_t> code = DeltaProgram();
  for (uint32_t channels : {1u, 3u, 4u}) {
    SCOPED_TRACE(channels);
    const std::vector<uint8_t> block = Block(5000 + channels);
    Machine m;
    RarFilter program;
    RarVm::Prepare(code.data(), code.size(), &program);
    ASSERT_EQ(program.standard, 0);
    ASSERT_NE(program.code, nullptr);
    EXPECT_GE(program.code->size(), 22u);  // the commands, the padding bits and the closing return
    RarFilter interpreted = NewRun(block, channels);
    interpreted.code = program.code;
    bool ok = false;
    std::vector<uint8_t> got = m.Filter(&interpreted, block, &ok);
    EXPECT_TRUE(ok);
    RarFilter builtIn = NewRun(block, channels);
    builtIn.standard = 6;
    std::vector<uint8_t> want = m.Filter(&builtIn, block);
    ASSERT_EQ(want.size(), block.size());
    EXPECT_TRUE(got == want);
  }
}

TEST(RarVm, InstructionsFlagsAndOperands) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    int reg;
    uint32_t want;
  };
  auto program = [](std::initializer_list<std::function<void(A&)>> steps) {
    A a;
    for (const auto& s : steps) s(a);
    return a.Code();
  };
  const Case cases[] = {
      {"div by zero leaves the destination", program({[](A& a) { a.Op(RarVm::kMov, {A::R(0), A::Imm(77)}); },
                                                      [](A& a) { a.Op(RarVm::kDiv, {A::R(0), A::Imm(0)}); }}),
       0, 77},
      {"byte mode writes the low byte only", program({[](A& a) { a.Op(RarVm::kMov, {A::R(1), A::Imm(0x12345678)}); },
                                                      [](A& a) { a.Op(RarVm::kAdd, {A::R(1), A::Imm(0x90)}, true); }}),
       1, 0x12345608},
      {"sub sets the carry on a borrow, sbb takes it",
       program({[](A& a) { a.Op(RarVm::kMov, {A::R(2), A::Imm(1)}); },
                [](A& a) { a.Op(RarVm::kSub, {A::R(2), A::Imm(2)}); },
                [](A& a) { a.Op(RarVm::kMov, {A::R(2), A::Imm(10)}); },
                [](A& a) { a.Op(RarVm::kSbb, {A::R(2), A::Imm(3)}); }}),
       2, 6},
      {"push, pop and a call", program({[](A& a) { a.Plain(RarVm::kPush, {A::Imm(0x4242)}); },
                                        [](A& a) { a.Plain(RarVm::kPop, {A::R(5)}); },
                                        [](A& a) { a.Plain(RarVm::kCall, {A::To(4)}); },
                                        [](A& a) { a.Plain(RarVm::kJmp, {A::To(6)}); },
                                        [](A& a) { a.Op(RarVm::kShl, {A::R(5), A::Imm(4)}); },
                                        [](A& a) { a.Plain(RarVm::kRet); }}),
       5, 0x42420},
      {"movsx of a memory byte", program({[](A& a) { a.Op(RarVm::kMov, {A::Abs(0x100), A::Imm(0xF0)}, true); },
                                          [](A& a) { a.Op(RarVm::kMovsx, {A::R(6), A::Abs(0x100)}, false, false); }}),
       6, 0xFFFFFFF0},
      {"a word at the last address wraps into the spare bytes",
       program({[](A& a) { a.Op(RarVm::kMov, {A::Abs(0x3FFFE), A::Imm(0xA1B2C3D4)}); },
                [](A& a) { a.Op(RarVm::kMov, {A::R(0), A::Abs(0x3FFFE)}); }}),
       0, 0xA1B2C3D4},
      {"a jump to the command count ends the run", program({[](A& a) { a.Plain(RarVm::kJmp, {A::To(2)}); },
                                                            [](A& a) { a.Op(RarVm::kMov, {A::R(0), A::Imm(1)}); }}),
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    RarFilter program;
    RarVm::Prepare(c.code.data(), c.code.size(), &program);
    RarFilter run = NewRun(Block(64), 0);
    run.code = program.code;
    bool ok = false;
    m.Filter(&run, Block(64), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(m.vm.Register(c.reg), c.want);
  }
}

TEST(RarVm, MalformedProgramsStayInsideTheMachine) {
  Machine m;
  const std::vector<uint8_t> block = Block(1000);
  // A loop without end runs out of its budget; the program is then disabled for later runs.
  {
    A a;
    a.Op(RarVm::kInc, {A::R(0)});
    a.Plain(RarVm::kJmp, {A::To(0)});
    std::vector<uint8_t> code = a.Code();
    RarFilter program;
    RarVm::Prepare(code.data(), code.size(), &program);
    RarFilter run = NewRun(block, 0);
    run.code = program.code;
    bool ok = true;
    m.Filter(&run, block, &ok);
    EXPECT_FALSE(ok);
    EXPECT_GE(m.vm.Register(0), RarVm::kCommandBudget / 2 - 1);
    RarFilter again = NewRun(block, 0);
    again.code = program.code;
    EXPECT_EQ(m.Filter(&again, block, &ok), block);
    EXPECT_TRUE(ok);
  }
  // Jumps and returns far past the code end the run; addresses far outside are masked.
  {
    A a;
    a.Op(RarVm::kMov, {A::R(1), A::Imm(0xFFFFFFF0)});
    a.Op(RarVm::kMov, {A::Mem(1, 0x7FFFFFFF), A::Imm(0x11223344)});
    a.Op(RarVm::kMov, {A::Mem(3, 0x20), A::Imm(0x3FFF0)});  // an output window past the memory
    a.Plain(RarVm::kPush, {A::Imm(0xFFFFFF)});
    a.Plain(RarVm::kRet);
    std::vector<uint8_t> code = a.Code();
    RarFilter program;
    RarVm::Prepare(code.data(), code.size(), &program);
    RarFilter run = NewRun(block, 0);
    run.code = program.code;
    bool ok = false;
    EXPECT_TRUE(m.Filter(&run, block, &ok).empty());
    EXPECT_TRUE(ok);
  }
  // A wrong check byte: the program does nothing and the block passes.
  {
    std::vector<uint8_t> code = DeltaProgram();
    code[0] ^= 1;
    RarFilter program;
    RarVm::Prepare(code.data(), code.size(), &program);
    RarFilter run = NewRun(block, 1);
    run.code = program.code;
    EXPECT_EQ(m.Filter(&run, block), block);
  }
  // Programs cut anywhere never read or write outside the code and the memory (a cut may leave
  // a loop without its exit: a small budget ends it).
  std::vector<uint8_t> code = DeltaProgram();
  for (size_t cut = 1; cut < code.size(); cut++) {
    std::vector<uint8_t> part(code.begin(), code.begin() + static_cast<long>(cut));
    part[0] = 0;
    for (size_t i = 1; i < part.size(); i++) part[0] ^= part[i];
    RarFilter program;
    RarVm::Prepare(part.data(), part.size(), &program);
    RarFilter run = NewRun(block, 2);
    run.code = program.code;
    m.Filter(&run, block, nullptr, 100000);
  }
}

namespace {

// The x86 address transform of the packers as a program (E8, or E8 and E9 with `jumpsToo`).
std::vector<uint8_t> CallProgram(bool jumpsToo) {
  const uint32_t next = jumpsToo ? 30 : 28, loop = 7, found = jumpsToo ? 16 : 14;
  const uint32_t negative = found + 10, end = next + 2;
  A a;
  a.Op(RarVm::kCmp, {A::R(4), A::Imm(0x3C000)});  // 0
  a.Plain(RarVm::kJae, {A::To(end)});              // 1
  a.Op(RarVm::kCmp, {A::R(4), A::Imm(4)});         // 2
  a.Plain(RarVm::kJb, {A::To(end)});               // 3
  a.Op(RarVm::kMov, {A::R(5), A::R(4)});           // 4: the last position
  a.Op(RarVm::kSub, {A::R(5), A::Imm(4)});         // 5
  a.Op(RarVm::kMov, {A::R(0), A::Imm(0)});         // 6: position
  a.Op(RarVm::kCmp, {A::R(0), A::R(5)});           // 7: loop
  a.Plain(RarVm::kJae, {A::To(end)});
  a.Plain(RarVm::kMovzx, {A::R(1), A::Mem(0)});
  a.Op(RarVm::kInc, {A::R(0)});
  a.Op(RarVm::kCmp, {A::R(1), A::Imm(0xE8)}, true);
  a.Plain(RarVm::kJz, {A::To(found)});
  if (jumpsToo) {
    a.Op(RarVm::kCmp, {A::R(1), A::Imm(0xE9)});
    a.Plain(RarVm::kJz, {A::To(found)});
  }
  a.Plain(RarVm::kJmp, {A::To(loop)});
  a.Op(RarVm::kMov, {A::R(2), A::Mem(0)});         // found: the address
  a.Op(RarVm::kMov, {A::R(1), A::R(0)});           // its offset in the file
  a.Op(RarVm::kAdd, {A::R(1), A::R(6)});
  a.Op(RarVm::kTest, {A::R(2), A::R(2)});
  a.Plain(RarVm::kJs, {A::To(negative)});
  a.Op(RarVm::kCmp, {A::R(2), A::Imm(0x1000000)});
  a.Plain(RarVm::kJae, {A::To(next)});
  a.Op(RarVm::kSub, {A::R(2), A::R(1)});
  a.Op(RarVm::kMov, {A::Mem(0), A::R(2)});
  a.Plain(RarVm::kJmp, {A::To(next)});
  a.Op(RarVm::kAdd, {A::R(1), A::R(2)});           // negative
  a.Plain(RarVm::kJs, {A::To(next)});
  a.Op(RarVm::kAdd, {A::R(2), A::Imm(0x1000000)});
  a.Op(RarVm::kMov, {A::Mem(0), A::R(2)});
  a.Op(RarVm::kAdd, {A::R(0), A::Imm(4)});         // next
  a.Plain(RarVm::kJmp, {A::To(loop)});
  a.Plain(RarVm::kRet);                            // end
  return a.Code();
}

// The text case escape as a program: 2 then a byte gives that byte less 32, 2 then 2 gives 2.
std::vector<uint8_t> UpcaseProgram() {
  A a;
  a.Op(RarVm::kCmp, {A::R(4), A::Imm(0x1E000)});  // 0
  a.Plain(RarVm::kJae, {A::To(21)});              // 1
  a.Op(RarVm::kMov, {A::R(0), A::Imm(0)});        // 2: source
  a.Op(RarVm::kMov, {A::R(1), A::R(4)});          // 3: destination
  a.Op(RarVm::kCmp, {A::R(0), A::R(4)});          // 4: loop
  a.Plain(RarVm::kJae, {A::To(18)});              // 5
  a.Plain(RarVm::kMovzx, {A::R(2), A::Mem(0)});   // 6
  a.Op(RarVm::kInc, {A::R(0)});                   // 7
  a.Op(RarVm::kCmp, {A::R(2), A::Imm(2)});        // 8
  a.Plain(RarVm::kJnz, {A::To(15)});              // 9
  a.Plain(RarVm::kMovzx, {A::R(2), A::Mem(0)});   // 10
  a.Op(RarVm::kInc, {A::R(0)});                   // 11
  a.Op(RarVm::kCmp, {A::R(2), A::Imm(2)}, true);  // 12
  a.Plain(RarVm::kJz, {A::To(15)});               // 13
  a.Op(RarVm::kSub, {A::R(2), A::Imm(32)}, true); // 14
  a.Op(RarVm::kMov, {A::Mem(1), A::R(2)}, true);  // 15: store
  a.Op(RarVm::kInc, {A::R(1)});                   // 16
  a.Plain(RarVm::kJmp, {A::To(4)});               // 17
  a.Op(RarVm::kSub, {A::R(1), A::R(4)});          // 18: done
  a.Op(RarVm::kMov, {A::Mem(3, 0x1C), A::R(1)});  // 19
  a.Op(RarVm::kMov, {A::Mem(3, 0x20), A::R(4)});  // 20
  a.Plain(RarVm::kRet);                           // 21
  return a.Code();
}

// Everything a run leaves: the whole memory, the registers, the flags and the window.
struct State {
  std::vector<uint8_t> memory;
  uint32_t r[8] = {};
  uint32_t flags = 0;
  bool ok = false;
  std::vector<uint8_t> filtered;
  bool operator==(const State& o) const {
    return memory == o.memory && std::equal(r, r + 8, o.r) && flags == o.flags && ok == o.ok && filtered == o.filtered;
  }
};

State RunProgram(const RarFilter& prepared, int standard, const std::vector<uint8_t>& block, uint32_t r0, uint32_t r6) {
  Machine m;
  RarFilter run = NewRun(block, r0);
  run.initR[6] = r6;
  run.standard = standard;
  run.code = prepared.code ? std::make_shared<RarVmCode>(*prepared.code) : nullptr;
  State s;
  s.filtered = m.Filter(&run, block, &s.ok);
  s.memory.assign(m.vm.Memory(), m.vm.Memory() + RarVm::kMemSize + 4);
  for (int i = 0; i < 8; i++) s.r[i] = m.vm.Register(i);
  s.flags = m.vm.Flags();
  return s;
}

// Commands of the flag-less arithmetic variants, and of all the fast ones.
int FlagLess(const RarVmCode& code) {
  int n = 0;
  for (const RarVmCommand& c : code) n += c.opcode >= RarVm::kAddB && c.opcode <= RarVm::kNegD;
  return n;
}

int Fast(const RarVmCode& code) {
  int n = 0;
  for (const RarVmCommand& c : code) n += c.opcode >= RarVm::kMovB && c.opcode <= RarVm::kNegD;
  return n;
}

}  // namespace

// Programs of the standard transforms, run interpreted: optimised or not, they leave the same
// memory, registers and flags, and the output of the built-in routine.
TEST(RarVm, OptimisedStandardProgramsMatchPlainAndBuiltIn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    int standard;
    uint32_t r0, r6;
    std::vector<uint8_t> block;
    int flagLess;  // arithmetic commands whose flags nothing reads
  };
  std::vector<uint8_t> calls = Block(6000);
  // Addresses of every kind behind the opcodes: negative that turn positive, at the limit, -1.
  const uint32_t addresses[] = {0xFFFFFF00u, 0x00FFFFFFu, 0x01000000u, 0xFFFFFFFFu, 0x10u, 0x80000000u};
  for (size_t i = 0; i < 6; i++) {
    calls[100 + 10 * i] = i % 2 ? 0xE9 : 0xE8;
    for (int k = 0; k < 4; k++) calls[101 + 10 * i + k] = static_cast<uint8_t>(addresses[i] >> (8 * k));
  }
  std::vector<uint8_t> calls2 = {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0, 0, 0, 1, 0xE9, 0, 0, 0};
  std::vector<uint8_t> text = Block(3000);
  for (size_t i = 0; i < text.size(); i += 7) text[i] = 2;
  text[500] = text[501] = 2;
  const Case cases[] = {
      {"call addresses", CallProgram(false), 1, 0, 0x1234, calls, 4},
      {"call addresses at file start", CallProgram(false), 1, 0, 0, calls2, 4},
      {"call and jump addresses", CallProgram(true), 2, 0, 0x7FFFFFF0, calls, 4},
      {"call and jump addresses at file start", CallProgram(true), 2, 0, 0, calls2, 4},
      {"byte deltas, 1 channel", DeltaProgram(), 6, 1, 0, Block(4001), 4},
      {"byte deltas, 3 channels", DeltaProgram(), 6, 3, 0, Block(4003), 4},
      {"text case escape", UpcaseProgram(), 7, 0, 0, text, 3},
      {"a block too long for the text filter", UpcaseProgram(), 7, 0, 0, Block(0x1E000), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RarFilter plain, optimised;
    RarVm::Prepare(c.code.data(), c.code.size(), &plain, false);
    RarVm::Prepare(c.code.data(), c.code.size(), &optimised);
    ASSERT_EQ(plain.standard, 0);
    EXPECT_EQ(Fast(*plain.code), 0);
    EXPECT_EQ(FlagLess(*optimised.code), c.flagLess);
    State want = RunProgram(plain, 0, c.block, c.r0, c.r6);
    State got = RunProgram(optimised, 0, c.block, c.r0, c.r6);
    EXPECT_TRUE(want.ok);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.flags, want.flags);
    State builtIn = RunProgram(RarFilter(), c.standard, c.block, c.r0, c.r6);
    EXPECT_EQ(got.filtered, builtIn.filtered);
    EXPECT_FALSE(got.filtered.empty());
  }
}

// Each flag rule in byte mode, and flags read by jumps, calls, PUSHF and ADC after arithmetic:
// the optimiser drops a command's flags only where nothing reads them, and the run ends the same.
TEST(RarVm, FlagRulesAndFlagReadersWithAndWithoutOptimisation) {
  constexpr uint32_t CF = 1, ZF = 2, SF = 0x80000000u;
  using R = RarVm;
  struct Case {
    const char* what;
    std::function<void(A&)> build;
    int reg;
    uint32_t value, flags;
    int flagLess;
  };
  auto set = [](A& a, uint32_t reg, uint32_t v) { a.Op(R::kMov, {A::R(reg), A::Imm(v)}); };
  const Case cases[] = {
      {"byte ADD 0xFF + 1 carries to 0", [&](A& a) { set(a, 0, 0x1FF); a.Op(R::kAdd, {A::R(0), A::Imm(1)}, true); }, 0, 0x100, CF | ZF, 0},
      {"byte ADD signs from bit 7", [&](A& a) { set(a, 0, 0x7F); a.Op(R::kAdd, {A::R(0), A::Imm(1)}, true); }, 0, 0x80, SF, 0},
      {"byte SUB 0 - 1 borrows, 32-bit sign", [&](A& a) { set(a, 0, 0x100); a.Op(R::kSub, {A::R(0), A::Imm(1)}, true); }, 0, 0x1FF, CF | SF, 0},
      {"byte CMP 1 - 0x80", [&](A& a) { set(a, 0, 0x301); a.Op(R::kCmp, {A::R(0), A::Imm(0x80)}, true); }, 0, 0x301, CF | SF, 0},
      {"byte CMP equal", [&](A& a) { set(a, 0, 0x305); a.Op(R::kCmp, {A::R(0), A::Imm(5)}, true); }, 0, 0x305, ZF, 0},
      {"byte INC of 0xFF gives 0", [&](A& a) { set(a, 0, 0x1FF); a.Op(R::kInc, {A::R(0)}, true); }, 0, 0x100, ZF, 0},
      {"byte INC of 0x7F has no sign", [&](A& a) { set(a, 0, 0x7F); a.Op(R::kInc, {A::R(0)}, true); }, 0, 0x80, 0, 0},
      {"byte DEC of 0 is negative", [&](A& a) { set(a, 0, 0x100); a.Op(R::kDec, {A::R(0)}, true); }, 0, 0x1FF, SF, 0},
      {"byte DEC of 1 gives 0", [&](A& a) { set(a, 0, 0x101); a.Op(R::kDec, {A::R(0)}, true); }, 0, 0x100, ZF, 0},
      {"byte NEG of 1", [&](A& a) { set(a, 0, 0x101); a.Op(R::kNeg, {A::R(0)}, true); }, 0, 0x1FF, CF | SF, 0},
      {"byte NEG of 0", [&](A& a) { set(a, 0, 0x100); a.Op(R::kNeg, {A::R(0)}, true); }, 0, 0x100, ZF, 0},
      {"byte XOR has no sign", [&](A& a) { set(a, 0, 0x180); a.Op(R::kXor, {A::R(0), A::Imm(0)}, true); }, 0, 0x180, 0, 0},
      {"byte TEST has no sign", [&](A& a) { set(a, 0, 0x80); a.Op(R::kTest, {A::R(0), A::Imm(0x80)}, true); }, 0, 0x80, 0, 0},
      {"byte SHL signs from bit 31", [&](A& a) { set(a, 0, 0x101); a.Op(R::kShl, {A::R(0), A::Imm(31)}, true); }, 0, 0x100, SF, 0},
      {"byte SHR carries bit 0", [&](A& a) { set(a, 0, 0x181); a.Op(R::kShr, {A::R(0), A::Imm(1)}, true); }, 0, 0x140, CF, 0},
      {"byte ADC 0xFF + 0 + carry", [&](A& a) { a.Op(R::kCmp, {A::R(1), A::Imm(1)}); set(a, 0, 0x1FF); a.Op(R::kAdc, {A::R(0), A::Imm(0)}, true); }, 0, 0x100, CF | ZF, 0},
      {"byte SBB 0 - 0 - carry", [&](A& a) { a.Op(R::kCmp, {A::R(1), A::Imm(1)}); set(a, 0, 0x100); a.Op(R::kSbb, {A::R(0), A::Imm(0)}, true); }, 0, 0x1FF, CF, 0},
      {"ADD then JZ reads its flags",
       [&](A& a) { set(a, 0, 0xFFFFFFFF); a.Op(R::kAdd, {A::R(0), A::Imm(1)}); a.Plain(R::kJz, {A::To(4)}); set(a, 1, 1); }, 1, 0, CF | ZF, 0},
      {"DEC then CMP: the decrement's flags go unread",
       [&](A& a) { set(a, 0, 1); a.Op(R::kDec, {A::R(0)}); a.Op(R::kCmp, {A::R(0), A::Imm(5)}); a.Plain(R::kJb, {A::To(5)}); set(a, 1, 1); }, 1, 0, CF | SF, 1},
      {"INC then PUSHF",
       [&](A& a) { set(a, 0, 0xFFFFFFFF); a.Op(R::kInc, {A::R(0)}); a.Plain(R::kPushf); a.Plain(R::kPop, {A::R(2)}); }, 2, ZF, ZF, 0},
      {"SUB then ADC takes its carry",
       [&](A& a) { set(a, 0, 0); a.Op(R::kSub, {A::R(0), A::Imm(1)}); set(a, 1, 5); a.Op(R::kAdc, {A::R(1), A::Imm(0)}); }, 1, 6, 0, 0},
      {"NEG before a call whose routine jumps on the sign",
       [&](A& a) { set(a, 0, 5); a.Op(R::kNeg, {A::R(0)}); a.Plain(R::kCall, {A::To(4)}); a.Plain(R::kRet);
                   a.Plain(R::kJs, {A::To(6)}); set(a, 1, 1); a.Plain(R::kRet); }, 1, 0, CF | SF, 0},
      {"byte ADD then JNS",
       [&](A& a) { set(a, 0, 0x7F); a.Op(R::kAdd, {A::R(0), A::Imm(1)}, true); a.Plain(R::kJns, {A::To(4)}); set(a, 1, 1); }, 1, 1, SF, 0},
      {"ADD, JMP, then JZ at the target",
       [&](A& a) { set(a, 0, 0xFFFFFFFF); a.Op(R::kAdd, {A::R(0), A::Imm(1)}); a.Plain(R::kJmp, {A::To(4)}); set(a, 1, 1);
                   a.Plain(R::kJz, {A::To(6)}); set(a, 2, 1); }, 2, 0, CF | ZF, 0},
      {"flag-less byte SUB keeps the high bytes",
       [&](A& a) { set(a, 0, 0x12345600); a.Op(R::kSub, {A::R(0), A::Imm(1)}, true); a.Op(R::kXor, {A::R(2), A::R(2)}); }, 0, 0x123456FF, ZF, 1},
      {"NEG, INC and byte DEC flag-less before TEST",
       [&](A& a) { set(a, 0, 5); a.Op(R::kNeg, {A::R(0)}); a.Op(R::kInc, {A::R(0)}); a.Op(R::kDec, {A::R(0)}, true);
                   a.Op(R::kTest, {A::R(0), A::R(0)}); }, 0, 0xFFFFFFFB, SF, 3},
      {"a count in a loop: INC flag-less, DEC read by JNZ",
       [&](A& a) { set(a, 0, 3); a.Op(R::kInc, {A::R(1)}); a.Op(R::kDec, {A::R(0)}); a.Plain(R::kJnz, {A::To(1)}); }, 1, 3, ZF, 1},
      {"a flag-less ADD into memory",
       [&](A& a) { a.Op(R::kMov, {A::Abs(0x1000), A::Imm(0xFFFFFFF0)}); a.Op(R::kAdd, {A::Abs(0x1000), A::Imm(0x20)});
                   a.Op(R::kMov, {A::R(3), A::Abs(0x1000)}); a.Op(R::kCmp, {A::R(3), A::R(3)}); }, 3, 0x10, ZF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    A a;
    c.build(a);
    const std::vector<uint8_t> code = a.Code();
    RarFilter plain, optimised;
    RarVm::Prepare(code.data(), code.size(), &plain, false);
    RarVm::Prepare(code.data(), code.size(), &optimised);
    EXPECT_EQ(FlagLess(*optimised.code), c.flagLess);
    EXPECT_GT(Fast(*optimised.code), 0);
    const std::vector<uint8_t> block = Block(256);
    State want = RunProgram(plain, 0, block, 0, 0);
    State got = RunProgram(optimised, 0, block, 0, 0);
    EXPECT_TRUE(want.ok);
    EXPECT_EQ(want.r[c.reg], c.value);
    EXPECT_EQ(want.flags, c.flags);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.r[c.reg], c.value);
    EXPECT_EQ(got.flags, c.flags);
  }
}
