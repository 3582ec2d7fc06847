// The RAR filter machine over programs assembled here: a program that does a standard
// transform gives the built-in routine's output, and malformed programs (a loop without end,
// jumps past the code, addresses outside the memory) end without touching anything beyond the
// machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RarVm.h"

namespace {

// Writes a filter program bit by bit, most significant bit first. Jumps name a command index
// or a label, resolved when the code is written out.
class Assembler {
 public:
  struct Arg {
    enum Kind { kReg, kImm, kMem, kMemBase, kAbs, kLabel } kind;
    uint32_t reg = 0, value = 0;
    const char* label = nullptr;
  };
  static Arg R(uint32_t n) { return {Arg::kReg, n, 0}; }
  static Arg Imm(uint32_t v) { return {Arg::kImm, 0, v}; }
  static Arg Mem(uint32_t reg) { return {Arg::kMem, reg, 0}; }
  static Arg Mem(uint32_t reg, uint32_t base) { return {Arg::kMemBase, reg, base}; }
  static Arg Abs(uint32_t base) { return {Arg::kAbs, 0, base}; }
  // A jump target: a command index, or the command behind a label.
  static Arg To(uint32_t index) { return {Arg::kImm, 0, 256 + index}; }
  static Arg At(const char* label) { return {Arg::kLabel, 0, 0, label}; }

  // Static data lands right behind the global data when the program runs.
  explicit Assembler(std::vector<uint8_t> staticData = {}) : static_(std::move(staticData)) {}

  Assembler& Op(int opcode, std::vector<Arg> args = {}, bool byteMode = false, bool hasByteBit = true) {
    commands_.push_back({opcode, std::move(args), byteMode, hasByteBit});
    return *this;
  }
  // Opcodes without a byte-mode bit (jumps, stack, calls).
  Assembler& Plain(int opcode, std::vector<Arg> args = {}) { return Op(opcode, std::move(args), false, false); }
  Assembler& Label(const char* name) {
    labels_[name] = static_cast<uint32_t>(commands_.size());
    return *this;
  }

  std::vector<uint8_t> Code() const {
    std::vector<int> bits;
    Put(bits, static_.empty() ? 0 : 1, 1);
    if (!static_.empty()) {
      PutData(bits, static_cast<uint32_t>(static_.size() - 1));
      for (uint8_t b : static_) Put(bits, b, 8);
    }
    for (const Command& c : commands_) {
      if (c.opcode < 8) Put(bits, static_cast<uint32_t>(c.opcode), 4);
      else Put(bits, static_cast<uint32_t>(c.opcode + 24), 6);
      if (c.hasByteBit) Put(bits, c.byteMode ? 1 : 0, 1);
      for (const Arg& a : c.args) PutArg(bits, a, c.byteMode);
    }
    std::vector<uint8_t> code(1, 0);
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; k++) b = static_cast<uint8_t>((b << 1) | (i + k < bits.size() ? bits[i + k] : 0));
      code.push_back(b);
    }
    for (size_t i = 1; i < code.size(); i++) code[0] ^= code[i];
    return code;
  }

 private:
  struct Command {
    int opcode;
    std::vector<Arg> args;
    bool byteMode, hasByteBit;
  };
  static void Put(std::vector<int>& bits, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) bits.push_back((value >> i) & 1);
  }
  static void PutData(std::vector<int>& bits, uint32_t v) {
    if (v < 16) {
      Put(bits, 0, 2);
      Put(bits, v, 4);
    } else if (v < 256) {
      Put(bits, 1, 2);
      Put(bits, v, 8);
    } else if (v < 0x10000) {
      Put(bits, 2, 2);
      Put(bits, v, 16);
    } else {
      Put(bits, 3, 2);
      Put(bits, v, 32);
    }
  }
  void PutArg(std::vector<int>& bits, const Arg& a, bool byteMode) const {
    switch (a.kind) {
      case Arg::kReg: Put(bits, 8 | a.reg, 4); break;
      case Arg::kImm:
        Put(bits, 0, 2);
        if (byteMode) Put(bits, a.value, 8);
        else PutData(bits, a.value);
        break;
      case Arg::kLabel:
        Put(bits, 0, 2);
        PutData(bits, 256 + labels_.at(a.label));  // an unknown label throws: the test errs
        break;
      case Arg::kMem: Put(bits, 0x10 | a.reg, 6); break;
      case Arg::kMemBase:
        Put(bits, 0x30 | a.reg, 7);
        PutData(bits, a.value);
        break;
      case Arg::kAbs:
        Put(bits, 0x7, 4);
        PutData(bits, a.value);
        break;
    }
  }
  std::vector<uint8_t> static_;
  std::vector<Command> commands_;
  std::map<std::string, uint32_t> labels_;
};

using A = Assembler;

// A run as the decoder sets it up: the block at address 0, R3 the global area, R4 the length.
RarFilter NewRun(const std::vector<uint8_t>& block, uint32_t r0, uint32_t r1 = 0, uint32_t r6 = 0) {
  RarFilter f;
  f.initR[0] = r0;
  f.initR[1] = r1;
  f.initR[6] = r6;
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

// What a predictor leaves of a smooth picture or sound: small signed bytes, now and then a jump.
std::vector<uint8_t> Residuals(size_t n) {
  std::vector<uint8_t> b = Block(n);
  for (size_t i = 0; i < n; i++)
    if (i % 97 != 0) b[i] = static_cast<uint8_t>(b[i] % 9 - 4);
  return b;
}

// The byte-delta transform of the packers, written out as a program: for each channel, each
// byte of the output is the previous one minus the next source byte.
std::vector<uint8_t> DeltaProgram() {
  using R = RarVm;
  A a;
  a.Op(R::kMov, {A::Mem(3, 0x20), A::R(4)});  // output starts behind the block
  a.Op(R::kMov, {A::R(3), A::R(4)});          // R3 = 2 x length, the output's end
  a.Op(R::kAdd, {A::R(3), A::R(4)});
  a.Op(R::kMov, {A::R(1), A::Imm(0)});        // channel
  a.Op(R::kMov, {A::R(2), A::Imm(0)});        // source
  a.Label("channel");
  a.Op(R::kCmp, {A::R(1), A::R(0)});
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kCmp, {A::R(1), A::R(4)});          // a channel past the block has no bytes, nor any after it
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kMov, {A::R(5), A::R(4)});          // destination = length + channel
  a.Op(R::kAdd, {A::R(5), A::R(1)});
  a.Op(R::kMov, {A::R(6), A::Imm(0)});        // previous byte
  a.Label("byte");
  a.Op(R::kCmp, {A::R(5), A::R(3)});
  a.Plain(R::kJae, {A::At("next")});
  a.Op(R::kSub, {A::R(6), A::Mem(2)}, true);
  a.Op(R::kMov, {A::Mem(5), A::R(6)}, true);
  a.Op(R::kInc, {A::R(2)});
  a.Op(R::kAdd, {A::R(5), A::R(0)});
  a.Plain(R::kJae, {A::At("byte")});          // a step past 2^32 ends the channel
  a.Plain(R::kPrint);
  a.Label("next");
  a.Op(R::kInc, {A::R(1)});
  a.Plain(R::kJmp, {A::At("channel")});
  a.Label("end");
  a.Plain(R::kRet);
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
  // The image, sound and delta filters over the longest block they take, with row lengths, red
  // positions and channel counts at the ends of their range, read and write only inside the
  // memory.
  {
    const std::vector<uint8_t> longest = Block(0x1E000 - 1);
    for (int standard : {4, 5, 6})
      for (uint32_t r0 : {0u, 2u, 3u, 0x1E000u, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu})
        for (uint32_t r1 : {0u, 0x1DFFEu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
          SCOPED_TRACE(testing::Message() << standard << " " << r0 << " " << r1);
          RarFilter run = NewRun(longest, r0, r1);
          run.standard = standard;
          EXPECT_EQ(m.Filter(&run, longest).size(), longest.size());
        }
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

// The image predictor as a program: each of the three colour channels is predicted from the byte
// before it in the channel, the one a row above and the one above-left, whichever lies nearest
// to their gradient; then green is added back to red and blue. A block too long or a red
// position below zero gets only its output position.
std::vector<uint8_t> RgbProgram() {
  using R = RarVm;
  constexpr uint32_t kPa = 0x3C100, kPb = 0x3C104, kPc = 0x3C108;  // distances to the prediction
  A a;
  // |var|, where the sign flag of the command before tells.
  auto absolute = [&a](uint32_t var, const char* done) {
    a.Plain(R::kJns, {A::At(done)});
    a.Op(R::kNeg, {A::Abs(var)});
    a.Label(done);
  };
  a.Op(R::kMov, {A::Mem(3, 0x20), A::R(4)});  // the output behind the block
  a.Op(R::kCmp, {A::R(4), A::Imm(0x1E000)});
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kTest, {A::R(1), A::R(1)});
  a.Plain(R::kJs, {A::At("end")});
  a.Plain(R::kPush, {A::R(1)});         // the red position, for the last pass
  a.Op(R::kMov, {A::R(3), A::Imm(0)});  // R3: source
  a.Op(R::kMov, {A::R(2), A::R(4)});    // R2: destination, from the first byte of a channel
  a.Label("channel");
  a.Plain(R::kPush, {A::R(2)});
  a.Op(R::kMov, {A::R(5), A::Imm(0)});  // R5: the channel's previous byte
  a.Label("byte");
  a.Op(R::kMov, {A::R(6), A::R(4)});
  a.Op(R::kAdd, {A::R(6), A::R(4)});
  a.Op(R::kCmp, {A::R(2), A::R(6)});
  a.Plain(R::kJae, {A::At("channelDone")});
  // A row above only from a row and a pixel on (R0 is the row's length plus 3).
  a.Op(R::kMov, {A::R(6), A::R(2)});
  a.Op(R::kSub, {A::R(6), A::R(4)});
  a.Op(R::kCmp, {A::R(6), A::R(0)});
  a.Plain(R::kJb, {A::At("predicted")});
  a.Op(R::kMov, {A::R(6), A::R(2)});
  a.Op(R::kSub, {A::R(6), A::R(0)});
  a.Plain(R::kMovzx, {A::R(1), A::Mem(6, 3)});  // up
  a.Plain(R::kMovzx, {A::R(6), A::Mem(6)});     // upper left
  a.Op(R::kMov, {A::Abs(kPa), A::R(1)});  // from the gradient to the previous byte
  a.Op(R::kSub, {A::Abs(kPa), A::R(6)});
  absolute(kPa, "pa");
  a.Op(R::kMov, {A::Abs(kPb), A::R(5)});  // to up
  a.Op(R::kSub, {A::Abs(kPb), A::R(6)});
  absolute(kPb, "pb");
  a.Op(R::kMov, {A::Abs(kPc), A::R(5)});  // to upper left
  a.Op(R::kAdd, {A::Abs(kPc), A::R(1)});
  a.Op(R::kSub, {A::Abs(kPc), A::R(6)});
  a.Op(R::kSub, {A::Abs(kPc), A::R(6)});
  absolute(kPc, "pc");
  a.Op(R::kCmp, {A::Abs(kPa), A::Abs(kPb)});
  a.Plain(R::kJa, {A::At("notPrevious")});
  a.Op(R::kCmp, {A::Abs(kPa), A::Abs(kPc)});
  a.Plain(R::kJbe, {A::At("predicted")});
  a.Label("notPrevious");
  a.Op(R::kCmp, {A::Abs(kPb), A::Abs(kPc)});
  a.Plain(R::kJa, {A::At("upperLeft")});
  a.Op(R::kMov, {A::R(5), A::R(1)});
  a.Plain(R::kJmp, {A::At("predicted")});
  a.Label("upperLeft");
  a.Op(R::kMov, {A::R(5), A::R(6)});
  a.Label("predicted");
  a.Op(R::kSub, {A::R(5), A::Mem(3)}, true);
  a.Op(R::kMov, {A::Mem(2), A::R(5)}, true);
  a.Op(R::kInc, {A::R(3)});
  a.Op(R::kAdd, {A::R(2), A::Imm(3)});
  a.Plain(R::kJmp, {A::At("byte")});
  a.Label("channelDone");
  a.Plain(R::kPop, {A::R(2)});
  a.Op(R::kInc, {A::R(2)});
  a.Op(R::kMov, {A::R(6), A::R(4)});
  a.Op(R::kAdd, {A::R(6), A::Imm(3)});
  a.Op(R::kCmp, {A::R(2), A::R(6)});
  a.Plain(R::kJb, {A::At("channel")});
  a.Plain(R::kPop, {A::R(1)});  // green back into red and blue
  a.Op(R::kAdd, {A::R(1), A::R(4)});
  a.Op(R::kMov, {A::R(6), A::R(4)});
  a.Op(R::kAdd, {A::R(6), A::R(4)});
  a.Op(R::kSub, {A::R(6), A::Imm(2)});
  a.Label("red");
  a.Op(R::kCmp, {A::R(1), A::R(6)});
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kMov, {A::R(2), A::Mem(1, 1)}, true);
  a.Op(R::kAdd, {A::Mem(1), A::R(2)}, true);
  a.Op(R::kAdd, {A::Mem(1, 2), A::R(2)}, true);
  a.Op(R::kAdd, {A::R(1), A::Imm(3)});
  a.Plain(R::kJmp, {A::At("red")});
  a.Label("end");
  a.Plain(R::kRet);
  return a.Code();
}

// The adaptive audio predictor as a program: per channel the next byte is predicted from the
// previous one and three orders of its deltas, weighted by K1-K3; every 32 bytes the weight
// whose nudge would have erred least moves by one, within -17 to 16. A subroutine adds each of
// the seven error measures to its sum.
std::vector<uint8_t> AudioProgram() {
  using R = RarVm;
  // The channel's state, cleared at its start.
  constexpr uint32_t kVars = 0x3C100, kPrevByte = kVars, kPrevDelta = kVars + 4, kD1 = kVars + 8,
                     kD2 = kVars + 12, kD3 = kVars + 16, kK1 = kVars + 20, kK2 = kVars + 24, kK3 = kVars + 28,
                     kSums = kVars + 32, kSumsEnd = kSums + 28, kCount = kSumsEnd, kVarsEnd = kCount + 4;
  constexpr uint32_t kOutputEnd = 0x3C180;
  A a;
  a.Op(R::kMov, {A::Mem(3, 0x20), A::R(4)});  // the output behind the block
  a.Op(R::kCmp, {A::R(4), A::Imm(0x1E000)});
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kMov, {A::R(1), A::R(4)});
  a.Op(R::kAdd, {A::R(1), A::R(4)});
  a.Op(R::kMov, {A::Abs(kOutputEnd), A::R(1)});
  a.Op(R::kMov, {A::R(5), A::Imm(0)});  // R5: source
  a.Op(R::kMov, {A::R(6), A::R(4)});    // R6: destination, from the first byte of a channel
  a.Label("channel");
  a.Op(R::kMov, {A::R(1), A::R(6)});
  a.Op(R::kSub, {A::R(1), A::R(4)});
  a.Op(R::kCmp, {A::R(1), A::R(0)});
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kCmp, {A::R(1), A::R(4)});
  a.Plain(R::kJae, {A::At("end")});
  a.Plain(R::kPush, {A::R(6)});
  a.Op(R::kMov, {A::R(1), A::Imm(kVars)});
  a.Label("clear");
  a.Op(R::kMov, {A::Mem(1), A::Imm(0)});
  a.Op(R::kAdd, {A::R(1), A::Imm(4)});
  a.Op(R::kCmp, {A::R(1), A::Imm(kVarsEnd)});
  a.Plain(R::kJb, {A::At("clear")});
  a.Label("byte");
  a.Op(R::kCmp, {A::R(6), A::Abs(kOutputEnd)});
  a.Plain(R::kJae, {A::At("channelDone")});
  a.Op(R::kMov, {A::Abs(kD3), A::Abs(kD2)});
  a.Op(R::kMov, {A::R(1), A::Abs(kPrevDelta)});
  a.Op(R::kSub, {A::R(1), A::Abs(kD1)});
  a.Op(R::kMov, {A::Abs(kD2), A::R(1)});
  a.Op(R::kMov, {A::Abs(kD1), A::Abs(kPrevDelta)});
  a.Op(R::kMov, {A::R(1), A::Abs(kK1)});  // the prediction
  a.Op(R::kMul, {A::R(1), A::Abs(kD1)});
  a.Op(R::kMov, {A::R(2), A::Abs(kK2)});
  a.Op(R::kMul, {A::R(2), A::Abs(kD2)});
  a.Op(R::kAdd, {A::R(1), A::R(2)});
  a.Op(R::kMov, {A::R(2), A::Abs(kK3)});
  a.Op(R::kMul, {A::R(2), A::Abs(kD3)});
  a.Op(R::kAdd, {A::R(1), A::R(2)});
  a.Op(R::kMov, {A::R(2), A::Abs(kPrevByte)});
  a.Op(R::kShl, {A::R(2), A::Imm(3)});
  a.Op(R::kAdd, {A::R(1), A::R(2)});
  a.Op(R::kShr, {A::R(1), A::Imm(3)});
  a.Plain(R::kMovzx, {A::R(2), A::Mem(5)});  // R2: the source byte
  a.Op(R::kInc, {A::R(5)});
  a.Op(R::kSub, {A::R(1), A::R(2)});
  a.Op(R::kAnd, {A::R(1), A::Imm(0xFF)});
  a.Op(R::kMov, {A::Mem(6), A::R(1)}, true);
  a.Op(R::kMov, {A::R(3), A::R(1)});
  a.Op(R::kSub, {A::R(3), A::Abs(kPrevByte)});
  a.Plain(R::kMovsx, {A::R(3), A::R(3)});
  a.Op(R::kMov, {A::Abs(kPrevDelta), A::R(3)});
  a.Op(R::kMov, {A::Abs(kPrevByte), A::R(1)});
  a.Plain(R::kMovsx, {A::R(2), A::R(2)});  // the error of the prediction, times 8
  a.Op(R::kShl, {A::R(2), A::Imm(3)});
  a.Op(R::kMov, {A::R(3), A::Imm(kSums)});
  a.Op(R::kMov, {A::R(1), A::R(2)});
  a.Plain(R::kCall, {A::At("addAbs")});
  for (uint32_t d : {kD1, kD2, kD3}) {
    a.Op(R::kMov, {A::R(1), A::R(2)});
    a.Op(R::kSub, {A::R(1), A::Abs(d)});
    a.Plain(R::kCall, {A::At("addAbs")});
    a.Op(R::kMov, {A::R(1), A::R(2)});
    a.Op(R::kAdd, {A::R(1), A::Abs(d)});
    a.Plain(R::kCall, {A::At("addAbs")});
  }
  a.Op(R::kTest, {A::Abs(kCount), A::Imm(31)});
  a.Plain(R::kJnz, {A::At("counted")});
  a.Op(R::kMov, {A::R(1), A::Abs(kSums)});  // the least sum, the first of equals
  a.Op(R::kMov, {A::R(2), A::Imm(kSums)});
  a.Op(R::kMov, {A::R(3), A::Imm(kSums + 4)});
  a.Label("least");
  a.Op(R::kCmp, {A::Mem(3), A::R(1)});
  a.Plain(R::kJae, {A::At("notLess")});
  a.Op(R::kMov, {A::R(1), A::Mem(3)});
  a.Op(R::kMov, {A::R(2), A::R(3)});
  a.Label("notLess");
  a.Op(R::kAdd, {A::R(3), A::Imm(4)});
  a.Op(R::kCmp, {A::R(3), A::Imm(kSumsEnd)});
  a.Plain(R::kJb, {A::At("least")});
  a.Op(R::kMov, {A::R(3), A::Imm(kSums)});
  a.Label("wipe");
  a.Op(R::kMov, {A::Mem(3), A::Imm(0)});
  a.Op(R::kAdd, {A::R(3), A::Imm(4)});
  a.Op(R::kCmp, {A::R(3), A::Imm(kSumsEnd)});
  a.Plain(R::kJb, {A::At("wipe")});
  a.Op(R::kSub, {A::R(2), A::Imm(kSums)});  // R2: its index; 0 moves nothing
  a.Op(R::kShr, {A::R(2), A::Imm(2)});
  a.Plain(R::kJz, {A::At("counted")});
  a.Op(R::kMov, {A::R(3), A::R(2)});  // 1 and 2 move K1, 3 and 4 K2, 5 and 6 K3
  a.Op(R::kDec, {A::R(3)});
  a.Op(R::kShr, {A::R(3), A::Imm(1)});
  a.Op(R::kShl, {A::R(3), A::Imm(2)});
  a.Op(R::kAdd, {A::R(3), A::Imm(kK1)});
  a.Op(R::kTest, {A::R(2), A::Imm(1)});
  a.Plain(R::kJz, {A::At("raise")});
  a.Op(R::kMov, {A::R(1), A::Mem(3)});  // lower while at -16 or more
  a.Op(R::kAdd, {A::R(1), A::Imm(16)});
  a.Plain(R::kJs, {A::At("counted")});
  a.Op(R::kDec, {A::Mem(3)});
  a.Plain(R::kJmp, {A::At("counted")});
  a.Label("raise");
  a.Op(R::kMov, {A::R(1), A::Mem(3)});  // raise while below 16
  a.Op(R::kSub, {A::R(1), A::Imm(16)});
  a.Plain(R::kJns, {A::At("counted")});
  a.Op(R::kInc, {A::Mem(3)});
  a.Label("counted");
  a.Op(R::kInc, {A::Abs(kCount)});
  a.Op(R::kAdd, {A::R(6), A::R(0)});
  a.Plain(R::kJb, {A::At("channelDone")});  // a step past 2^32 ends the channel
  a.Plain(R::kJmp, {A::At("byte")});
  a.Label("channelDone");
  a.Plain(R::kPop, {A::R(6)});
  a.Op(R::kInc, {A::R(6)});
  a.Plain(R::kJmp, {A::At("channel")});
  a.Label("end");
  a.Plain(R::kRet);
  a.Label("addAbs");  // the sum at R3 += |R1|; R3 to the next sum
  a.Op(R::kTest, {A::R(1), A::R(1)});
  a.Plain(R::kJns, {A::At("positive")});
  a.Op(R::kNeg, {A::R(1)});
  a.Label("positive");
  a.Op(R::kAdd, {A::Mem(3), A::R(1)});
  a.Op(R::kAdd, {A::R(3), A::Imm(4)});
  a.Plain(R::kRet);
  return a.Code();
}

// The IA-64 branch transform as a program: in each 16-byte bundle whose template may hold a
// branch, every such slot with opcode 5 gets its 20-bit target made relative to the bundle's
// place in the file. The slots of each template come from a table in the static data.
std::vector<uint8_t> ItaniumProgram() {
  using R = RarVm;
  constexpr uint32_t kSlots = RarVm::kGlobalAddr + RarVm::kFixedGlobalSize;  // the static data
  constexpr uint32_t kLimit = 0x3C100, kField = 0x3C104;
  A a({4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0});
  // R6: the slot's field at bit `at` (of the slot starting at bit R2), masked; R4 its word's
  // address, R3 its shift there.
  auto readField = [&a](uint32_t at, uint32_t mask) {
    a.Op(R::kMov, {A::R(3), A::R(2)});
    a.Op(R::kAdd, {A::R(3), A::Imm(at)});
    a.Op(R::kMov, {A::R(4), A::R(3)});
    a.Op(R::kShr, {A::R(4), A::Imm(3)});
    a.Op(R::kAdd, {A::R(4), A::R(0)});
    a.Op(R::kAnd, {A::R(3), A::Imm(7)});
    a.Op(R::kMov, {A::R(6), A::Mem(4)});
    a.Op(R::kShr, {A::R(6), A::R(3)});
    a.Op(R::kAnd, {A::R(6), A::Imm(mask)});
  };
  a.Op(R::kCmp, {A::R(4), A::Imm(0x3C000)});
  a.Plain(R::kJae, {A::At("end")});
  a.Op(R::kCmp, {A::R(4), A::Imm(21)});
  a.Plain(R::kJb, {A::At("end")});
  a.Op(R::kMov, {A::R(5), A::R(6)});  // R5: the bundle's number in the file
  a.Op(R::kShr, {A::R(5), A::Imm(4)});
  a.Op(R::kMov, {A::R(1), A::R(4)});
  a.Op(R::kSub, {A::R(1), A::Imm(21)});
  a.Op(R::kMov, {A::Abs(kLimit), A::R(1)});
  a.Op(R::kMov, {A::R(0), A::Imm(0)});  // R0: the bundle
  a.Label("bundle");
  a.Op(R::kCmp, {A::R(0), A::Abs(kLimit)});
  a.Plain(R::kJae, {A::At("end")});
  a.Plain(R::kMovzx, {A::R(1), A::Mem(0)});  // R1: the template's slots, one bit each
  a.Op(R::kAnd, {A::R(1), A::Imm(0x1F)});
  a.Op(R::kSub, {A::R(1), A::Imm(16)});
  a.Plain(R::kJb, {A::At("next")});
  a.Plain(R::kMovzx, {A::R(1), A::Mem(1, kSlots)});
  a.Op(R::kMov, {A::R(2), A::Imm(5)});  // R2: the slot's first bit
  a.Label("slot");
  a.Op(R::kTest, {A::R(1), A::Imm(1)});
  a.Plain(R::kJz, {A::At("nextSlot")});
  readField(37, 15);  // the opcode
  a.Op(R::kCmp, {A::R(6), A::Imm(5)});
  a.Plain(R::kJnz, {A::At("nextSlot")});
  readField(13, 0xFFFFF);  // the target
  a.Op(R::kMov, {A::Abs(kField), A::R(6)});
  a.Op(R::kSub, {A::R(6), A::R(5)});
  a.Op(R::kAnd, {A::R(6), A::Imm(0xFFFFF)});
  a.Op(R::kSub, {A::R(6), A::Abs(kField)});  // the word grows by new - old in the field's place
  a.Op(R::kShl, {A::R(6), A::R(3)});
  a.Op(R::kAdd, {A::Mem(4), A::R(6)});
  a.Label("nextSlot");
  a.Op(R::kShr, {A::R(1), A::Imm(1)});
  a.Op(R::kAdd, {A::R(2), A::Imm(41)});
  a.Op(R::kCmp, {A::R(2), A::Imm(5 + 3 * 41)});
  a.Plain(R::kJb, {A::At("slot")});
  a.Label("next");
  a.Op(R::kAdd, {A::R(0), A::Imm(16)});
  a.Op(R::kInc, {A::R(5)});
  a.Plain(R::kJmp, {A::At("bundle")});
  a.Label("end");
  a.Plain(R::kRet);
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

State RunProgram(const RarFilter& prepared, int standard, const std::vector<uint8_t>& block, uint32_t r0,
                 uint32_t r1, uint32_t r6) {
  Machine m;
  RarFilter run = NewRun(block, r0, r1, r6);
  run.standard = standard;
  run.code = prepared.code ? std::make_shared<RarVmCode>(*prepared.code) : nullptr;
  run.staticData = prepared.staticData;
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
    uint32_t r0, r1, r6;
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
  // Sound whose channels each drive one weight to one end of its range and hold it there: each
  // channel repeats a pattern that picks the same nudge again and again (the source holds the
  // channels one after another).
  const std::vector<std::vector<uint8_t>> nudges = {{0x64, 0xE8, 0x60}, {0xCC, 0xA8, 0xC8}, {0x4C, 0xE8},
                                                    {0x6C, 0x80, 0x50}, {0xC4, 0x20, 0xC8}, {0x1C, 0x30, 0x80}};
  std::vector<uint8_t> sound(6 * 1600);
  for (size_t i = 0; i < sound.size(); i++) {
    const std::vector<uint8_t>& pattern = nudges[i / 1600];
    sound[i] = pattern[(i % 1600) % pattern.size()];
  }
  // IA-64 bundles of every template in turn, opcode 5 in two slots of three; the last whole
  // bundle lies within 21 bytes of the end and stays as it is.
  std::vector<uint8_t> bundles = Block(16 * 70 + 5);
  auto setBits = [](uint8_t* p, int pos, int count, uint32_t v) {
    for (int k = 0; k < count; k++, pos++) {
      if ((v >> k) & 1) p[pos / 8] = static_cast<uint8_t>(p[pos / 8] | (1 << (pos % 8)));
      else p[pos / 8] = static_cast<uint8_t>(p[pos / 8] & ~(1 << (pos % 8)));
    }
  };
  for (size_t k = 0; 16 * k + 16 <= bundles.size(); k++) {
    uint8_t* bundle = &bundles[16 * k];
    bundle[0] = static_cast<uint8_t>((bundle[0] & 0xE0) | ((k + 11) % 32));
    for (int slot = 0; slot < 3; slot++)
      if ((k + slot) % 3 != 0) setBits(bundle, 5 + 41 * slot + 37, 4, 5);
  }
  const Case cases[] = {
      {"call addresses", CallProgram(false), 1, 0, 0, 0x1234, calls, 4},
      {"call addresses at file start", CallProgram(false), 1, 0, 0, 0, calls2, 4},
      {"call and jump addresses", CallProgram(true), 2, 0, 0, 0x7FFFFFF0, calls, 4},
      {"call and jump addresses at file start", CallProgram(true), 2, 0, 0, 0, calls2, 4},
      {"byte deltas, 1 channel", DeltaProgram(), 6, 1, 0, 0, Block(4001), 4},
      {"byte deltas, 3 channels", DeltaProgram(), 6, 3, 0, 0, Block(4003), 4},
      {"byte deltas, a channel count near 2^32", DeltaProgram(), 6, 0xFFFFFFFF, 0, 0, Block(300), 4},
      {"text case escape", UpcaseProgram(), 7, 0, 0, 0, text, 3},
      {"a block too long for the text filter", UpcaseProgram(), 7, 0, 0, 0, Block(0x1E000), 3},
      {"image, rows of 16 pixels, red first", RgbProgram(), 4, 3 + 48, 0, 0, Residuals(48 * 40 + 2), 17},
      {"image, rows of 100 bytes, red last", RgbProgram(), 4, 3 + 100, 2, 0, Block(3001), 17},
      {"image, rows of 7 pixels, red in the middle", RgbProgram(), 4, 3 + 21, 1, 0, Residuals(21 * 50 + 1), 17},
      {"image, a red position past the first pixel", RgbProgram(), 4, 3 + 48, 4, 0, Block(600), 17},
      {"image, a red position below zero", RgbProgram(), 4, 3 + 48, 0xFFFFFFFE, 0, Block(600), 17},
      {"image, rows longer than the block", RgbProgram(), 4, 3 + 5000, 0, 0, Residuals(1000), 17},
      {"image, a row length below zero", RgbProgram(), 4, 1, 0, 0, Block(300), 17},
      {"image of two bytes", RgbProgram(), 4, 3 + 48, 0, 0, Block(2), 17},
      {"sound, 1 channel", AudioProgram(), 5, 1, 0, 0, Block(5000), 19},
      {"sound, 3 channels of uneven length", AudioProgram(), 5, 3, 0, 0, Residuals(4001), 19},
      {"sound, 6 channels, weights at their limits", AudioProgram(), 5, 6, 0, 0, sound, 19},
      {"sound, a channel count near 2^32", AudioProgram(), 5, 0xFFFFFFF0, 0, 0, Block(300), 19},
      {"a block too long for the sound filter", AudioProgram(), 5, 2, 0, 0, Block(0x1E000), 19},
      {"IA-64 bundles of every template", ItaniumProgram(), 3, 0, 0, 0x12345, bundles, 10},
      {"IA-64 bundles far into the file", ItaniumProgram(), 3, 0, 0, 0xFFFFFF37, bundles, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RarFilter plain, optimised;
    RarVm::Prepare(c.code.data(), c.code.size(), &plain, false);
    RarVm::Prepare(c.code.data(), c.code.size(), &optimised);
    ASSERT_EQ(plain.standard, 0);
    EXPECT_EQ(Fast(*plain.code), 0);
    EXPECT_EQ(FlagLess(*optimised.code), c.flagLess);
    State want = RunProgram(plain, 0, c.block, c.r0, c.r1, c.r6);
    State got = RunProgram(optimised, 0, c.block, c.r0, c.r1, c.r6);
    EXPECT_TRUE(want.ok);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.flags, want.flags);
    State builtIn = RunProgram(RarFilter(), c.standard, c.block, c.r0, c.r1, c.r6);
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
      {"flag-less byte DEC borrows inside its byte",
       [&](A& a) { set(a, 0, 0x12345600); a.Op(R::kDec, {A::R(0)}, true); a.Op(R::kXor, {A::R(2), A::R(2)}); }, 0, 0x123456FF, ZF, 1},
      {"flag-less byte INC carries inside its byte",
       [&](A& a) { set(a, 0, 0x123456FF); a.Op(R::kInc, {A::R(0)}, true); a.Op(R::kXor, {A::R(2), A::R(2)}); }, 0, 0x12345600, ZF, 1},
      {"flag-less byte NEG keeps the high bytes",
       [&](A& a) { set(a, 0, 0x12345601); a.Op(R::kNeg, {A::R(0)}, true); a.Op(R::kXor, {A::R(2), A::R(2)}); }, 0, 0x123456FF, ZF, 1},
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
    State want = RunProgram(plain, 0, block, 0, 0, 0);
    State got = RunProgram(optimised, 0, block, 0, 0, 0);
    EXPECT_TRUE(want.ok);
    EXPECT_EQ(want.r[c.reg], c.value);
    EXPECT_EQ(want.flags, c.flags);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.r[c.reg], c.value);
    EXPECT_EQ(got.flags, c.flags);
  }
}
