/*
 * Decodes symbols with an adaptive context model over a carry-less range decoder. DecodeSymbol
 * codes each symbol in the current context, escaping through shorter suffix contexts with the
 * symbols already tried masked out. The Update methods then adjust frequencies, and NextContext or
 * UpdateModel moves to or builds the next context. All model data lives in one arena: the symbol
 * text grows upward from _text, and contexts and state blocks come from between _loUnit and
 * _hiUnit or from free lists indexed by block size. When the arena runs out, RestoreModel either
 * restarts the model or prunes it with CutOff and compacts the freed space.
 */
#include "Ppmd8.h"

#include <cstring>

#include "SfxOs.h"

namespace NPpmd8 {

using namespace NPpmd7;  // the constants and helpers both variants share

// kTop and kBot bound the range decoder's normalization; kEmptyNode marks the first word of a free
// block.
static const UInt32 kTop = 1 << 24;
static const UInt32 kBot = 1 << 15;
static const UInt32 kEmptyNode = 0xFFFFFFFF;

// A free block: used blocks never start with an all-ones word.
struct CNode {
  // Stamp is kEmptyNode while the block is free, Next is the reference of the next free block in
  // its list, and NU is the block's size in units.
  UInt32 Stamp;
  UInt32 Next;
  UInt32 NU;
};

// Unlike NPpmd7's decoder there is no leading byte; the four code bytes must not all be 0xFF.
bool CRangeDecoder::Init() {
  Low = 0;
  Range = 0xFFFFFFFF;
  Code = 0;
  for (int i = 0; i < 4; i++) Code = (Code << 8) | Stream->ReadByte();
  return Code < 0xFFFFFFFF;
}

// Low follows the interval so carries never happen. A byte is shifted in while Low and Low + Range
// agree in the top byte, or while Range is below 2^15; in that case Range is first cut to reach
// the next 2^15 boundary above Low, so Low 0x12345678 gives Range 0x2988.
void CRangeDecoder::Decode(UInt32 start, UInt32 size) {
  start *= Range;
  Low += start;
  Code -= start;
  Range *= size;
  // Carry-less: when the top byte is settled, or the range is too small to go on.
  while ((Low ^ (Low + Range)) < kTop || (Range < kBot && ((Range = (0 - Low) & (kBot - 1)), 1))) {
    Code = (Code << 8) | Stream->ReadByte();
    Range <<= 8;
    Low <<= 8;
  }
}

CModel::CModel() {
  unsigned i;
  // Counts 0 to 4 map to themselves, then the runs lengthen by one: 5 maps to 5, 6 and 7 map to 6,
  // and 8 to 10 map to 7.
  for (i = 0; i < 5; i++) _ns2Indx[i] = (Byte)i;
  for (unsigned m = i, step = 1; i < 260; i++) {
    _ns2Indx[i] = (Byte)m;
    if (--step == 0) step = (++m) - 4;
  }
}

// Pushes the block on list indx, stamps it free and counts it in _stamps, which GetUsedMemory
// reads.
void CModel::InsertNode(void *node, unsigned indx) {
  CNode *n = (CNode *)node;
  n->Stamp = kEmptyNode;
  n->Next = _freeList[indx];
  n->NU = I2U(indx);
  _freeList[indx] = Ref(node);
  _stamps[indx]++;
}

// Pops the head of the list; the list must not be empty.
void *CModel::RemoveNode(unsigned indx) {
  CNode *node = Ptr<CNode>(_freeList[indx]);
  _freeList[indx] = node->Next;
  _stamps[indx]--;
  return node;
}

void CModel::GlueFreeBlocks() {
  // Free blocks from all lists are first gathered into one chain, each absorbing the free blocks
  // that follow it in memory; absorbed blocks get NU 0 and are skipped later.
  UInt32 head = 0;
  UInt32 *prev = &head;
  _glueCount = 1 << 13;
  memset(_stamps, 0, sizeof(_stamps));
  // The order-0 context is always the top unit, so no guard is needed at the end; free
  // blocks can reach LoUnit, so one is put there.
  if (_loUnit != _hiUnit) ((CNode *)(void *)_loUnit)->Stamp = 0;

  for (unsigned i = 0; i < kNumIndexes; i++) {
    UInt32 next = _freeList[i];
    _freeList[i] = 0;
    while (next != 0) {
      CNode *node = Ptr<CNode>(next);
      if (node->NU != 0) {
        *prev = next;
        prev = &node->Next;
        CNode *node2;
        while ((node2 = (CNode *)((Byte *)node + node->NU * kUnitSize))->Stamp == kEmptyNode) {
          node->NU += node2->NU;
          node2->NU = 0;
        }
      }
      next = node->Next;
    }
  }
  *prev = 0;

  while (head != 0) {
    CNode *node = Ptr<CNode>(head);
    head = node->Next;
    unsigned nu = node->NU;
    if (nu == 0) continue;
    Byte *p = (Byte *)node;
    // Merged blocks are split again: 128-unit pieces go to the last list. A remainder that is not
    // exactly a list's size is cut to the size of list i-1, and the leftover nu-k units are filed
    // under list nu-k-1.
    for (; nu > 128; nu -= 128, p += 128 * kUnitSize) InsertNode(p, kNumIndexes - 1);
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
      const unsigned k = I2U(--i);
      InsertNode(p + k * kUnitSize, nu - k - 1);
    }
    InsertNode(p, i);
  }
}

void CModel::SpecialFreeUnit(void *ptr) {
  // The block at _unitsStart is given to the text's free space by raising _unitsStart instead of
  // being listed.
  if ((Byte *)ptr != _unitsStart) InsertNode(ptr, 0);
  else _unitsStart += kUnitSize;
}

void *CModel::MoveUnitsUp(void *oldPtr, unsigned nu) {
  const unsigned indx = U2I(nu);
  // Only blocks within 16 KiB of _unitsStart move, and only to a free block of the same list at a
  // higher address; an empty list has head 0, so the block stays.
  if ((Byte *)oldPtr > _unitsStart + 16 * 1024 || Ref(oldPtr) > _freeList[indx]) return oldPtr;
  void *ptr = RemoveNode(indx);
  memmove(ptr, oldPtr, nu * kUnitSize);
  if ((Byte *)oldPtr != _unitsStart) InsertNode(oldPtr, indx);
  else _unitsStart += I2U(indx) * kUnitSize;
  return ptr;
}

void CModel::ExpandTextArea() {
  UInt32 count[kNumIndexes];
  memset(count, 0, sizeof(count));
  // Free blocks lying right at _unitsStart are absorbed: their stamps are cleared and counted per
  // list, and _unitsStart moves past them.
  if (_loUnit != _hiUnit) ((CNode *)(void *)_loUnit)->Stamp = 0;
  {
    CNode *node = (CNode *)(void *)_unitsStart;
    for (; node->Stamp == kEmptyNode; node = (CNode *)((Byte *)node + node->NU * kUnitSize)) {
      node->Stamp = 0;
      count[U2I(node->NU)]++;
    }
    _unitsStart = (Byte *)node;
  }
  for (unsigned i = 0; i < kNumIndexes; i++) {
    UInt32 *next = &_freeList[i];
    // Blocks with stamp 0 are then unlinked from their lists, count[i] of them in list i.
    while (count[i] != 0) {
      CNode *node = Ptr<CNode>(*next);
      while (node->Stamp == 0) {
        *next = node->Next;
        node = Ptr<CNode>(*next);
        _stamps[i]--;
        if (--count[i] == 0) break;
      }
      next = &node->Next;
    }
  }
}

void CModel::RestartModel() {
  ResetMemory();
  memset(_stamps, 0, sizeof(_stamps));

  _orderFall = _maxOrder;
  // _runLength starts at -(min(order, 12)) - 1, so order 6 gives -7.
  _runLength = _initRL = -(Int32)((_maxOrder < 12) ? _maxOrder : 12) - 1;
  _prevSuccess = 0;

  _hiUnit -= kUnitSize;
  // The root context takes the top unit and holds all 256 symbols with frequency 1; NumStats
  // stores the count minus 1, and the 256 states fill 128 units, two to a unit.
  _minContext = _maxContext = (CContext *)(void *)_hiUnit;
  _minContext->Suffix = 0;
  _minContext->NumStats = 255;
  _minContext->Flags = 0;
  _minContext->SummFreq = 256 + 1;
  _foundState = (CState *)(void *)_loUnit;
  _loUnit += (256 / 2) * kUnitSize;
  _minContext->Stats = Ref(_foundState);
  for (unsigned i = 0; i < 256; i++) {
    CState *s = &_foundState[i];
    s->Symbol = (Byte)i;
    s->Freq = 1;
    SetSuccessor(s, 0);
  }
  // i is the number of counts whose bucket is at most m; each of the 8 initial values is stored in
  // 8 columns, k through k + 56.
  for (unsigned i = 0, m = 0; m < 25; m++) {
    while (_ns2Indx[i] == m) i++;
    for (unsigned k = 0; k < 8; k++) {
      const UInt16 val = (UInt16)(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) _binSumm[m][k + r] = val;
    }
  }
  // SEE cells start with Summ (2i + 5) << Shift and Count 7, where i is counted as above but from
  // offset 3.
  for (unsigned i = 0, m = 0; m < 24; m++) {
    while (_ns2Indx[i + 3] == m + 3) i++;
    for (unsigned k = 0; k < 32; k++) {
      CSee *s = &_see[m][k];
      s->Shift = kPeriodBits - 4;
      s->Summ = (UInt16)((2 * i + 5) << s->Shift);
      s->Count = 7;
    }
  }
}

void CModel::Init(unsigned maxOrder, unsigned restoreMethod) {
  _maxOrder = maxOrder;
  _restoreMethod = restoreMethod;
  RestartModel();
  // _dummySee serves contexts with all 256 symbols, which MakeEscFreq gives an escape frequency of
  // 1.
  _dummySee.Shift = kPeriodBits;
  _dummySee.Summ = 0;
  _dummySee.Count = 64;
}

void CModel::Refresh(CContext *ctx, unsigned oldNU, unsigned scale) {
  unsigned i = ctx->NumStats;
  // Shrinks the block to fit NumStats + 1 states and divides each frequency by 2^scale, rounding
  // up, so 5 becomes 3 at scale 1. The escape part of SummFreq is scaled the same way. Bit 0x08 is
  // rebuilt from the symbols, and bit 0x04 is kept only at scale 1.
  CState *s = (CState *)ShrinkUnits(Stats(ctx), oldNU, (i + 2) >> 1);
  ctx->Stats = Ref(s);
  unsigned flags = (ctx->Flags & (0x10 + 0x04 * scale)) + 0x08 * (s->Symbol >= 0x40);
  UInt32 escFreq = ctx->SummFreq - s->Freq;
  UInt32 sumFreq = (s->Freq = (Byte)((s->Freq + scale) >> scale));
  do {
    escFreq -= (++s)->Freq;
    sumFreq += (s->Freq = (Byte)((s->Freq + scale) >> scale));
    flags |= 0x08 * (s->Symbol >= 0x40);
  } while (--i);
  ctx->SummFreq = (UInt16)(sumFreq + ((escFreq + scale) >> scale));
  ctx->Flags = (Byte)flags;
}

UInt32 CModel::CutOff(CContext *ctx, unsigned order) {
  CState *s;
  // A single-state context is kept only when its successor is a real context and, after pruning,
  // it still has one or lies within order 9; otherwise it is freed and 0 returned.
  if (ctx->NumStats == 0) {
    s = OneState(ctx);
    if (Ptr<Byte>(Successor(s)) >= _unitsStart) {
      if (order < _maxOrder) SetSuccessor(s, CutOff(Ptr<CContext>(Successor(s)), order + 1));
      else SetSuccessor(s, 0);
      if (Successor(s) != 0 || order <= 9) return Ref(ctx);
    }
    SpecialFreeUnit(ctx);
    return 0;
  }
  const unsigned tmp = ((unsigned)ctx->NumStats + 2) >> 1;
  ctx->Stats = Ref(MoveUnitsUp(Stats(ctx), tmp));
  int i = ctx->NumStats;
  // States whose successor points into the text are cleared and swapped to the end, shrinking i;
  // the others recurse until _maxOrder, where successors are dropped.
  for (s = Stats(ctx) + i; s >= Stats(ctx); s--) {
    if (Ptr<Byte>(Successor(s)) < _unitsStart) {
      CState *s2 = Stats(ctx) + (i--);
      SetSuccessor(s, 0);
      SwapStates(s, s2);
    } else if (order < _maxOrder) {
      SetSuccessor(s, CutOff(Ptr<CContext>(Successor(s)), order + 1));
    } else {
      SetSuccessor(s, 0);
    }
  }
  if (i != ctx->NumStats && order != 0) {
    ctx->NumStats = (Byte)i;
    s = Stats(ctx);
    if (i < 0) {
      FreeUnits(s, tmp);
      SpecialFreeUnit(ctx);
      return 0;
    }
    // When one state is left, it moves into the context itself with frequency (f + 11) >> 3, so 21
    // becomes 4. More states are refreshed, and halved when SummFreq exceeds 16 times NumStats.
    if (i == 0) {
      ctx->Flags = (Byte)((ctx->Flags & 0x10) + 0x08 * (s->Symbol >= 0x40));
      *OneState(ctx) = *s;
      FreeUnits(s, tmp);
      OneState(ctx)->Freq = (Byte)(((unsigned)OneState(ctx)->Freq + 11) >> 3);
    } else {
      Refresh(ctx, tmp, ctx->SummFreq > 16 * i);
    }
  }
  return Ref(ctx);
}

UInt32 CModel::GetUsedMemory() const {
  UInt32 v = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) v += _stamps[i] * I2U(i);
  // Used memory is the arena minus the gap between _loUnit and _hiUnit, the text's free room below
  // _unitsStart, and every listed free block.
  return _size - (UInt32)(_hiUnit - _loUnit) - (UInt32)(_unitsStart - _text) - v * kUnitSize;
}

void CModel::RestoreModel(CContext *c1) {
  _text = _base + _alignOffset;
  CContext *c;
  // Contexts from _maxContext up to c1 already got the new symbol from UpdateModel; it is taken
  // back by dropping their last state.
  for (c = _maxContext; c != c1; c = Suffix(c)) {
    if (--(c->NumStats) == 0) {
      CState *s = Stats(c);
      c->Flags = (Byte)((c->Flags & 0x10) + 0x08 * (s->Symbol >= 0x40));
      *OneState(c) = *s;
      SpecialFreeUnit(s);
      OneState(c)->Freq = (Byte)(((unsigned)OneState(c)->Freq + 11) >> 3);
    } else {
      Refresh(c, (c->NumStats + 3) >> 1, 0);
    }
  }
  // Contexts from c1 down to _minContext decay: a single state loses half its frequency, while
  // others add 4 to SummFreq and are halved past 128 + 4 * NumStats.
  for (; c != _minContext; c = Suffix(c)) {
    if (c->NumStats == 0) OneState(c)->Freq = (Byte)(OneState(c)->Freq - (OneState(c)->Freq >> 1));
    else if ((c->SummFreq += 4) > 128 + 4 * c->NumStats) Refresh(c, (c->NumStats + 2) >> 1, 1);
  }
  // The model restarts when the method asks for it or when less than half the arena is in use;
  // otherwise it is pruned from the root until at most three quarters is used.
  if (_restoreMethod == kRestoreRestart || GetUsedMemory() < (_size >> 1)) {
    RestartModel();
  } else {
    while (_maxContext->Suffix != 0) _maxContext = Suffix(_maxContext);
    do {
      CutOff(_maxContext, 0);
      ExpandTextArea();
    } while (GetUsedMemory() > 3 * (_size >> 2));
    _glueCount = 0;
    _orderFall = _maxOrder;
  }
}

CContext *CModel::CreateSuccessors(bool skip, CState *s1, CContext *c) {
  // upBranch is the text position the found state points to; every suffix state still pointing
  // there gets a new context.
  const UInt32 upBranch = Successor(_foundState);
  CState *ps[kMaxOrder + 1];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = _foundState;
  while (c->Suffix != 0) {
    c = Suffix(c);
    CState *s;
    if (s1 != nullptr) {
      s = s1;
      s1 = nullptr;
    } else if (c->NumStats != 0) {
      for (s = Stats(c); s->Symbol != _foundState->Symbol; s++) {
      }
      if (s->Freq < kMaxFreq - 9) {
        s->Freq++;
        c->SummFreq++;
      }
    } else {
      s = OneState(c);
      s->Freq = (Byte)(s->Freq + ((Suffix(c)->NumStats == 0) & (s->Freq < 24)));
    }
    const UInt32 successor = Successor(s);
    if (successor != upBranch) {
      c = Ptr<CContext>(successor);
      // A suffix state with a context of its own ends the walk; when no states are waiting, that
      // context is the result.
      if (numPs == 0) return c;
      break;
    }
    // A crafted stream cannot push past the order: the chain is as deep as the model.
    if (numPs >= kMaxOrder + 1) return nullptr;
    ps[numPs++] = s;
  }
  CState upState;
  upState.Symbol = *Ptr<Byte>(upBranch);
  SetSuccessor(&upState, upBranch + 1);
  const Byte flags = (Byte)(0x10 * (_foundState->Symbol >= 0x40) + 0x08 * (upState.Symbol >= 0x40));
  if (c->NumStats == 0) {
    upState.Freq = OneState(c)->Freq;
  } else {
    CState *s;
    for (s = Stats(c); s->Symbol != upState.Symbol; s++) {
    }
    const UInt32 cf = s->Freq - 1;
    const UInt32 s0 = c->SummFreq - c->NumStats - cf;
    // The new state's frequency is estimated from its share in the parent: cf 3 with s0 10 gives
    // 2, and cf 10 with s0 8 gives 1 + 23 / 8 = 3.
    upState.Freq = (Byte)(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }
  // Contexts are built from the shortest order upward, each holding upState and suffixed by the
  // one before; a failed allocation returns null, so the caller restores the model.
  do {
    CContext *c1 = (CContext *)AllocContext();
    if (c1 == nullptr) return nullptr;
    c1->NumStats = 0;
    c1->Flags = flags;
    *OneState(c1) = upState;
    c1->Suffix = Ref(c);
    SetSuccessor(ps[--numPs], Ref(c1));
    c = c1;
  } while (numPs != 0);
  return c;
}

CContext *CModel::ReduceOrder(CState *s1, CContext *c) {
  CState *s = nullptr;
  CContext *c1 = c;
  // The found state gets the current text position, as does each suffix state without a successor,
  // and each step deepens _orderFall.
  const UInt32 upBranch = Ref(_text);
  SetSuccessor(_foundState, upBranch);
  _orderFall++;
  for (;;) {
    if (s1 != nullptr) {
      c = Suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (c->Suffix == 0) return c;
      c = Suffix(c);
      if (c->NumStats != 0) {
        if ((s = Stats(c))->Symbol != _foundState->Symbol) {
          do {
            s++;
          } while (s->Symbol != _foundState->Symbol);
        }
        if (s->Freq < kMaxFreq - 9) {
          s->Freq += 2;
          c->SummFreq += 2;
        }
      } else {
        s = OneState(c);
        s->Freq = (Byte)(s->Freq + (s->Freq < 32));
      }
    }
    if (Successor(s) != 0) break;
    SetSuccessor(s, upBranch);
    _orderFall++;
  }
  // A successor at or below upBranch still points into the text, so real contexts are built for
  // it.
  if (Successor(s) <= upBranch) {
    CState *s2 = _foundState;
    _foundState = s;
    CContext *successor = CreateSuccessors(false, nullptr, c);
    SetSuccessor(s, successor == nullptr ? 0 : Ref(successor));
    _foundState = s2;
  }
  // At order fall 1 from the longest context, the found state shares that successor and the text
  // byte just written is given back.
  if (_orderFall == 1 && c1 == _maxContext) {
    SetSuccessor(_foundState, Successor(s));
    _text--;
  }
  if (Successor(s) == 0) return nullptr;
  return Ptr<CContext>(Successor(s));
}

void CModel::UpdateModel() {
  UInt32 fSuccessor = Successor(_foundState);
  const unsigned fFreq = _foundState->Freq;
  const Byte fSymbol = _foundState->Symbol;
  CState *s = nullptr;
  // A rare symbol also gains frequency in the next shorter context, moving ahead of a neighbour
  // that it now equals or exceeds.
  if (_foundState->Freq < kMaxFreq / 4 && _minContext->Suffix != 0) {
    CContext *c = Suffix(_minContext);
    if (c->NumStats == 0) {
      s = OneState(c);
      if (s->Freq < 32) s->Freq++;
    } else {
      s = Stats(c);
      if (s->Symbol != _foundState->Symbol) {
        do {
          s++;
        } while (s->Symbol != _foundState->Symbol);
        if (s[0].Freq >= s[-1].Freq) {
          SwapStates(&s[0], &s[-1]);
          s--;
        }
      }
      if (s->Freq < kMaxFreq - 9) {
        s->Freq += 2;
        c->SummFreq += 2;
      }
    }
  }

  CContext *c = _maxContext;
  // With no order fall and a successor already set, only the missing longer contexts are built.
  if (_orderFall == 0 && fSuccessor != 0) {
    CContext *cs = CreateSuccessors(true, s, _minContext);
    if (cs == nullptr) {
      SetSuccessor(_foundState, 0);
      RestoreModel(c);
    } else {
      SetSuccessor(_foundState, Ref(cs));
      _maxContext = cs;
    }
    return;
  }

  *_text++ = _foundState->Symbol;
  // The symbol has gone into the text; running into the units area triggers a restore.
  UInt32 successor = Ref(_text);
  if (_text >= _unitsStart) {
    RestoreModel(c);
    return;
  }

  // fSuccessor becomes a real context, built by ReduceOrder when there was none or by
  // CreateSuccessors when it still points into the text.
  if (fSuccessor == 0) {
    CContext *cs = ReduceOrder(s, _minContext);
    if (cs == nullptr) {
      RestoreModel(c);
      return;
    }
    fSuccessor = Ref(cs);
  } else if (Ptr<Byte>(fSuccessor) < _unitsStart) {
    CContext *cs = CreateSuccessors(false, s, _minContext);
    if (cs == nullptr) {
      RestoreModel(c);
      return;
    }
    fSuccessor = Ref(cs);
  }

  // When the order fall reaches zero, the new states link to that context instead of to the text.
  if (--_orderFall == 0) {
    successor = fSuccessor;
    _text -= (_maxContext != _minContext);
  }

  const unsigned ns = _minContext->NumStats;
  const UInt32 s0 = _minContext->SummFreq - ns - fFreq;
  const Byte flag = (Byte)(0x08 * (fSymbol >= 0x40));
  for (; c != _minContext; c = Suffix(c)) {
    const unsigned ns1 = c->NumStats;
    if (ns1 != 0) {
      // Two states fit in a unit, so an odd NumStats means the block is full: 3 means 4 states in
      // 2 units, and a fifth state needs a third unit.
      if ((ns1 & 1) != 0) {
        if (!ExpandStats(c->Stats, (ns1 + 1) >> 1)) {
          RestoreModel(c);
          return;
        }
      }
      c->SummFreq = (UInt16)(c->SummFreq + (3 * ns1 + 1 < ns));
    } else {
      // A single-state context gets a one-unit block holding its old state with doubled frequency.
      CState *s2 = (CState *)AllocUnits(0);
      if (s2 == nullptr) {
        RestoreModel(c);
        return;
      }
      *s2 = *OneState(c);
      c->Stats = Ref(s2);
      if (s2->Freq < kMaxFreq / 4 - 1) s2->Freq <<= 1;
      else s2->Freq = kMaxFreq - 4;
      c->SummFreq = (UInt16)(s2->Freq + _initEsc + (ns > 2));
    }
    // The new state's frequency compares fFreq with the totals: fFreq 4, SummFreq 20 and s0 30
    // give cf 208 and sf 50, below 300, so the frequency is 3 and SummFreq gains 4.
    UInt32 cf = 2 * fFreq * (c->SummFreq + 6);
    const UInt32 sf = s0 + c->SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->SummFreq = (UInt16)(c->SummFreq + 4);
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      c->SummFreq = (UInt16)(c->SummFreq + cf);
    }
    CState *s2 = Stats(c) + ns1 + 1;
    SetSuccessor(s2, successor);
    s2->Symbol = fSymbol;
    s2->Freq = (Byte)cf;
    c->Flags |= flag;
    c->NumStats = (Byte)(ns1 + 1);
  }
  _maxContext = _minContext = Ptr<CContext>(fSuccessor);
}

void CModel::Rescale() {
  CState *stats = Stats(_minContext);
  // The found state moves to the front and gains 4, then all frequencies are halved, rounding up
  // while _orderFall is not 0: 9 becomes 5, or 4 at zero order fall.
  CState *s = _foundState;
  {
    const CState tmp = *s;
    for (; s != stats; s--) s[0] = s[-1];
    *s = tmp;
  }
  UInt32 escFreq = _minContext->SummFreq - s->Freq;
  s->Freq += 4;
  const unsigned adder = (_orderFall != 0);
  s->Freq = (Byte)((s->Freq + adder) >> 1);
  UInt32 sumFreq = s->Freq;

  unsigned i = _minContext->NumStats;
  do {
    escFreq -= (++s)->Freq;
    s->Freq = (Byte)((s->Freq + adder) >> 1);
    sumFreq += s->Freq;
    // Halving can break the order, so a state that now outweighs its predecessors slides back past
    // them.
    if (s[0].Freq > s[-1].Freq) {
      CState *s1 = s;
      const CState tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && tmp.Freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);

  // Trailing states halved to 0 are dropped, and their count is added to the escape frequency.
  if (s->Freq == 0) {
    const unsigned numStats = _minContext->NumStats;
    do {
      i++;
    } while ((--s)->Freq == 0);
    escFreq += i;
    _minContext->NumStats = (Byte)(_minContext->NumStats - i);
    if (_minContext->NumStats == 0) {
      CState tmp = *stats;
      // A sole survivor moves into the context with frequency (2f + esc - 1) / esc, capped at
      // kMaxFreq / 3: f 10 with esc 4 gives 5.
      tmp.Freq = (Byte)((2 * tmp.Freq + escFreq - 1) / escFreq);
      if (tmp.Freq > kMaxFreq / 3) tmp.Freq = kMaxFreq / 3;
      InsertNode(stats, U2I((numStats + 2) >> 1));
      _minContext->Flags = (Byte)((_minContext->Flags & 0x10) + 0x08 * (tmp.Symbol >= 0x40));
      *(_foundState = OneState(_minContext)) = tmp;
      return;
    }
    const unsigned n0 = (numStats + 2) >> 1;
    const unsigned n1 = (_minContext->NumStats + 2) >> 1;
    // The block shrinks when fewer units suffice, and bit 0x08 is rebuilt from the symbols that
    // remain.
    if (n0 != n1) _minContext->Stats = Ref(ShrinkUnits(stats, n0, n1));
    _minContext->Flags &= ~0x08;
    s = Stats(_minContext);
    _minContext->Flags |= 0x08 * (s->Symbol >= 0x40);
    i = _minContext->NumStats;
    do {
      _minContext->Flags |= 0x08 * ((++s)->Symbol >= 0x40);
    } while (--i);
  }
  // SummFreq keeps half the escape frequency, rounded up, and bit 0x04 is set.
  _minContext->SummFreq = (UInt16)(sumFreq + escFreq - (escFreq >> 1));
  _minContext->Flags |= 0x04;
  _foundState = Stats(_minContext);
}

CSee *CModel::MakeEscFreq(unsigned numMasked1, UInt32 *escFreq) {
  if (_minContext->NumStats == 0xFF) {
    *escFreq = 1;
    return &_dummySee;
  }
  const unsigned numStats = _minContext->NumStats;
  // The cell is chosen by the bucket of the state count, whether SummFreq exceeds 11 per state,
  // whether twice the count is below the suffix's count plus numMasked1, and the flags.
  CSee *see = _see[(unsigned)_ns2Indx[numStats + 2] - 3] + (_minContext->SummFreq > 11 * (numStats + 1)) +
              2 * (unsigned)(2 * numStats < ((unsigned)Suffix(_minContext)->NumStats + numMasked1)) +
              _minContext->Flags;
  // The estimate is Summ >> Shift, at least 1, and is taken out of Summ; SeeUpdate or a later
  // escape adds back to it.
  const unsigned r = (see->Summ >> see->Shift);
  see->Summ = (UInt16)(see->Summ - r);
  *escFreq = r + (r == 0);
  return see;
}

UInt16 *CModel::GetBinSumm() {
  // 0x20 is added while _runLength is negative, because the shift brings its sign bit down to bit
  // 5.
  return &_binSumm[_ns2Indx[OneState(_minContext)->Freq - 1]]
                  [_tables.NS2BSIndx[Suffix(_minContext)->NumStats] + _prevSuccess + _minContext->Flags +
                   ((_runLength >> 26) & 0x20)];
}

void CModel::NextContext() {
  CContext *c = Ptr<CContext>(Successor(_foundState));
  // Moves straight into the successor when it is a real context and no order fall is pending;
  // otherwise the model is updated first.
  if (_orderFall == 0 && (Byte *)c >= _unitsStart) {
    _minContext = _maxContext = c;
  } else {
    UpdateModel();
    _minContext = _maxContext;
  }
}

void CModel::Update1() {
  CState *s = _foundState;
  s->Freq += 4;
  _minContext->SummFreq += 4;
  // A state that now outweighs its predecessor swaps ahead, and only then is checked against
  // kMaxFreq for a rescale.
  if (s[0].Freq > s[-1].Freq) {
    SwapStates(&s[0], &s[-1]);
    _foundState = --s;
    if (s->Freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void CModel::Update1_0() {
  // A hit on the first state counts as a success when it holds at least half of SummFreq, which
  // lengthens the run.
  _prevSuccess = (2 * _foundState->Freq >= _minContext->SummFreq);
  _runLength += _prevSuccess;
  _minContext->SummFreq += 4;
  if ((_foundState->Freq += 4) > kMaxFreq) Rescale();
  NextContext();
}

void CModel::UpdateBin() {
  _foundState->Freq = (Byte)(_foundState->Freq + (_foundState->Freq < 196));
  _prevSuccess = 1;
  _runLength++;
  NextContext();
}

void CModel::Update2() {
  _minContext->SummFreq += 4;
  if ((_foundState->Freq += 4) > kMaxFreq) Rescale();
  // An escape ends the run and always updates the model.
  _runLength = _initRL;
  UpdateModel();
  _minContext = _maxContext;
}

// Returns the symbol, -1 when escaping past the root, or -2 when the code falls outside the
// totals.
int CModel::DecodeSymbol(CRangeDecoder *rc) {
  Byte masked[256];
  if (_minContext->NumStats != 0) {
    CState *s = Stats(_minContext);
    const UInt32 count = rc->GetThreshold(_minContext->SummFreq);
    UInt32 hiCnt = s->Freq;
    if (count < hiCnt) {
      rc->Decode(0, s->Freq);
      _foundState = s;
      const Byte symbol = s->Symbol;
      Update1_0();
      return symbol;
    }
    _prevSuccess = 0;
    unsigned i = _minContext->NumStats;
    do {
      if ((hiCnt += (++s)->Freq) > count) {
        rc->Decode(hiCnt - s->Freq, s->Freq);
        _foundState = s;
        const Byte symbol = s->Symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    if (count >= _minContext->SummFreq) return -2;
    rc->Decode(hiCnt, _minContext->SummFreq - hiCnt);
    // After an escape, every symbol of this context is masked for the shorter contexts.
    memset(masked, 0, sizeof(masked));
    masked[s->Symbol] = 1;
    i = _minContext->NumStats;
    do {
      masked[(--s)->Symbol] = 1;
    } while (--i);
  } else {
    UInt16 *prob = GetBinSumm();
    // A single-state context codes a binary choice with a probability out of 2^14 taken from
    // _binSumm; a hit raises it and a miss lowers it by GetMean.
    if ((rc->Code / (rc->Range >>= 14)) < *prob) {
      rc->Decode(0, *prob);
      *prob = (UInt16)(*prob + (1 << kIntBits) - GetMean(*prob));
      _foundState = OneState(_minContext);
      const Byte symbol = _foundState->Symbol;
      UpdateBin();
      return symbol;
    }
    rc->Decode(*prob, kBinScale - *prob);
    *prob = (UInt16)(*prob - GetMean(*prob));
    _initEsc = kExpEscape[*prob >> 10];
    memset(masked, 0, sizeof(masked));
    masked[OneState(_minContext)->Symbol] = 1;
    _prevSuccess = 0;
  }
  for (;;) {
    CState *ps[256];
    const unsigned numMasked = _minContext->NumStats;
    // Suffixes with the same count as the masked symbols hold only masked symbols and are skipped.
    do {
      _orderFall++;
      if (_minContext->Suffix == 0) return -1;
      _minContext = Suffix(_minContext);
    } while (_minContext->NumStats == numMasked);
    UInt32 hiCnt = 0;
    CState *s = Stats(_minContext);
    const unsigned num = _minContext->NumStats - numMasked;
    unsigned i = 0;
    for (unsigned k = 0; k <= _minContext->NumStats && i != num; k++, s++) {
      if (!masked[s->Symbol]) {
        hiCnt += s->Freq;
        ps[i++] = s;
      }
    }
    if (i == 0) return -2;
    UInt32 freqSum;
    CSee *see = MakeEscFreq(numMasked, &freqSum);
    freqSum += hiCnt;
    // The threshold covers the unmasked frequencies plus the SEE estimate of the escape.
    const UInt32 count = rc->GetThreshold(freqSum);
    if (count < hiCnt) {
      CState **pps = ps;
      for (hiCnt = 0; (hiCnt += (*pps)->Freq) <= count; pps++) {
      }
      s = *pps;
      rc->Decode(hiCnt - s->Freq, s->Freq);
      SeeUpdate(see);
      _foundState = s;
      const Byte symbol = s->Symbol;
      Update2();
      return symbol;
    }
    if (count >= freqSum) return -2;
    rc->Decode(hiCnt, freqSum - hiCnt);
    // On another escape, the total goes back into the SEE cell and the gathered symbols are masked
    // too.
    see->Summ = (UInt16)(see->Summ + freqSum);
    do {
      masked[ps[--i]->Symbol] = 1;
    } while (i != 0);
  }
}

}  // namespace NPpmd8
