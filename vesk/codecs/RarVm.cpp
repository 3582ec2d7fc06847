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

void RarVm::Prepare(const uint8_t* code, size_t size, RarFilter* prg) {
  prg->standard = 0;
  prg->staticData.clear();
  size = std::min<size_t>(size, 0x8000);
  if (size == 0) return;
  uint8_t x = 0;
  for (size_t i = 1; i < size; i++) x ^= code[i];
  if (x != code[0]) return;  // a damaged program does nothing
  uint32_t crc = ~Crc32Update(code, size);
  for (const StandardFilter& f : kStandard) {
    if (f.length == size && f.crc == crc) {
      prg->standard = f.number;
      return;
    }
  }
  // Programs of no known routine are not interpreted: their blocks pass unchanged.
}

void RarVm::Execute(RarFilter* prg) {
  uint8_t* mem = memory_.get();
  memcpy(r_, prg->initR, sizeof(prg->initR));
  r_[7] = kMemSize;
  size_t globalSize = std::min<size_t>(prg->globalData.size(), kGlobalSize);
  if (globalSize) memcpy(mem + kGlobalAddr, prg->globalData.data(), globalSize);
  size_t staticSize = std::min<size_t>(prg->staticData.size(), kGlobalSize - globalSize);
  if (staticSize) memcpy(mem + kGlobalAddr + globalSize, prg->staticData.data(), staticSize);

  if (prg->standard) RunStandard(prg->standard);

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
        for (uint32_t dest = size + c; dest < 2 * size; dest += channels) {
          prev = static_cast<uint8_t>(prev - mem[src++]);
          mem[dest] = prev;
        }
      }
      return;
    }
    case kRgb: {
      uint32_t width = r_[0] - 3, posR = r_[1];
      Set32(kGlobalAddr + 0x20, size);
      // A width beyond the block or a red position beyond the pixel would reach outside it.
      if (size >= kGlobalAddr / 2 || size < 3 || r_[0] < 3 || width > size || posR > 2) return;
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
        for (uint32_t i = c, n = 0; i < size; i += channels, n++) {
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
