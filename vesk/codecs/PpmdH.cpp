/*
 * Decodes symbols with a PPM context model whose contexts and symbol states are carved from the
 * sub-allocator's 12-byte units and addressed by 32-bit offsets. DecodeSymbol asks the range
 * decoder to pick a state in _minContext. On a hit, Update1_0, Update1 or UpdateBin adjusts
 * frequencies and NextContext either follows the state's successor or calls UpdateModel. On an
 * escape it climbs suffix contexts, masking symbols already tried and taking escape estimates from
 * SEE cells; Update2 then always runs UpdateModel. Every allocation failure, and the text area
 * reaching the units area, ends in RestartModel, which rebuilds the order-0 root.
 */
#include "PpmdH.h"

#include <cstring>

namespace NPpmd7 {

// A free block while the free lists are glued: the stamp tells free blocks (0) from others.
struct CNode {
  UInt16 Stamp;
  UInt16 NU;
  UInt32 Next;
  UInt32 Prev;
};

// Fills the size-class tables: class sizes grow by 1, 2, 3 and then 4 units, giving
// 1,2,3,4,6,8,10,12,15,18,21,24,28,32,… units. Units2Indx[n-1] is the smallest class that holds n
// units; for example Units2Indx[4] is 4, the 6-unit class.
CUnitTables::CUnitTables() {
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    unsigned step = (i >= 12 ? 4 : (i >> 2) + 1);
    do {
      Units2Indx[k++] = (Byte)i;
    } while (--step);
    Indx2Units[i] = (Byte)k;
  }
  // Column offsets into _binSumm by suffix state count minus one. They are even, so bit 0 stays
  // free for _prevSuccess: 1 state gives 0, 2 give 2, 3..11 give 4, and 12 or more give 6.
  NS2BSIndx[0] = 0 << 1;
  NS2BSIndx[1] = 1 << 1;
  memset(NS2BSIndx + 2, 2 << 1, 9);
  memset(NS2BSIndx + 11, 3 << 1, 256 - 11);
}

CModel::CModel() {
  unsigned i;
  for (i = 0; i < 3; i++) _ns2Indx[i] = (Byte)i;
  // Maps a state count minus one to a _see row, with groups one longer each time (m=3 once, 4
  // twice, 5 three times …). The 256th entry lands on row 24, since 3 + 22·23/2 = 256, so the
  // mapping stays inside _see[25].
  for (unsigned m = i, step = 1; i < 256; i++) {
    _ns2Indx[i] = (Byte)m;
    if (--step == 0) step = (++m) - 2;
  }
  // Symbols from 0x40 up add 8 to the SEE and binary-context columns; lower symbols add 0.
  memset(_hb2Flag, 0, 0x40);
  memset(_hb2Flag + 0x40, 8, 0x100 - 0x40);
}

// Pushes onto a singly linked free list; the link is kept in the block's first 4 bytes.
void CModel::InsertNode(void *node, unsigned indx) {
  *(UInt32 *)node = _freeList[indx];
  _freeList[indx] = Ref(node);
}

// Assumes the list is not empty.
void *CModel::RemoveNode(unsigned indx) {
  UInt32 *node = Ptr<UInt32>(_freeList[indx]);
  _freeList[indx] = *node;
  return node;
}

void CModel::GlueFreeBlocks() {
  const UInt32 head = _alignOffset + _size;
  UInt32 n = head;
  _glueCount = 255;

  // One doubly linked list of every free block.
  for (unsigned i = 0; i < kNumIndexes; i++) {
    const UInt16 nu = (UInt16)I2U(i);
    UInt32 next = _freeList[i];
    _freeList[i] = 0;
    // Builds the ring backwards from head: each node's Next is the node added before it.
    while (next != 0) {
      CNode *node = Ptr<CNode>(next);
      node->Next = n;
      Ptr<CNode>(n)->Prev = next;
      n = next;
      // The list link sits where Stamp and NU go, so it must be read before they are written.
      next = *(const UInt32 *)node;
      node->Stamp = 0;
      node->NU = nu;
    }
  }
  // The head and a non-empty gap at _loUnit carry stamp 1, so merging never runs into them.
  Ptr<CNode>(head)->Stamp = 1;
  Ptr<CNode>(head)->Next = n;
  Ptr<CNode>(n)->Prev = head;
  if (_loUnit != _hiUnit) ((CNode *)(void *)_loUnit)->Stamp = 1;

  // Neighbours merge while they are free and the count fits 16 bits.
  while (n != head) {
    CNode *node = Ptr<CNode>(n);
    UInt32 nu = node->NU;
    for (;;) {
      CNode *node2 = Ptr<CNode>(n + nu * kUnitSize);
      nu += node2->NU;
      // nu has already grown by node2's count when the loop breaks, but node->NU keeps the last
      // total that fit.
      if (node2->Stamp != 0 || nu >= 0x10000) break;
      Ptr<CNode>(node2->Prev)->Next = node2->Next;
      Ptr<CNode>(node2->Next)->Prev = node2->Prev;
      node->NU = (UInt16)nu;
    }
    n = node->Next;
  }

  for (n = Ptr<CNode>(head)->Next; n != head;) {
    CNode *node = Ptr<CNode>(n);
    // next and NU are read first, because InsertNode overwrites the block's first bytes.
    const UInt32 next = node->Next;
    unsigned nu = node->NU;
    Byte *p = (Byte *)node;
    for (; nu > 128; nu -= 128, p += 128 * kUnitSize) InsertNode(p, kNumIndexes - 1);
    unsigned i = U2I(nu);
    // When class i holds more than nu units, the next smaller class is used and the remainder goes
    // to list nu-k-1. That remainder is at most 3 units, and lists 0..3 hold 1..4 units. For
    // example, 7 units become a 6-unit block in list 4 and a 1-unit tail in list 0.
    if (I2U(i) != nu) {
      const unsigned k = I2U(--i);
      InsertNode(p + k * kUnitSize, nu - k - 1);
    }
    InsertNode(p, i);
    n = next;
  }
}

void CModel::RestartModel() {
  ResetMemory();

  _orderFall = _maxOrder;
  // For example, order 6 gives -7 and order 20 gives -13.
  _runLength = _initRL = -(Int32)((_maxOrder < 12) ? _maxOrder : 12) - 1;
  _prevSuccess = 0;

  // The root context takes the top unit. Its 256 states take 128 units at _loUnit, two 6-byte
  // states per unit.
  _hiUnit -= kUnitSize;
  _minContext = _maxContext = (CContext *)(void *)_hiUnit;
  _minContext->Suffix = 0;
  _minContext->NumStats = 256;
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
  for (unsigned i = 0; i < 128; i++)
    for (unsigned k = 0; k < 8; k++) {
      // Row i is the binary context's frequency minus one. Each of the 8 initial values repeats at
      // columns k, k+8, …, k+56.
      const UInt16 val = (UInt16)(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) _binSumm[i][k + m] = val;
    }
  for (unsigned i = 0; i < 25; i++)
    for (unsigned k = 0; k < 16; k++) {
      CSee *s = &_see[i][k];
      s->Shift = kPeriodBits - 4;
      // With Shift 3, row 0 starts at Summ 80, so its first escape estimate is 80>>3 = 10.
      s->Summ = (UInt16)((5 * i + 10) << s->Shift);
      s->Count = 4;
    }
}

void CModel::Init(unsigned maxOrder) {
  _maxOrder = maxOrder;
  RestartModel();
  // Shift at kPeriodBits keeps SeeUpdate from touching this cell. MakeEscFreq returns escape 1
  // with it and never reads its Summ.
  _dummySee.Shift = kPeriodBits;
  _dummySee.Summ = 0;
  _dummySee.Count = 64;
}

// Collects, up the suffix chain, the states for the found symbol whose successor is still the same
// raw text position. It then builds one-state contexts for them from the shortest order up. It
// returns nullptr when memory runs out.
CContext *CModel::CreateSuccessors(bool skip) {
  CContext *c = _minContext;
  const UInt32 upBranch = Successor(_foundState);
  CState *ps[kMaxOrder];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = _foundState;
  while (c->Suffix != 0) {
    c = Suffix(c);
    CState *s;
    if (c->NumStats != 1) {
      // The symbol is assumed present in every suffix, so this scan has no bound.
      for (s = Stats(c); s->Symbol != _foundState->Symbol; s++) {
      }
    } else {
      s = OneState(c);
    }
    const UInt32 successor = Successor(s);
    // A different successor is a real context: it is the base of the new chain, or the answer
    // itself when nothing was collected.
    if (successor != upBranch) {
      c = Ptr<CContext>(successor);
      if (numPs == 0) return c;
      break;
    }
    // Never deeper than the order; a bound all the same, as the array is on the stack.
    if (numPs == kMaxOrder) return nullptr;
    ps[numPs++] = s;
  }
  CState upState;
  upState.Symbol = *Ptr<Byte>(upBranch);
  SetSuccessor(&upState, upBranch + 1);
  if (c->NumStats == 1) {
    upState.Freq = OneState(c)->Freq;
  } else {
    CState *s;
    for (s = Stats(c); s->Symbol != upState.Symbol; s++) {
    }
    const UInt32 cf = s->Freq - 1;
    const UInt32 s0 = c->SummFreq - c->NumStats - cf;
    // Estimates the new state's frequency from the symbol's count cf and the rest s0 of the
    // parent. For example, cf=3 and s0=10 give 1+(15>10)=2, while cf=10 and s0=4 give 1+31/8=4. A
    // zero s0 divides by 1.
    upState.Freq = (Byte)(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (s0 ? 2 * s0 : 1))));
  }
  do {
    CContext *c1 = (CContext *)AllocContext();
    if (c1 == nullptr) return nullptr;
    c1->NumStats = 1;
    *OneState(c1) = upState;
    c1->Suffix = Ref(c);
    // Each new context becomes the successor of the state one order lower, and the suffix of the
    // next one built.
    SetSuccessor(ps[--numPs], Ref(c1));
    c = c1;
  } while (numPs != 0);
  return c;
}

void CModel::UpdateModel() {
  UInt32 fSuccessor = Successor(_foundState);
  // First rewards the symbol in the shorter suffix context. There a lone state counts up to 32,
  // and in a list the state moves ahead of an equal or smaller neighbour and gains 2 below 115.
  if (_foundState->Freq < kMaxFreq / 4 && _minContext->Suffix != 0) {
    CContext *c = Suffix(_minContext);
    if (c->NumStats == 1) {
      CState *s = OneState(c);
      if (s->Freq < 32) s->Freq++;
    } else {
      CState *s = Stats(c);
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

  // At full order the successors are built without the found state itself, which then points at
  // them.
  if (_orderFall == 0) {
    _minContext = _maxContext = CreateSuccessors(true);
    if (_minContext == nullptr) {
      RestartModel();
      return;
    }
    SetSuccessor(_foundState, Ref(_minContext));
    return;
  }

  *_text++ = _foundState->Symbol;
  UInt32 successor = Ref(_text);
  // The text grows up toward the units; meeting them rebuilds the model.
  if (_text >= _unitsStart) {
    RestartModel();
    return;
  }

  if (fSuccessor != 0) {
    // A successor that still points into the text is a raw string, not a context yet.
    if (fSuccessor <= successor) {
      CContext *cs = CreateSuccessors(false);
      if (cs == nullptr) {
        RestartModel();
        return;
      }
      fSuccessor = Ref(cs);
    }
    if (--_orderFall == 0) {
      successor = fSuccessor;
      _text -= (_maxContext != _minContext);
    }
  } else {
    SetSuccessor(_foundState, successor);
    fSuccessor = Ref(_minContext);
  }

  const unsigned ns = _minContext->NumStats;
  // s0 is _minContext's total minus one per state and minus the found symbol's excess frequency.
  const UInt32 s0 = _minContext->SummFreq - ns - (_foundState->Freq - 1);

  for (CContext *c = _maxContext; c != _minContext; c = Suffix(c)) {
    const unsigned ns1 = c->NumStats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        // The state array grows by one unit every second symbol.
        if (!ExpandStats(c->Stats, ns1 >> 1)) {
          RestartModel();
          return;
        }
      }
      // Adds 1 when this context has fewer than half of _minContext's states. It adds 2 more when
      // it has at most a quarter and its total is still at most 8 per state.
      c->SummFreq = (UInt16)(c->SummFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->SummFreq <= 8 * ns1)));
    } else {
      // A lone state moves into a one-unit array with room for two. Its frequency doubles below 30
      // and is otherwise set to 120.
      CState *s = (CState *)AllocUnits(0);
      if (s == nullptr) {
        RestartModel();
        return;
      }
      *s = *OneState(c);
      c->Stats = Ref(s);
      if (s->Freq < kMaxFreq / 4 - 1) s->Freq <<= 1;
      else s->Freq = kMaxFreq - 4;
      c->SummFreq = (UInt16)(s->Freq + _initEsc + (ns > 3));
    }
    UInt32 cf = 2 * (UInt32)_foundState->Freq * (c->SummFreq + 6);
    const UInt32 sf = s0 + c->SummFreq;
    if (cf < 6 * sf) {
      // The new state's frequency is 1..3 when its share is small, and 4..7 otherwise. For
      // example, found frequency 2, SummFreq 10 and s0 20 give cf=64 and sf=30; 64 < 180, so the
      // frequency is 1+1+0=2 and SummFreq grows by 3.
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->SummFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->SummFreq = (UInt16)(c->SummFreq + cf);
    }
    CState *s = Stats(c) + ns1;
    SetSuccessor(s, successor);
    s->Symbol = _foundState->Symbol;
    s->Freq = (Byte)cf;
    c->NumStats = (UInt16)(ns1 + 1);
  }
  _maxContext = _minContext = Ptr<CContext>(fSuccessor);
}

void CModel::Rescale() {
  CState *stats = Stats(_minContext);
  CState *s = _foundState;
  {
    const CState tmp = *s;
    // The found state moves to the front before all frequencies are roughly halved.
    for (; s != stats; s--) s[0] = s[-1];
    *s = tmp;
  }
  UInt32 escFreq = _minContext->SummFreq - s->Freq;
  s->Freq += 4;
  // With adder 1, (f+1)>>1 never reaches 0. Only with adder 0 can a frequency of 1 drop to 0, and
  // such states are removed below.
  const unsigned adder = (_orderFall != 0);
  s->Freq = (Byte)((s->Freq + adder) >> 1);
  UInt32 sumFreq = s->Freq;

  unsigned i = _minContext->NumStats - 1;
  do {
    escFreq -= (++s)->Freq;
    s->Freq = (Byte)((s->Freq + adder) >> 1);
    sumFreq += s->Freq;
    if (s[0].Freq > s[-1].Freq) {
      CState *s1 = s;
      const CState tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && tmp.Freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);

  if (s->Freq == 0) {
    const unsigned numStats = _minContext->NumStats;
    do {
      i++;
    } while ((--s)->Freq == 0);
    escFreq += i;
    _minContext->NumStats = (UInt16)(_minContext->NumStats - i);
    // Left with one state, its frequency is halved while the escape mass is above 1. The array
    // goes back to a free list and the state is stored inline.
    if (_minContext->NumStats == 1) {
      CState tmp = *stats;
      do {
        tmp.Freq = (Byte)(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(stats, U2I((numStats + 1) >> 1));
      *(_foundState = OneState(_minContext)) = tmp;
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1;
    const unsigned n1 = (_minContext->NumStats + 1) >> 1;
    if (n0 != n1) _minContext->Stats = Ref(ShrinkUnits(stats, n0, n1));
  }
  // The new total adds the rounded-up half of the escape mass.
  _minContext->SummFreq = (UInt16)(sumFreq + escFreq - (escFreq >> 1));
  _foundState = Stats(_minContext);
}

CSee *CModel::MakeEscFreq(unsigned numMasked, UInt32 *escFreq) {
  const unsigned nonMasked = _minContext->NumStats - numMasked;
  if (_minContext->NumStats == 256) {
    *escFreq = 1;
    return &_dummySee;
  }
  // Column: +1 when this context has fewer unmasked symbols than its suffix adds, +2 for a low
  // total per state, +4 when most symbols are masked, and +8 from _hiBitsFlag, giving 0..15.
  CSee *see = _see[_ns2Indx[nonMasked - 1]] +
              (nonMasked < (unsigned)Suffix(_minContext)->NumStats - _minContext->NumStats) +
              2 * (unsigned)(_minContext->SummFreq < 11 * _minContext->NumStats) +
              4 * (unsigned)(numMasked > nonMasked) + _hiBitsFlag;
  // Summ acts as a running sum scaled by 2^Shift: each use takes one average out, and an escape
  // adds freqSum back. The estimate is never below 1.
  const unsigned r = (see->Summ >> see->Shift);
  see->Summ = (UInt16)(see->Summ - r);
  *escFreq = r + (r == 0);
  return see;
}

void CModel::NextContext() {
  CContext *c = Ptr<CContext>(Successor(_foundState));
  // A successor above _text is a real context, and one at or below is still a raw text position.
  if (_orderFall == 0 && (Byte *)c > _text) _minContext = _maxContext = c;
  else UpdateModel();
}

void CModel::Update1() {
  CState *s = _foundState;
  s->Freq += 4;
  _minContext->SummFreq += 4;
  // Rescale is only checked after the state has passed its neighbour.
  if (s[0].Freq > s[-1].Freq) {
    SwapStates(&s[0], &s[-1]);
    _foundState = --s;
    if (s->Freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void CModel::Update1_0() {
  // A hit on the first state counts as a success when it holds more than half of the total.
  _prevSuccess = (2 * _foundState->Freq > _minContext->SummFreq);
  _runLength += _prevSuccess;
  _minContext->SummFreq += 4;
  if ((_foundState->Freq += 4) > kMaxFreq) Rescale();
  NextContext();
}

// The binary frequency stops at 128, the last row of _binSumm.
void CModel::UpdateBin() {
  _foundState->Freq = (Byte)(_foundState->Freq + (_foundState->Freq < 128 ? 1 : 0));
  _prevSuccess = 1;
  _runLength++;
  NextContext();
}

void CModel::Update2() {
  _minContext->SummFreq += 4;
  if ((_foundState->Freq += 4) > kMaxFreq) Rescale();
  // After an escape the run restarts, and the symbol must be added to the contexts that escaped,
  // so UpdateModel runs directly.
  _runLength = _initRL;
  UpdateModel();
}

int CModel::DecodeSymbol(IRangeDecoder *rc) {
  Byte masked[256];  // 1: the symbol was seen in a longer context that escaped
  if (_minContext->NumStats != 1) {
    CState *s = Stats(_minContext);
    UInt32 count = rc->GetThreshold(_minContext->SummFreq);
    UInt32 hiCnt = s->Freq;
    if (count < hiCnt) {
      rc->Decode(0, s->Freq);
      _foundState = s;
      const Byte symbol = s->Symbol;
      Update1_0();
      return symbol;
    }
    _prevSuccess = 0;
    unsigned i = _minContext->NumStats - 1;
    do {
      if ((hiCnt += (++s)->Freq) > count) {
        rc->Decode(hiCnt - s->Freq, s->Freq);
        _foundState = s;
        const Byte symbol = s->Symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    // A threshold at or above the total does not decode.
    if (count >= _minContext->SummFreq) return -2;
    // _foundState still holds the previous symbol here.
    _hiBitsFlag = _hb2Flag[_foundState->Symbol];
    rc->Decode(hiCnt, _minContext->SummFreq - hiCnt);
    memset(masked, 0, sizeof(masked));
    masked[s->Symbol] = 1;
    i = _minContext->NumStats - 1;
    do {
      masked[(--s)->Symbol] = 1;
    } while (--i);
  } else {
    CState *one = OneState(_minContext);
    _hiBitsFlag = _hb2Flag[_foundState->Symbol];
    // Column: success bit + suffix offset (0..6) + 8 for the previous symbol + 16 for this symbol,
    // plus 32 while _runLength is negative, giving at most 63.
    UInt16 *prob = &_binSumm[one->Freq - 1][_prevSuccess + _tables.NS2BSIndx[Suffix(_minContext)->NumStats - 1] +
                                             _hiBitsFlag + 2 * _hb2Flag[one->Symbol] +
                                             ((_runLength >> 26) & 0x20)];
    if (rc->DecodeBit(*prob, kBinScale) == 0) {
      *prob = (UInt16)(*prob + (1 << kIntBits) - GetMean(*prob));
      _foundState = one;
      const Byte symbol = one->Symbol;
      UpdateBin();
      return symbol;
    }
    *prob = (UInt16)(*prob - GetMean(*prob));
    _initEsc = kExpEscape[*prob >> 10];
    memset(masked, 0, sizeof(masked));
    masked[one->Symbol] = 1;
    _prevSuccess = 0;
  }
  for (;;) {
    CState *ps[256];
    // Each context's symbols are all in its suffix, so the previous state count is taken as the
    // number masked.
    const unsigned numMasked = _minContext->NumStats;
    do {
      _orderFall++;
      // Escaping from the root is the end mark.
      if (_minContext->Suffix == 0) return -1;
      _minContext = Suffix(_minContext);
    } while (_minContext->NumStats == numMasked);
    UInt32 hiCnt = 0;
    CState *s = Stats(_minContext);
    const unsigned num = _minContext->NumStats - numMasked;
    unsigned i = 0;
    for (unsigned k = 0; k < _minContext->NumStats && i != num; k++, s++) {
      if (!masked[s->Symbol]) {
        hiCnt += s->Freq;
        ps[i++] = s;
      }
    }
    // A context with no unmasked symbol cannot be coded.
    if (i == 0) return -2;
    UInt32 freqSum;
    CSee *see = MakeEscFreq(numMasked, &freqSum);
    freqSum += hiCnt;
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
    // The escape's whole total goes into the SEE cell, and all symbols just tried are masked for
    // the next suffix.
    see->Summ = (UInt16)(see->Summ + freqSum);
    do {
      masked[ps[--i]->Symbol] = 1;
    } while (i != 0);
  }
}

}  // namespace NPpmd7
