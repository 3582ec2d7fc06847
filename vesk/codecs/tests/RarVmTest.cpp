// The RAR filter machine over programs assembled here: a program that does a standard
// transform gives the built-in routine's output, and malformed programs (a loop without end,
// jumps past the code, addresses outside the memory) end without touching anything beyond the
// machine.
#include <gtest/gtest.h>

#include <cstring>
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
