#include "RarVm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include "RarCrypt.h"

namespace {

struct StandardFilter {
  uint32_t length;
  uint32_t crc;
  int number;
};
// Searched in this order.
constexpr StandardFilter kStandard[] = {
    {53, 0xAD576887, 1}, {57, 0x3CD7E57E, 2}, {120, 0x3769893F, 3}, {29, 0x0E06077D, 6},
    {149, 0x1C2C5DC8, 4}, {216, 0xBC85E701, 5}, {40, 0x46B9C560, 7}};

enum { kE8 = 1, kE8E9 = 2, kItanium = 3, kRgb = 4, kAudio = 5, kDelta = 6, kUpcase = 7 };

uint32_t ItaniumGet(const uint8_t* data, int pos, int count) {
  const uint8_t* p = data + pos / 8;
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  return (v >> (pos & 7)) & (0xFFFFFFFFu >> (32 - count));
}

void ItaniumSet(uint8_t* data, uint32_t value, int pos, int count) {
  uint8_t* p = data + pos / 8;
  int shift = pos & 7;
  uint32_t andMask = ~((0xFFFFFFFFu >> (32 - count)) << shift);
  value <<= shift;
  for (int i = 0; i < 4; i++) {
    p[i] &= static_cast<uint8_t>(andMask);
    p[i] |= static_cast<uint8_t>(value);
    andMask = (andMask >> 8) | 0xFF000000u;
    value >>= 8;
  }
}

}  // namespace

bool RarVm::Init() {
  if (!memory_) {
    // Four spare bytes: a word access at the last address runs into them.
    memory_.reset(new (std::nothrow) uint8_t[kMemSize + 4]);
    if (!memory_) return false;
    memset(memory_.get(), 0, kMemSize + 4);
  }
  return true;
}

uint32_t RarVm::Get32(uint32_t addr) const {
  const uint8_t* p = memory_.get() + (addr & kMemMask);
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void RarVm::Set32(uint32_t addr, uint32_t value) {
  uint8_t* p = memory_.get() + (addr & kMemMask);
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t RarVm::ReadData(RarBits* bits) {
  uint32_t d = bits->Get16();
  switch (d & 0xC000) {
    case 0:
      bits->Add(6);
      return (d >> 10) & 0xF;
    case 0x4000:
      if ((d & 0x3C00) == 0) {
        bits->Add(14);
        return 0xFFFFFF00u | ((d >> 2) & 0xFF);
      }
      bits->Add(10);
      return (d >> 6) & 0xFF;
    case 0x8000:
      bits->Add(2);
      d = bits->Get16();
      bits->Add(16);
      return d;
    default: {
      bits->Add(2);
      uint32_t high = bits->Get16() << 16;
      bits->Add(16);
      high |= bits->Get16();
      bits->Add(16);
      return high;
    }
  }
}

namespace {

// Per opcode: bits 0-1 the operand count, then these.
enum : uint8_t { kByteMode = 0x04, kJump = 0x08, kProc = 0x10, kUsesFlags = 0x20, kChangesFlags = 0x40 };
constexpr uint8_t kCommandFlags[RarVm::kOpcodeCount] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46, 0x46, 0x46, 0x46, 0x29,
    0x29, 0x29, 0x29, 0x29, 0x29, 0x01, 0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45,
    0x00, 0x00, 0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00};

constexpr uint32_t kCF = 0x00000001, kZF = 0x00000002, kSF = 0x80000000;
constexpr size_t kMaxCode = 0x8000;

uint32_t ResultFlags(uint32_t r) { return r == 0 ? kZF : (r & kSF); }

RarVmCommand Return() {
  RarVmCommand ret;
  ret.opcode = RarVm::kRet;
  return ret;
}

}  // namespace

void RarVm::DecodeOperand(RarBits* bits, bool byteMode, RarVmOperand* op) {
  uint32_t d = bits->Get16();
  if (d & 0x8000) {
    op->type = RarVmOperand::kRegister;
    op->reg = static_cast<uint8_t>((d >> 12) & 7);
    bits->Add(4);
  } else if ((d & 0xC000) == 0) {
    op->type = RarVmOperand::kImmediate;
    if (byteMode) {
      op->data = (d >> 6) & 0xFF;
      bits->Add(10);
    } else {
      bits->Add(2);
      op->data = ReadData(bits);
    }
  } else {
    op->type = RarVmOperand::kMemory;
    if ((d & 0x2000) == 0) {
      op->hasRegister = true;
      op->reg = static_cast<uint8_t>((d >> 10) & 7);
      op->base = 0;
      bits->Add(6);
    } else if ((d & 0x1000) == 0) {
      op->hasRegister = true;
      op->reg = static_cast<uint8_t>((d >> 9) & 7);
      bits->Add(7);
      op->base = ReadData(bits);
    } else {
      op->hasRegister = false;
      bits->Add(4);
      op->base = ReadData(bits);
    }
  }
}

void RarVm::Prepare(const uint8_t* code, size_t size, RarFilter* prg, bool optimize) {
  prg->standard = 0;
  prg->staticData.clear();
  auto commands = std::make_shared<RarVmCode>();
  prg->code = commands;
  size = std::min(size, kMaxCode);
  uint8_t x = 0;
  for (size_t i = 1; i < size; i++) x ^= code[i];
  // A damaged program (its check byte does not match) does nothing: the block passes.
  if (size == 0 || x != code[0]) {
    commands->push_back(Return());
    return;
  }
  uint32_t crc = ~Crc32Update(code, size);
  for (const StandardFilter& f : kStandard) {
    if (f.length == size && f.crc == crc) {
      prg->standard = f.number;
      RarVmCommand run;
      run.opcode = kStandardFilter;
      run.a.type = RarVmOperand::kImmediate;
      run.a.data = static_cast<uint32_t>(f.number);
      commands->push_back(run);
      commands->push_back(Return());
      return;
    }
  }
  RarBits bits;
  bits.data = code;
  bits.size = size;
  bits.Add(8);
  if (bits.Get16() & 0x8000) {
    bits.Add(1);
    uint32_t count = ReadData(&bits) + 1;
    for (uint32_t i = 0; i < count && bits.addr < size; i++) {
      prg->staticData.push_back(static_cast<uint8_t>(bits.Get16() >> 8));
      bits.Add(8);
    }
  } else {
    bits.Add(1);
  }
  while (bits.addr < size) {
    RarVmCommand cmd;
    uint32_t d = bits.Get16();
    if ((d & 0x8000) == 0) {
      cmd.opcode = static_cast<uint8_t>(d >> 12);
      bits.Add(4);
    } else {
      cmd.opcode = static_cast<uint8_t>((d >> 10) - 24);
      bits.Add(6);
    }
    uint8_t flags = kCommandFlags[cmd.opcode];
    if (flags & kByteMode) {
      cmd.byteMode = (bits.Get16() >> 15) != 0;
      bits.Add(1);
    }
    int operands = flags & 3;
    if (operands > 0) DecodeOperand(&bits, cmd.byteMode, &cmd.a);
    if (operands > 1) DecodeOperand(&bits, cmd.byteMode, &cmd.b);
    if (operands == 1 && (flags & (kJump | kProc)) && cmd.a.type == RarVmOperand::kImmediate) {
      // A jump's distance becomes a command index: absolute past 256, else relative.
      uint32_t distance = cmd.a.data;
      uint32_t at = static_cast<uint32_t>(commands->size());
      if (distance >= 256) distance -= 256;
      else if (distance >= 136) distance = at + distance - 264;
      else if (distance >= 16) distance = at + distance - 8;
      else if (distance >= 8) distance = at + distance - 16;
      else distance = at + distance;
      cmd.a.data = distance;
    }
    commands->push_back(cmd);
  }
  commands->push_back(Return());
  if (optimize) Optimize(commands.get());
}

void RarVm::Optimize(RarVmCode* code) {
  static_assert(kNegD == 53, "the fast variants are codes 40 to 53");
  const size_t count = code->size();
  for (size_t i = 0; i < count; i++) {
    RarVmCommand& c = (*code)[i];
    const int bm = c.byteMode ? 0 : 1;  // the byte variant comes first of each pair
    switch (c.opcode) {
      case kMov: c.opcode = static_cast<uint8_t>(kMovB + bm); continue;
      case kCmp: c.opcode = static_cast<uint8_t>(kCmpB + bm); continue;
      case kAdd: case kSub: case kInc: case kDec: case kNeg: break;
      default: continue;
    }
    // The flags may be dropped only when the next command that sets them comes before any that
    // reads them or leaves the straight road (a jump target or a return may read them).
    bool flagsRead = true;
    for (size_t j = i + 1; j < count; j++) {
      uint8_t flags = kCommandFlags[(*code)[j].opcode];
      if (flags & (kJump | kProc | kUsesFlags)) break;
      if (flags & kChangesFlags) {
        flagsRead = false;
        break;
      }
    }
    if (flagsRead) continue;
    uint8_t pair = c.opcode == kAdd ? kAddB : c.opcode == kSub ? kSubB : c.opcode == kInc ? kIncB : c.opcode == kDec ? kDecB : kNegB;
    c.opcode = static_cast<uint8_t>(pair + bm);
  }
}

uint32_t RarVm::GetValue(bool byteMode, const RarVmOperand& op) const {
  switch (op.type) {
    case RarVmOperand::kRegister: return byteMode ? (r_[op.reg] & 0xFF) : r_[op.reg];
    case RarVmOperand::kImmediate: return byteMode ? (op.data & 0xFF) : op.data;
    case RarVmOperand::kMemory: {
      uint32_t addr = ((op.hasRegister ? r_[op.reg] : 0) + op.base) & kMemMask;
      return byteMode ? memory_[addr] : Get32(addr);
    }
    case RarVmOperand::kNone: break;
  }
  return 0;
}

void RarVm::SetValue(bool byteMode, RarVmOperand& op, uint32_t value) {
  // Byte mode writes only the lowest byte, of a register too.
  auto put = [byteMode, value](uint32_t* target) {
    *target = byteMode ? ((*target & ~0xFFu) | (value & 0xFF)) : value;
  };
  switch (op.type) {
    case RarVmOperand::kRegister: put(&r_[op.reg]); return;
    case RarVmOperand::kImmediate: put(&op.data); return;
    case RarVmOperand::kMemory: {
      uint32_t addr = ((op.hasRegister ? r_[op.reg] : 0) + op.base) & kMemMask;
      if (byteMode) memory_[addr] = static_cast<uint8_t>(value);
      else Set32(addr, value);
      return;
    }
    case RarVmOperand::kNone: return;
  }
}

bool RarVm::ExecuteCode(RarVmCode& code, uint32_t budget) {
  const uint32_t count = static_cast<uint32_t>(code.size());
  uint32_t ip = 0;
  // A taken jump: past the last command the run is over; without budget it has failed.
  enum class Next { kGoOn, kDone, kFailed };
  auto jump = [&](uint32_t target) {
    if (target >= count) return Next::kDone;
    if (budget == 0) return Next::kFailed;
    ip = target;
    return Next::kGoOn;
  };
  uint32_t& sp = r_[7];
  while (ip < count) {
    if (budget > 0) budget--;
    RarVmCommand& c = code[ip];
    const bool bm = c.byteMode;
    Next next = Next::kGoOn;
    bool jumped = false;
    auto branch = [&](bool taken) {
      if (!taken) return;
      next = jump(GetValue(false, c.a));
      jumped = true;
    };
    switch (c.opcode) {
      case kMov: SetValue(bm, c.a, GetValue(bm, c.b)); break;
      case kCmp: {
        uint32_t a = GetValue(bm, c.a), r = a - GetValue(bm, c.b);
        flags_ = r == 0 ? kZF : ((r > a ? kCF : 0) | (r & kSF));
        break;
      }
      case kAdd: {
        uint32_t a = GetValue(bm, c.a), r = a + GetValue(bm, c.b);
        if (bm) r &= 0xFF;
        uint32_t sign = bm ? ((r & 0x80) ? kSF : 0) : (r & kSF);
        flags_ = (r < a ? kCF : 0) | (r == 0 ? kZF : sign);
        SetValue(bm, c.a, r);
        break;
      }
      case kSub: {
        uint32_t a = GetValue(bm, c.a), r = a - GetValue(bm, c.b);
        flags_ = r == 0 ? kZF : ((r > a ? kCF : 0) | (r & kSF));
        SetValue(bm, c.a, r);
        break;
      }
      case kJz: branch((flags_ & kZF) != 0); break;
      case kJnz: branch((flags_ & kZF) == 0); break;
      case kInc:
      case kDec: {
        // Byte mode keeps the low byte of an increment, but a decrement of 0 stays negative.
        uint32_t r = GetValue(bm, c.a) + (c.opcode == kInc ? 1 : 0xFFFFFFFFu);
        if (bm && c.opcode == kInc) r &= 0xFF;
        flags_ = ResultFlags(r);
        SetValue(bm, c.a, r);
        break;
      }
      case kJmp: branch(true); break;
      case kXor:
      case kAnd:
      case kOr: {
        uint32_t a = GetValue(bm, c.a), b = GetValue(bm, c.b);
        uint32_t r = c.opcode == kXor ? a ^ b : c.opcode == kAnd ? a & b : a | b;
        flags_ = ResultFlags(r);
        SetValue(bm, c.a, r);
        break;
      }
      case kTest: flags_ = ResultFlags(GetValue(bm, c.a) & GetValue(bm, c.b)); break;
      case kJs: branch((flags_ & kSF) != 0); break;
      case kJns: branch((flags_ & kSF) == 0); break;
      case kJb: branch((flags_ & kCF) != 0); break;
      case kJbe: branch((flags_ & (kCF | kZF)) != 0); break;
      case kJa: branch((flags_ & (kCF | kZF)) == 0); break;
      case kJae: branch((flags_ & kCF) == 0); break;
      case kPush:
        sp -= 4;
        Set32(sp & kMemMask, GetValue(false, c.a));
        break;
      case kPop:
        SetValue(false, c.a, Get32(sp & kMemMask));
        sp += 4;
        break;
      case kCall:
        sp -= 4;
        Set32(sp & kMemMask, ip + 1);
        branch(true);
        break;
      case kRet: {
        if (sp >= kMemSize) return true;
        uint32_t target = Get32(sp & kMemMask);
        sp += 4;
        next = jump(target);
        jumped = true;
        break;
      }
      case kNot: SetValue(bm, c.a, ~GetValue(bm, c.a)); break;
      case kShl:
      case kShr:
      case kSar: {
        uint32_t a = GetValue(bm, c.a), b = GetValue(bm, c.b);
        uint32_t n = b & 31, before = (b - 1) & 31;
        uint32_t r, carry;
        if (c.opcode == kShl) {
          r = a << n;
          carry = ((a << before) & 0x80000000u) ? kCF : 0;
        } else if (c.opcode == kShr) {
          r = a >> n;
          carry = ((a >> before) & 1) ? kCF : 0;
        } else {
          r = static_cast<uint32_t>(static_cast<int32_t>(a) >> n);
          carry = ((static_cast<uint32_t>(static_cast<int32_t>(a) >> before)) & 1) ? kCF : 0;
        }
        flags_ = ResultFlags(r) | carry;
        SetValue(bm, c.a, r);
        break;
      }
      case kNeg: {
        uint32_t r = 0u - GetValue(bm, c.a);
        flags_ = r == 0 ? kZF : (kCF | (r & kSF));
        SetValue(bm, c.a, r);
        break;
      }
      case kPusha:
        for (uint32_t i = 0; i < 8; i++) Set32((sp - 4 - 4 * i) & kMemMask, r_[i]);
        sp -= 32;
        break;
      case kPopa: {
        uint32_t at = sp;
        for (uint32_t i = 0; i < 8; i++) r_[7 - i] = Get32((at + 4 * i) & kMemMask);
        break;
      }
      case kPushf:
        sp -= 4;
        Set32(sp & kMemMask, flags_);
        break;
      case kPopf:
        flags_ = Get32(sp & kMemMask);
        sp += 4;
        break;
      case kMovzx: SetValue(false, c.a, GetValue(true, c.b)); break;
      case kMovsx: SetValue(false, c.a, static_cast<uint32_t>(static_cast<int8_t>(GetValue(true, c.b)))); break;
      case kXchg: {
        uint32_t a = GetValue(bm, c.a);
        SetValue(bm, c.a, GetValue(bm, c.b));
        SetValue(bm, c.b, a);
        break;
      }
      case kMul: SetValue(bm, c.a, GetValue(bm, c.a) * GetValue(bm, c.b)); break;
      case kDiv: {
        uint32_t divisor = GetValue(bm, c.b);
        if (divisor != 0) SetValue(bm, c.a, GetValue(bm, c.a) / divisor);
        break;
      }
      case kAdc:
      case kSbb: {
        uint32_t a = GetValue(bm, c.a), b = GetValue(bm, c.b), carry = flags_ & kCF;
        uint32_t r = c.opcode == kAdc ? a + b + carry : a - b - carry;
        if (bm) r &= 0xFF;
        bool cf = c.opcode == kAdc ? (r < a || (r == a && carry)) : (r > a || (r == a && carry));
        flags_ = (cf ? kCF : 0) | (r == 0 ? kZF : (r & kSF));
        SetValue(bm, c.a, r);
        break;
      }
      case kPrint: break;
      case kMovB: SetValue(true, c.a, GetValue(true, c.b)); break;
      case kMovD: SetValue(false, c.a, GetValue(false, c.b)); break;
      case kCmpB:
      case kCmpD: {
        const bool byte = c.opcode == kCmpB;
        uint32_t a = GetValue(byte, c.a), r = a - GetValue(byte, c.b);
        flags_ = r == 0 ? kZF : ((r > a ? kCF : 0) | (r & kSF));
        break;
      }
      // A byte write keeps only the low byte: no masking needed.
      case kAddB: SetValue(true, c.a, GetValue(true, c.a) + GetValue(true, c.b)); break;
      case kAddD: SetValue(false, c.a, GetValue(false, c.a) + GetValue(false, c.b)); break;
      case kSubB: SetValue(true, c.a, GetValue(true, c.a) - GetValue(true, c.b)); break;
      case kSubD: SetValue(false, c.a, GetValue(false, c.a) - GetValue(false, c.b)); break;
      case kIncB: SetValue(true, c.a, GetValue(true, c.a) + 1); break;
      case kIncD: SetValue(false, c.a, GetValue(false, c.a) + 1); break;
      case kDecB: SetValue(true, c.a, GetValue(true, c.a) - 1); break;
      case kDecD: SetValue(false, c.a, GetValue(false, c.a) - 1); break;
      case kNegB: SetValue(true, c.a, 0u - GetValue(true, c.a)); break;
      case kNegD: SetValue(false, c.a, 0u - GetValue(false, c.a)); break;
      case kStandardFilter: RunStandard(static_cast<int>(c.a.data)); break;
      default: break;
    }
    if (next == Next::kDone) return true;
    if (next == Next::kFailed) return false;
    if (!jumped) ip++;
  }
  return true;
}

bool RarVm::Execute(RarFilter* prg, uint32_t budget) {
  uint8_t* mem = memory_.get();
  memcpy(r_, prg->initR, sizeof(prg->initR));
  r_[7] = kMemSize;
  flags_ = 0;
  size_t globalSize = std::min<size_t>(prg->globalData.size(), kGlobalSize);
  if (globalSize) memcpy(mem + kGlobalAddr, prg->globalData.data(), globalSize);
  size_t staticSize = std::min<size_t>(prg->staticData.size(), kGlobalSize - globalSize);
  if (staticSize) memcpy(mem + kGlobalAddr + globalSize, prg->staticData.data(), staticSize);

  bool ok = true;
  if (prg->standard) {
    RunStandard(prg->standard);
  } else if (prg->code && !prg->code->empty()) {
    ok = ExecuteCode(*prg->code, budget);
    // A program that never ends is not run again: its later blocks pass as they are.
    if (!ok) (*prg->code)[0] = Return();
  }

  uint32_t pos = Get32(kGlobalAddr + 0x20) & kMemMask;
  uint32_t size = Get32(kGlobalAddr + 0x1C) & kMemMask;
  if (pos + size >= kMemSize) pos = size = 0;
  prg->filteredData = mem + pos;
  prg->filteredSize = size;

  prg->globalData.clear();
  uint32_t keep = Get32(kGlobalAddr + 0x30);
  if (keep != 0) {
    size_t n = std::min<uint32_t>(keep, 0x1FC0) + kFixedGlobalSize;
    prg->globalData.assign(mem + kGlobalAddr, mem + kGlobalAddr + n);
  }
  return ok;
}

void RarVm::RunStandard(int number) {
  uint8_t* mem = memory_.get();
  uint32_t size = r_[4];
  switch (number) {
    case kE8:
    case kE8E9: {
      if (size >= kGlobalAddr || size < 4) return;
      const int32_t kFileSize = 0x1000000;
      uint32_t fileOffset = r_[6];
      for (uint32_t p = 0; p < size - 4;) {
        uint8_t b = mem[p++];
        if (b != 0xE8 && !(number == kE8E9 && b == 0xE9)) continue;
        int32_t offset = static_cast<int32_t>(p + fileOffset);
        int32_t a = static_cast<int32_t>(Get32(p));
        if (a < 0) {
          if (static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(offset)) >= 0)
            Set32(p, static_cast<uint32_t>(a) + kFileSize);
        } else if (a < kFileSize) {
          Set32(p, static_cast<uint32_t>(a) - static_cast<uint32_t>(offset));
        }
        p += 4;
      }
      return;
    }
    case kItanium: {
      if (size >= kGlobalAddr || size < 21) return;
      static constexpr uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
      uint32_t fileOffset = r_[6] >> 4;
      for (uint32_t at = 0; at < size - 21; at += 16, fileOffset++) {
        uint8_t* data = mem + at;
        int kind = (data[0] & 0x1F) - 0x10;
        if (kind < 0) continue;
        uint8_t mask = kMasks[kind];
        for (int i = 0; i <= 2; i++) {
          if (!(mask & (1 << i))) continue;
          int start = i * 41 + 5;
          if (ItaniumGet(data, start + 37, 4) == 5) {
            uint32_t offset = ItaniumGet(data, start + 13, 20);
            ItaniumSet(data, (offset - fileOffset) & 0xFFFFF, start + 13, 20);
          }
        }
      }
      return;
    }
    case kDelta: {
      uint32_t channels = r_[0];
      Set32(kGlobalAddr + 0x20, size);
      if (size >= kGlobalAddr / 2) return;
      uint32_t src = 0;
      for (uint32_t c = 0; c < channels && c < size; c++) {
        uint8_t prev = 0;
        // 64 bits: a channel count near 2^32 would wrap the index back into the block, for
        // further passes that read the source past the memory.
        for (uint64_t dest = size + c; dest < 2 * size; dest += channels) {
          prev = static_cast<uint8_t>(prev - mem[src++]);
          mem[dest] = prev;
        }
      }
      return;
    }
    case kRgb: {
      uint32_t width = r_[0] - 3, posR = r_[1];
      Set32(kGlobalAddr + 0x20, size);
      // Any width stays inside the memory: a row longer than the block has nothing above, one
      // of less than zero (R0 below 3) reads at most 3 bytes past the output. A red position
      // below zero would run past the 32-bit range.
      if (size >= kGlobalAddr / 2 || static_cast<int32_t>(posR) < 0) return;
      uint8_t* src = mem;
      uint8_t* dest = mem + size;
      for (uint32_t c = 0; c < 3; c++) {
        unsigned prev = 0;
        for (uint32_t i = c; i < size; i += 3) {
          unsigned predicted;
          if (i >= width + 3) {
            unsigned up = dest[i - width], upLeft = dest[i - width - 3];
            int p = static_cast<int>(prev + up - upLeft);
            int pa = abs(p - static_cast<int>(prev)), pb = abs(p - static_cast<int>(up)), pc = abs(p - static_cast<int>(upLeft));
            predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : upLeft);
          } else {
            predicted = prev;
          }
          prev = static_cast<uint8_t>(predicted - *src++);
          dest[i] = static_cast<uint8_t>(prev);
        }
      }
      for (uint32_t i = posR; i + 2 < size; i += 3) {
        uint8_t g = dest[i + 1];
        dest[i] = static_cast<uint8_t>(dest[i] + g);
        dest[i + 2] = static_cast<uint8_t>(dest[i + 2] + g);
      }
      return;
    }
    case kAudio: {
      uint32_t channels = r_[0];
      Set32(kGlobalAddr + 0x20, size);
      if (size >= kGlobalAddr / 2) return;
      uint8_t* src = mem;
      uint8_t* dest = mem + size;
      for (uint32_t c = 0; c < channels && c < size; c++) {
        unsigned prevByte = 0;
        int prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        unsigned dif[7] = {};
        for (uint64_t i = c, n = 0; i < size; i += channels, n++) {  // 64 bits, as for deltas
          d3 = d2;
          d2 = prevDelta - d1;
          d1 = prevDelta;
          unsigned predicted = static_cast<unsigned>(8 * static_cast<int>(prevByte) + k1 * d1 + k2 * d2 + k3 * d3);
          predicted = (predicted >> 3) & 0xFF;
          unsigned cur = *src++;
          predicted -= cur;
          dest[i] = static_cast<uint8_t>(predicted);
          prevDelta = static_cast<signed char>(predicted - prevByte);
          prevByte = predicted & 0xFF;
          int d = static_cast<signed char>(cur) * 8;
          dif[0] += static_cast<unsigned>(abs(d));
          dif[1] += static_cast<unsigned>(abs(d - d1));
          dif[2] += static_cast<unsigned>(abs(d + d1));
          dif[3] += static_cast<unsigned>(abs(d - d2));
          dif[4] += static_cast<unsigned>(abs(d + d2));
          dif[5] += static_cast<unsigned>(abs(d - d3));
          dif[6] += static_cast<unsigned>(abs(d + d3));
          if ((n & 0x1F) == 0) {
            unsigned minDif = dif[0], numMin = 0;
            dif[0] = 0;
            for (unsigned j = 1; j < 7; j++) {
              if (dif[j] < minDif) {
                minDif = dif[j];
                numMin = j;
              }
              dif[j] = 0;
            }
            switch (numMin) {
              case 1: if (k1 >= -16) k1--; break;
              case 2: if (k1 < 16) k1++; break;
              case 3: if (k2 >= -16) k2--; break;
              case 4: if (k2 < 16) k2++; break;
              case 5: if (k3 >= -16) k3--; break;
              case 6: if (k3 < 16) k3++; break;
              default: break;
            }
          }
        }
      }
      return;
    }
    case kUpcase: {
      if (size >= kGlobalAddr / 2) return;
      uint32_t src = 0, dest = size;
      while (src < size) {
        uint8_t b = mem[src++];
        if (b == 2 && (b = mem[src++]) != 2) b = static_cast<uint8_t>(b - 32);
        mem[dest++] = b;
      }
      Set32(kGlobalAddr + 0x1C, dest - size);
      Set32(kGlobalAddr + 0x20, size);
      return;
    }
    default: return;
  }
}
