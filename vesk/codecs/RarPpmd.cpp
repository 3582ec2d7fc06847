#include "RarPpmd.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include "RarUnpack.h"

namespace {

constexpr int kMaxO = 64;
constexpr int kIntBits = 7, kPeriodBits = 7, kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits, kBinScale = 1u << kTotBits;
constexpr int kMaxFreq = 124;
constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
constexpr int kNumIndexes = 38;
constexpr uint32_t kUnit = 12;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// A symbol state: symbol, frequency, successor (6 bytes, two to a unit).
struct State {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};

struct See2 {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
  void Init(int value) {
    shift = kPeriodBits - 4;
    summ = static_cast<uint16_t>(value << shift);
    count = 4;
  }
  uint32_t Mean() {
    uint32_t r = static_cast<uint16_t>(summ) >> shift;
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

}  // namespace

// Memory is one block; contexts, states and free blocks are addressed by 32-bit offsets into it,
// 0 meaning none. A context: NumStats (2), then either SummFreq (2) and Stats (4), or its one
// state (6); then Suffix (4).
struct RarPpmModel::Impl {
  // Sub-allocator.
  uint8_t* base = nullptr;
  uint32_t subSize = 0;  // the budget; 0 = no memory
  uint32_t heapStart = 0, heapEnd = 0, text = 0, unitsStart = 0, loUnit = 0, hiUnit = 0, fakeUnitsStart = 0;
  uint32_t freeList[kNumIndexes] = {};
  int glueCount = 0;
  uint8_t indx2Units[kNumIndexes];
  uint8_t units2Indx[128];

  // Model.
  uint32_t minContext = 0, maxContext = 0, foundState = 0;
  int numMasked = 0, initEsc = 0, orderFall = 0, maxOrder = 0, runLength = 0, initRL = 0;
  uint8_t escCount = 0;  // wraps to 0, which clears the mask
  int prevSuccess = 0, hiBitsFlag = 0;
  uint8_t charMask[256];
  uint8_t ns2Indx[256], ns2BSIndx[256], hb2Flag[256];
  uint16_t binSumm[128][64];
  See2 see2[25][16];
  See2 dummySee2;

  // Range decoder.
  uint32_t low = 0, code = 0, range = 0;
  uint32_t lowCount = 0, highCount = 0, scale = 0;
  IUnpack* source = nullptr;

  Impl() {
    for (int i = 0, k = 0; i < kNumIndexes; i++) {
      int step = i >= 12 ? 4 : (i >> 2) + 1;
      do {
        units2Indx[k++] = static_cast<uint8_t>(i);
      } while (--step);
      indx2Units[i] = static_cast<uint8_t>(k);
    }
  }
  ~Impl() { Stop(); }

  // --- memory access ---
  uint16_t U16(uint32_t o) const { return static_cast<uint16_t>(base[o] | (base[o + 1] << 8)); }
  void SetU16(uint32_t o, uint32_t v) {
    base[o] = static_cast<uint8_t>(v);
    base[o + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t U32(uint32_t o) const {
    return uint32_t(base[o]) | (uint32_t(base[o + 1]) << 8) | (uint32_t(base[o + 2]) << 16) | (uint32_t(base[o + 3]) << 24);
  }
  void SetU32(uint32_t o, uint32_t v) {
    for (int i = 0; i < 4; i++) base[o + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Contexts.
  uint32_t NumStats(uint32_t c) const { return U16(c); }
  void SetNumStats(uint32_t c, uint32_t v) { SetU16(c, v); }
  uint32_t SummFreq(uint32_t c) const { return U16(c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) { SetU16(c + 2, v); }
  uint32_t Stats(uint32_t c) const { return U32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) { SetU32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return U32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { SetU32(c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  // States.
  uint8_t Sym(uint32_t s) const { return base[s]; }
  uint8_t Freq(uint32_t s) const { return base[s + 1]; }
  void SetFreq(uint32_t s, uint32_t v) { base[s + 1] = static_cast<uint8_t>(v); }
  uint32_t Succ(uint32_t s) const { return U32(s + 2); }
  void SetSucc(uint32_t s, uint32_t v) { SetU32(s + 2, v); }
  State Get(uint32_t s) const { return {base[s], base[s + 1], U32(s + 2)}; }
  void Put(uint32_t s, const State& st) {
    base[s] = st.symbol;
    base[s + 1] = st.freq;
    SetU32(s + 2, st.successor);
  }
  void Swap(uint32_t a, uint32_t b) {
    State t = Get(a);
    Put(a, Get(b));
    Put(b, t);
  }
  bool InHeap(uint32_t o) const { return o > text && o <= heapEnd; }

  // --- sub-allocator ---
  void Stop() {
    free(base);
    base = nullptr;
    subSize = 0;
  }
  bool Start(uint32_t megabytes) {
    uint32_t t = megabytes << 20;
    if (subSize == t && base) return true;
    Stop();
    uint32_t allocSize = t / kUnit * kUnit + kUnit;
    // One unit in front keeps offset 0 free for "none"; one behind is the heap's end mark.
    base = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(allocSize) + 2 * kUnit));
    if (!base) return false;
    heapStart = kUnit;
    heapEnd = heapStart + allocSize - kUnit;
    subSize = t;
    return true;
  }
  void InitSubAllocator() {
    memset(freeList, 0, sizeof(freeList));
    text = heapStart;
    uint32_t size2 = kUnit * (subSize / 8 / kUnit * 7);
    uint32_t size1 = subSize - size2;
    loUnit = unitsStart = heapStart + size1;
    fakeUnitsStart = heapStart + size1;
    hiUnit = loUnit + size2;
    glueCount = 0;
  }
  void InsertNode(uint32_t p, int indx) {
    SetU32(p, freeList[indx]);
    freeList[indx] = p;
  }
  uint32_t RemoveNode(int indx) {
    uint32_t r = freeList[indx];
    freeList[indx] = U32(r);
    return r;
  }
  void SplitBlock(uint32_t pv, int oldIndx, int newIndx) {
    int uDiff = indx2Units[oldIndx] - indx2Units[newIndx];
    uint32_t p = pv + kUnit * indx2Units[newIndx];
    int i = units2Indx[uDiff - 1];
    if (indx2Units[i] != uDiff) {
      InsertNode(p, --i);
      p += kUnit * indx2Units[i];
      uDiff -= indx2Units[i];
    }
    InsertNode(p, units2Indx[uDiff - 1]);
  }
  // Free blocks as a list for gluing: Stamp (2), NU (2), next (4), prev (4).
  uint16_t Stamp(uint32_t b) const { return U16(b); }
  uint32_t Nu(uint32_t b) const { return U16(b + 2); }
  uint32_t Next(uint32_t b) const { return U32(b + 4); }
  uint32_t Prev(uint32_t b) const { return U32(b + 8); }
  void GlueFreeBlocks() {
    // The list head lives in the unit in front of the heap.
    const uint32_t s0 = 0;
    if (loUnit != hiUnit) base[loUnit] = 0;
    SetU32(s0 + 4, s0);
    SetU32(s0 + 8, s0);
    for (int i = 0; i < kNumIndexes; i++) {
      while (freeList[i]) {
        uint32_t p = RemoveNode(i);
        // Insert right after the head.
        uint32_t next = Next(s0);
        SetU32(p + 4, next);
        SetU32(p + 8, s0);
        SetU32(next + 8, p);
        SetU32(s0 + 4, p);
        SetU16(p, 0xFFFF);
        SetU16(p + 2, indx2Units[i]);
      }
    }
    for (uint32_t p = Next(s0); p != s0; p = Next(p)) {
      for (;;) {
        uint32_t p1 = p + Nu(p) * kUnit;
        if (p1 + kUnit > heapEnd + kUnit || Stamp(p1) != 0xFFFF || Nu(p) + Nu(p1) >= 0x10000) break;
        // Unlink p1.
        SetU32(Prev(p1) + 4, Next(p1));
        SetU32(Next(p1) + 8, Prev(p1));
        SetU16(p + 2, Nu(p) + Nu(p1));
      }
    }
    uint32_t p;
    while ((p = Next(s0)) != s0) {
      SetU32(Prev(p) + 4, Next(p));
      SetU32(Next(p) + 8, Prev(p));
      int sz = static_cast<int>(Nu(p));
      for (; sz > 128; sz -= 128, p += 128 * kUnit) InsertNode(p, kNumIndexes - 1);
      int i = units2Indx[sz - 1];
      if (indx2Units[i] != sz) {
        int k = sz - indx2Units[--i];
        InsertNode(p + (sz - k) * kUnit, k - 1);
      }
      InsertNode(p, i);
    }
  }
  uint32_t AllocUnitsRare(int indx) {
    if (!glueCount) {
      glueCount = 255;
      GlueFreeBlocks();
      if (freeList[indx]) return RemoveNode(indx);
    }
    int i = indx;
    do {
      if (++i == kNumIndexes) {
        glueCount--;
        uint32_t bytes = kUnit * indx2Units[indx];
        if (fakeUnitsStart > text && fakeUnitsStart - text > bytes) {
          fakeUnitsStart -= bytes;
          unitsStart -= bytes;
          return unitsStart;
        }
        return 0;
      }
    } while (!freeList[i]);
    uint32_t r = RemoveNode(i);
    SplitBlock(r, i, indx);
    return r;
  }
  uint32_t AllocUnits(int nu) {
    int indx = units2Indx[nu - 1];
    if (freeList[indx]) return RemoveNode(indx);
    uint32_t r = loUnit;
    loUnit += kUnit * indx2Units[indx];
    if (loUnit <= hiUnit) return r;
    loUnit -= kUnit * indx2Units[indx];
    return AllocUnitsRare(indx);
  }
  uint32_t AllocContext() {
    if (hiUnit != loUnit) return hiUnit -= kUnit;
    if (freeList[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  uint32_t ExpandUnits(uint32_t old, int oldNu) {
    if (oldNu >= 128) return 0;
    int i0 = units2Indx[oldNu - 1], i1 = units2Indx[oldNu];
    if (i0 == i1) return old;
    uint32_t p = AllocUnits(oldNu + 1);
    if (p) {
      memmove(base + p, base + old, kUnit * oldNu);
      InsertNode(old, i0);
    }
    return p;
  }
  uint32_t ShrinkUnits(uint32_t old, int oldNu, int newNu) {
    int i0 = units2Indx[oldNu - 1], i1 = units2Indx[newNu - 1];
    if (i0 == i1) return old;
    if (freeList[i1]) {
      uint32_t p = RemoveNode(i1);
      memmove(base + p, base + old, kUnit * newNu);
      InsertNode(old, i0);
      return p;
    }
    SplitBlock(old, i0, i1);
    return old;
  }
  void FreeUnits(uint32_t p, int nu) { InsertNode(p, units2Indx[nu - 1]); }

  // --- model ---
  void ClearMask() {
    escCount = 1;
    memset(charMask, 0, sizeof(charMask));
  }
  bool RestartModelRare() {
    memset(charMask, 0, sizeof(charMask));
    InitSubAllocator();
    initRL = -(maxOrder < 12 ? maxOrder : 12) - 1;
    minContext = maxContext = AllocContext();
    if (!minContext) return false;
    SetSuffix(minContext, 0);
    orderFall = maxOrder;
    SetNumStats(minContext, 256);
    SetSummFreq(minContext, 257);
    uint32_t stats = AllocUnits(256 / 2);
    if (!stats) return false;
    foundState = stats;
    SetStats(minContext, stats);
    runLength = initRL;
    prevSuccess = 0;
    for (int i = 0; i < 256; i++) Put(stats + 6 * i, {static_cast<uint8_t>(i), 1, 0});
    for (int i = 0; i < 128; i++)
      for (int k = 0; k < 8; k++)
        for (int m = 0; m < 64; m += 8) binSumm[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < 25; i++)
      for (int k = 0; k < 16; k++) see2[i][k].Init(5 * i + 10);
    return true;
  }
  bool StartModelRare(int order) {
    escCount = 1;
    maxOrder = order;
    if (!RestartModelRare()) return false;
    ns2BSIndx[0] = 0;
    ns2BSIndx[1] = 2;
    memset(ns2BSIndx + 2, 4, 9);
    memset(ns2BSIndx + 11, 6, 256 - 11);
    int i = 0;
    for (; i < 3; i++) ns2Indx[i] = static_cast<uint8_t>(i);
    for (int m = i, k = 1, step = 1; i < 256; i++) {
      ns2Indx[i] = static_cast<uint8_t>(m);
      if (!--k) {
        k = ++step;
        m++;
      }
    }
    memset(hb2Flag, 0, 0x40);
    memset(hb2Flag + 0x40, 0x08, 0x100 - 0x40);
    dummySee2.shift = kPeriodBits;
    dummySee2.summ = 0;
    dummySee2.count = 64;
    return true;
  }

  // Finds the state of symbol in context c (several states); 0 when absent.
  uint32_t FindState(uint32_t c, uint8_t symbol) const {
    uint32_t p = Stats(c), n = NumStats(c);
    for (uint32_t i = 0; i < n; i++, p += 6)
      if (Sym(p) == symbol) return p;
    return 0;
  }

  uint32_t CreateChild(uint32_t c, uint32_t pStats, const State& first) {
    uint32_t pc = AllocContext();
    if (pc) {
      SetNumStats(pc, 1);
      Put(OneState(pc), first);
      SetSuffix(pc, c);
      SetSucc(pStats, pc);
    }
    return pc;
  }

  uint32_t CreateSuccessors(bool skip, uint32_t p1) {
    uint32_t pc = minContext, upBranch = Succ(foundState);
    uint32_t ps[kMaxO];
    int n = 0;
    uint32_t p = 0;
    uint8_t fsSymbol = Sym(foundState);
    if (!skip) {
      ps[n++] = foundState;
      if (!Suffix(pc)) goto noLoop;
    }
    if (p1) {
      p = p1;
      pc = Suffix(pc);
      goto loopEntry;
    }
    do {
      pc = Suffix(pc);
      if (!InHeap(pc)) return 0;
      if (NumStats(pc) != 1) {
        p = FindState(pc, fsSymbol);
        if (!p) return 0;
      } else {
        p = OneState(pc);
      }
    loopEntry:
      if (Succ(p) != upBranch) {
        pc = Succ(p);
        break;
      }
      if (n >= kMaxO) return 0;
      ps[n++] = p;
    } while (Suffix(pc));
  noLoop:
    if (n == 0) return pc;
    if (upBranch < heapStart || upBranch >= heapEnd || !InHeap(pc)) return 0;
    State up;
    up.symbol = base[upBranch];
    up.successor = upBranch + 1;
    if (NumStats(pc) != 1) {
      if (pc <= text) return 0;
      p = FindState(pc, up.symbol);
      if (!p) return 0;
      uint32_t cf = Freq(p) - 1u;
      uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
      up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (s0 ? 2 * s0 : 1))));
    } else {
      up.freq = Freq(OneState(pc));
    }
    do {
      pc = CreateChild(pc, ps[--n], up);
      if (!pc) return 0;
    } while (n != 0);
    return pc;
  }

  void Rescale(uint32_t c) {
    int oldNs = static_cast<int>(NumStats(c)), i = oldNs - 1;
    uint32_t stats = Stats(c);
    for (uint32_t p = foundState; p != stats; p -= 6) Swap(p, p - 6);
    SetFreq(stats, Freq(stats) + 4);
    SetSummFreq(c, SummFreq(c) + 4);
    uint32_t p = stats;
    int escFreq = static_cast<int>(SummFreq(c)) - Freq(p);
    int adder = orderFall != 0;
    SetFreq(p, (Freq(p) + adder) >> 1);
    uint32_t summ = Freq(p);
    do {
      p += 6;
      escFreq -= Freq(p);
      SetFreq(p, (Freq(p) + adder) >> 1);
      summ += Freq(p);
      if (Freq(p) > Freq(p - 6)) {
        State tmp = Get(p);
        uint32_t p1 = p;
        do {
          Put(p1, Get(p1 - 6));
          p1 -= 6;
        } while (p1 != stats && tmp.freq > Freq(p1 - 6));
        Put(p1, tmp);
      }
    } while (--i);
    SetSummFreq(c, summ);
    if (Freq(p) == 0) {
      do {
        i++;
        p -= 6;
      } while (Freq(p) == 0);
      escFreq += i;
      SetNumStats(c, NumStats(c) - static_cast<uint32_t>(i));
      if (NumStats(c) == 1) {
        State tmp = Get(stats);
        do {
          tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
          escFreq >>= 1;
        } while (escFreq > 1);
        FreeUnits(stats, (oldNs + 1) >> 1);
        foundState = OneState(c);
        Put(foundState, tmp);
        return;
      }
    }
    escFreq -= escFreq >> 1;
    SetSummFreq(c, SummFreq(c) + static_cast<uint32_t>(escFreq));
    int n0 = (oldNs + 1) >> 1, n1 = (static_cast<int>(NumStats(c)) + 1) >> 1;
    if (n0 != n1) SetStats(c, ShrinkUnits(stats, n0, n1));
    foundState = Stats(c);
  }

  void UpdateModel() {
    State fs = Get(foundState);
    uint32_t p = 0, pc, successor;
    uint32_t ns1, ns, cf, sf, s0;
    if (fs.freq < kMaxFreq / 4 && (pc = Suffix(minContext)) != 0) {
      if (NumStats(pc) != 1) {
        p = Stats(pc);
        if (Sym(p) != fs.symbol) {
          p = FindState(pc, fs.symbol);
          if (!p) goto restart;
          if (Freq(p) >= Freq(p - 6)) {
            Swap(p, p - 6);
            p -= 6;
          }
        }
        if (Freq(p) < kMaxFreq - 9) {
          SetFreq(p, Freq(p) + 2);
          SetSummFreq(pc, SummFreq(pc) + 2);
        }
      } else {
        p = OneState(pc);
        SetFreq(p, Freq(p) + (Freq(p) < 32));
      }
    }
    if (!orderFall) {
      minContext = maxContext = CreateSuccessors(true, p);
      SetSucc(foundState, minContext);
      if (!minContext) goto restart;
      return;
    }
    base[text++] = fs.symbol;
    successor = text;
    if (text >= fakeUnitsStart) goto restart;
    if (fs.successor) {
      if (fs.successor <= text && (fs.successor = CreateSuccessors(false, p)) == 0) goto restart;
      if (!--orderFall) {
        successor = fs.successor;
        text -= (maxContext != minContext);
      }
    } else {
      SetSucc(foundState, successor);
      fs.successor = minContext;
    }
    ns = NumStats(minContext);
    s0 = SummFreq(minContext) - ns - (fs.freq - 1u);
    for (pc = maxContext; pc != minContext; pc = Suffix(pc)) {
      if (!InHeap(pc)) goto restart;
      if ((ns1 = NumStats(pc)) != 1) {
        if ((ns1 & 1) == 0) {
          uint32_t st = ExpandUnits(Stats(pc), static_cast<int>(ns1 >> 1));
          if (!st) goto restart;
          SetStats(pc, st);
        }
        SetSummFreq(pc, SummFreq(pc) + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (SummFreq(pc) <= 8 * ns1)));
      } else {
        uint32_t st = AllocUnits(1);
        if (!st) goto restart;
        Put(st, Get(OneState(pc)));
        SetStats(pc, st);
        if (Freq(st) < kMaxFreq / 4 - 1) SetFreq(st, Freq(st) * 2);
        else SetFreq(st, kMaxFreq - 4);
        SetSummFreq(pc, Freq(st) + static_cast<uint32_t>(initEsc) + (ns > 3));
      }
      cf = 2 * fs.freq * (SummFreq(pc) + 6);
      sf = s0 + SummFreq(pc);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        SetSummFreq(pc, SummFreq(pc) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        SetSummFreq(pc, SummFreq(pc) + cf);
      }
      uint32_t np = Stats(pc) + 6 * ns1;
      Put(np, {fs.symbol, static_cast<uint8_t>(cf), successor});
      SetNumStats(pc, ++ns1);
    }
    maxContext = minContext = fs.successor;
    return;
  restart:
    if (!RestartModelRare()) minContext = 0;
    escCount = 0;
  }

  // --- range decoder ---
  void InitDecoder() {
    low = code = 0;
    range = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) code = (code << 8) | static_cast<uint32_t>(source->GetChar());
  }
  bool CurrentCount(uint32_t* count) {
    if (scale == 0) return false;
    range /= scale;
    if (range == 0) return false;
    *count = (code - low) / range;
    return true;
  }
  uint32_t CurrentShiftCount(int shift) {
    range >>= shift;
    return range ? (code - low) / range : 0xFFFFFFFF;
  }
  void Decode() {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) break;
        range = (0u - low) & (kBot - 1);
      }
      code = (code << 8) | static_cast<uint32_t>(source->GetChar());
      range <<= 8;
      low <<= 8;
    }
  }

  bool DecodeBinSymbol() {
    uint32_t rs = OneState(minContext);
    uint32_t suffix = Suffix(minContext);
    if (!InHeap(suffix)) return false;
    hiBitsFlag = foundState ? hb2Flag[Sym(foundState)] : 0;
    uint16_t& bs = binSumm[Freq(rs) - 1 < 128 ? Freq(rs) - 1 : 127]
                          [prevSuccess + ns2BSIndx[(NumStats(suffix) - 1) & 0xFF] + hiBitsFlag + 2 * hb2Flag[Sym(rs)] +
                           ((runLength >> 26) & 0x20)];
    if (CurrentShiftCount(kTotBits) < bs) {
      foundState = rs;
      SetFreq(rs, Freq(rs) + (Freq(rs) < 128));
      lowCount = 0;
      highCount = bs;
      bs = static_cast<uint16_t>(bs + kInterval - ((bs + (1 << (kPeriodBits - 2))) >> kPeriodBits));
      prevSuccess = 1;
      runLength++;
    } else {
      lowCount = bs;
      bs = static_cast<uint16_t>(bs - ((bs + (1 << (kPeriodBits - 2))) >> kPeriodBits));
      highCount = kBinScale;
      initEsc = kExpEscape[bs >> 10];
      numMasked = 1;
      charMask[Sym(rs)] = static_cast<uint8_t>(escCount);
      prevSuccess = 0;
      foundState = 0;
    }
    return true;
  }

  bool DecodeSymbol1() {
    uint32_t c = minContext;
    scale = SummFreq(c);
    uint32_t p = Stats(c);
    uint32_t count;
    if (!CurrentCount(&count) || count >= scale) return false;
    uint32_t hiCnt = Freq(p);
    if (count < hiCnt) {
      highCount = hiCnt;
      prevSuccess = 2 * hiCnt > scale;
      runLength += prevSuccess;
      foundState = p;
      hiCnt += 4;
      SetFreq(p, hiCnt);
      SetSummFreq(c, SummFreq(c) + 4);
      if (hiCnt > kMaxFreq) Rescale(c);
      lowCount = 0;
      return true;
    }
    if (!foundState) return false;
    prevSuccess = 0;
    int i = static_cast<int>(NumStats(c)) - 1;
    if (i <= 0) return false;
    while ((hiCnt += Freq(p += 6)) <= count) {
      if (--i == 0) {
        hiBitsFlag = hb2Flag[Sym(foundState)];
        lowCount = hiCnt;
        charMask[Sym(p)] = static_cast<uint8_t>(escCount);
        i = (numMasked = static_cast<int>(NumStats(c))) - 1;
        foundState = 0;
        do {
          p -= 6;
          charMask[Sym(p)] = static_cast<uint8_t>(escCount);
        } while (--i);
        highCount = scale;
        return true;
      }
    }
    lowCount = (highCount = hiCnt) - Freq(p);
    // update1
    foundState = p;
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(c, SummFreq(c) + 4);
    if (Freq(p) > Freq(p - 6)) {
      Swap(p, p - 6);
      foundState = p - 6;
      if (Freq(foundState) > kMaxFreq) Rescale(c);
    }
    return true;
  }

  bool DecodeSymbol2() {
    uint32_t c = minContext;
    int ns = static_cast<int>(NumStats(c));
    int diff = ns - numMasked;
    if (diff <= 0) return false;
    See2* psee;
    if (ns != 256) {
      uint32_t suffix = Suffix(c);
      if (!InHeap(suffix)) return false;
      psee = &see2[ns2Indx[(diff - 1) & 0xFF]][(diff < static_cast<int>(NumStats(suffix)) - ns) +
                                               2 * (SummFreq(c) < 11u * static_cast<uint32_t>(ns)) +
                                               4 * (numMasked > diff) + hiBitsFlag];
      scale = psee->Mean();
    } else {
      psee = &dummySee2;
      scale = 1;
    }
    uint32_t ps[256];
    int n = 0;
    uint32_t p = Stats(c), end = Stats(c) + 6 * static_cast<uint32_t>(ns);
    uint32_t hiCnt = 0;
    for (int i = diff; i > 0; i--) {
      while (p < end && charMask[Sym(p)] == escCount) p += 6;
      if (p >= end) return false;
      hiCnt += Freq(p);
      ps[n++] = p;
      p += 6;
    }
    scale += hiCnt;
    uint32_t count;
    if (!CurrentCount(&count) || count >= scale) return false;
    if (count < hiCnt) {
      int k = 0;
      hiCnt = 0;
      p = ps[0];
      while ((hiCnt += Freq(p)) <= count) p = ps[++k];
      lowCount = (highCount = hiCnt) - Freq(p);
      psee->Update();
      // update2
      foundState = p;
      SetFreq(p, Freq(p) + 4);
      SetSummFreq(c, SummFreq(c) + 4);
      if (Freq(p) > kMaxFreq) Rescale(c);
      escCount++;
      runLength = initRL;
    } else {
      lowCount = hiCnt;
      highCount = scale;
      for (int k = 0; k < n; k++) charMask[Sym(ps[k])] = static_cast<uint8_t>(escCount);
      psee->summ = static_cast<uint16_t>(psee->summ + scale);
      numMasked = ns;
    }
    return true;
  }

  int DecodeChar() {
    if (!base || !InHeap(minContext)) return -1;
    if (NumStats(minContext) != 1) {
      uint32_t stats = Stats(minContext);
      if (!InHeap(stats) || stats + 6 * NumStats(minContext) > heapEnd + kUnit) return -1;
      if (!DecodeSymbol1()) return -1;
    } else if (!DecodeBinSymbol()) {
      return -1;
    }
    Decode();
    while (!foundState) {
      Normalize();
      do {
        orderFall++;
        minContext = Suffix(minContext);
        if (!InHeap(minContext)) return -1;
      } while (static_cast<int>(NumStats(minContext)) == numMasked);
      uint32_t stats = Stats(minContext);
      if (!InHeap(stats) || stats + 6 * NumStats(minContext) > heapEnd + kUnit) return -1;
      if (!DecodeSymbol2()) return -1;
      Decode();
    }
    int symbol = Sym(foundState);
    if (!orderFall && Succ(foundState) > text) {
      minContext = maxContext = Succ(foundState);
    } else {
      UpdateModel();
      if (escCount == 0) ClearMask();
    }
    Normalize();
    return symbol;
  }
};

RarPpmModel::RarPpmModel() : impl_(new Impl()) {}

RarPpmModel::~RarPpmModel() { delete impl_; }

bool RarPpmModel::DecodeInit(IUnpack* source, int* escapeChar) {
  Impl& m = *impl_;
  m.source = source;
  int maxOrder = source->GetChar();
  bool reset = (maxOrder & 0x20) != 0;
  int maxMB = 0;
  if (reset) maxMB = source->GetChar();
  else if (m.subSize == 0 || !m.base) return false;
  if (maxOrder & 0x40) *escapeChar = source->GetChar();
  m.InitDecoder();
  if (reset) {
    maxOrder = (maxOrder & 0x1F) + 1;
    if (maxOrder > 16) maxOrder = 16 + (maxOrder - 16) * 3;
    if (maxOrder == 1) {
      m.Stop();
      return false;
    }
    if (!m.Start(static_cast<uint32_t>(maxMB) + 1) || !m.StartModelRare(maxOrder)) {
      m.Stop();
      m.minContext = 0;
      return false;
    }
  }
  return m.minContext != 0;
}

int RarPpmModel::DecodeChar() { return impl_->DecodeChar(); }

void RarPpmModel::CleanUp() {
  Impl& m = *impl_;
  m.Stop();
  if (!m.Start(1) || !m.StartModelRare(2)) {
    m.Stop();
    m.minContext = 0;
  }
}
