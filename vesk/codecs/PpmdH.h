// PPMd variant H (Dmitry Shkarin's PPMd, as RAR 2.9 and 7z method 030401 store it): the context
// model with its sub-allocator, decode-only. The two formats differ only in their range
// decoders, which their callers supply. Shared by the extraction library and the
// self-extractor; self-contained.
#pragma once

#include "PpmdSubAlloc.h"

namespace NPpmd7 {

const unsigned kMinOrder = 2;
const unsigned kMaxOrder = 64;
const UInt32 kMinMemSize = 1 << 11;
const UInt32 kMaxMemSize = 0xFFFFFFFF - 12 * 3;

// Symbol and frequency with the successor split in two 16-bit halves: 6 bytes, so that two
// states fit a 12-byte unit.
struct CState {
  Byte Symbol;
  Byte Freq;
  UInt16 SuccessorLow;
  UInt16 SuccessorHigh;
};

struct CContext {
  UInt16 NumStats;
  UInt16 SummFreq;
  UInt32 Stats;
  UInt32 Suffix;
};

// Secondary escape estimation.
struct CSee {
  UInt16 Summ;
  Byte Shift;
  Byte Count;
};

// What variants H and I share: units, probability scale, the initial escapes.
const unsigned kIntBits = 7;
const unsigned kPeriodBits = 7;
const UInt32 kBinScale = 1 << (kIntBits + kPeriodBits);
const unsigned kMaxFreq = 124;
inline constexpr UInt16 kInitBinEsc[] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
inline constexpr Byte kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline UInt32 GetMean(UInt32 prob) { return (prob + (1 << (kPeriodBits - 2))) >> kPeriodBits; }

inline void SeeUpdate(CSee *see) {
  if (see->Shift < kPeriodBits && --see->Count == 0) {
    see->Summ = (UInt16)(see->Summ << 1);
    see->Count = (Byte)(3 << see->Shift++);
  }
}

inline void SwapStates(CState *a, CState *b) {
  const CState t = *a;
  *a = *b;
  *b = t;
}

// The three steps the model asks of a range decoder. GetThreshold may answer total or more
// for data that does not decode; the model then stops with -2.
class IRangeDecoder {
 public:
  virtual UInt32 GetThreshold(UInt32 total) = 0;
  virtual void Decode(UInt32 start, UInt32 size) = 0;
  virtual UInt32 DecodeBit(UInt32 size0, UInt32 total) = 0;

 protected:
  ~IRangeDecoder() = default;
};

class CModel : public CSubAllocator<CModel> {
  friend class CSubAllocator<CModel>;
  CContext *_minContext = nullptr;
  CContext *_maxContext = nullptr;
  CState *_foundState = nullptr;
  unsigned _orderFall = 0, _initEsc = 0, _prevSuccess = 0, _maxOrder = 0, _hiBitsFlag = 0;
  Int32 _runLength = 0, _initRL = 0;

  Byte _ns2Indx[256], _hb2Flag[256];
  CSee _dummySee, _see[25][16];
  UInt16 _binSumm[128][64];

  CState *Stats(const CContext *c) const { return Ptr<CState>(c->Stats); }
  CContext *Suffix(const CContext *c) const { return Ptr<CContext>(c->Suffix); }
  static CState *OneState(CContext *c) { return (CState *)(void *)&c->SummFreq; }
  static UInt32 Successor(const CState *s) { return (UInt32)s->SuccessorLow | ((UInt32)s->SuccessorHigh << 16); }
  static void SetSuccessor(CState *s, UInt32 v) {
    s->SuccessorLow = (UInt16)v;
    s->SuccessorHigh = (UInt16)(v >> 16);
  }

  void InsertNode(void *node, unsigned indx);
  void *RemoveNode(unsigned indx);
  void GlueFreeBlocks();
  void RestartModel();
  CContext *CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1_0();
  void UpdateBin();
  void Update2();
  CSee *MakeEscFreq(unsigned numMasked, UInt32 *escFreq);

 public:
  CModel();
  // False when memory runs out. One more unit past the end: the head node while free blocks
  // are glued.
  bool Alloc(UInt32 size) { return AllocBase(size, kUnitSize); }
  void Free() { FreeBase(); }
  bool Allocated() const { return _base != nullptr; }
  void Init(unsigned maxOrder);
  // A byte, -1 past the root context (7z's end mark), -2 for data that does not decode.
  int DecodeSymbol(IRangeDecoder *rc);
};

}  // namespace NPpmd7
