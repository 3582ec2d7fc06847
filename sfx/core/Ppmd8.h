// PPMd variant I revision 1 (the form of zip method 98): the context model with its
// sub-allocator, the restart and cut-off ways of recovering when memory runs out, and the
// carry-less range coder of that format. The encoding half is defined in the write-path
// library (write/PpmdZipEncoder.cpp), so the stub never links it.
#pragma once

#include "SdkWrap.h"
#include "PpmdH.h"

namespace NPpmd8 {

using NPpmd7::CSee;
using NPpmd7::CState;

const unsigned kMinOrder = 2;
const unsigned kMaxOrder = 16;
using NPpmd7::kNumIndexes;
enum { kRestoreRestart = 0, kRestoreCutOff = 1, kRestoreFreeze = 2 };

// NumStats holds the number of symbols minus one (0: one symbol, kept in the context itself).
struct CContext {
  Byte NumStats;
  Byte Flags;
  UInt16 SummFreq;
  UInt32 Stats;
  UInt32 Suffix;
};

class CRangeDecoder {
 public:
  UInt32 Range = 0, Code = 0, Low = 0;
  CByteInBufWrap *Stream = nullptr;
  bool Init();
  UInt32 GetThreshold(UInt32 total) { return Code / (Range /= total); }
  void Decode(UInt32 start, UInt32 size);
};

class CRangeEncoder {
 public:
  UInt32 Range = 0xFFFFFFFF, Low = 0;
  CByteOutBufWrap *Stream = nullptr;
  void Init() {
    Low = 0;
    Range = 0xFFFFFFFF;
  }
  void Encode(UInt32 start, UInt32 size, UInt32 total);
  void EncodeBit0(UInt32 size0);
  void EncodeBit1(UInt32 size0);
  void Normalize();
  void FlushData();
};

class CModel : public NPpmd7::CSubAllocator<CModel> {
  friend class NPpmd7::CSubAllocator<CModel>;
  CContext *_minContext = nullptr, *_maxContext = nullptr;
  CState *_foundState = nullptr;
  unsigned _orderFall = 0, _initEsc = 0, _prevSuccess = 0, _maxOrder = 0, _restoreMethod = 0;
  Int32 _runLength = 0, _initRL = 0;
  UInt32 _stamps[kNumIndexes];
  Byte _ns2Indx[260];
  CSee _dummySee, _see[24][32];
  UInt16 _binSumm[25][64];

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
  void FreeUnits(void *ptr, unsigned nu) { InsertNode(ptr, U2I(nu)); }
  void SpecialFreeUnit(void *ptr);
  void *MoveUnitsUp(void *oldPtr, unsigned nu);
  void ExpandTextArea();
  void RestartModel();
  void Refresh(CContext *ctx, unsigned oldNU, unsigned scale);
  UInt32 CutOff(CContext *ctx, unsigned order);
  UInt32 GetUsedMemory() const;
  void RestoreModel(CContext *c1);
  CContext *CreateSuccessors(bool skip, CState *s1, CContext *c);
  CContext *ReduceOrder(CState *s1, CContext *c);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1_0();
  void UpdateBin();
  void Update2();
  CSee *MakeEscFreq(unsigned numMasked1, UInt32 *escFreq);
  UInt16 *GetBinSumm();

 public:
  CModel();
  // False when memory runs out.
  bool Alloc(UInt32 size) { return AllocBase(size, 0); }
  void Init(unsigned maxOrder, unsigned restoreMethod);
  // A byte, -1 at the end mark, -2 for invalid data.
  int DecodeSymbol(CRangeDecoder *rc);
  // A byte, or -1 for the end mark.
  void EncodeSymbol(CRangeEncoder *rc, int symbol);
};

}  // namespace NPpmd8
