#include "PpmdZipEncoder.h"

#include <cstring>

#include "../ExceptionResult.h"
#include "../PpmdZipDecoder.h"
#include "../SfxOs.h"

namespace NPpmd8 {

using namespace NPpmd7;

static const UInt32 kTop = 1 << 24;
static const UInt32 kBot = 1 << 15;

void CRangeEncoder::Normalize() {
  // Shifts out the top byte while Low and Low + Range share it, that is while their XOR is below
  // 2^24. When Range falls under 2^15, it is first cut to the distance from Low to the next
  // multiple of 2^15, so no carry can reach bytes already written; the comma expression makes that
  // assignment and then counts as true.
  while ((Low ^ (Low + Range)) < kTop || (Range < kBot && ((Range = (0 - Low) & (kBot - 1)), 1))) {
    Stream->WriteByte((Byte)(Low >> 24));
    Range <<= 8;
    Low <<= 8;
  }
}

void CRangeEncoder::Encode(UInt32 start, UInt32 size, UInt32 total) {
  // With Range 0x10000000, total 16, start 3 and size 2, Low grows by 0x03000000 and Range becomes
  // 0x02000000.
  Low += start * (Range /= total);
  Range *= size;
  Normalize();
}

void CRangeEncoder::EncodeBit0(UInt32 size0) {
  // Binary probabilities count in units of Range >> 14: bit 0 keeps the lower size0 units, and bit
  // 1 the rest up to kBinScale.
  Range >>= 14;
  Range *= size0;
  Normalize();
}

void CRangeEncoder::EncodeBit1(UInt32 size0) {
  Low += size0 * (Range >>= 14);
  Range *= (kBinScale - size0);
  Normalize();
}

void CRangeEncoder::FlushData() {
  for (int i = 0; i < 4; i++, Low <<= 8) Stream->WriteByte((Byte)(Low >> 24));
}

void CModel::EncodeSymbol(CRangeEncoder *rc, int symbol) {
  Byte masked[256];
  if (_minContext->NumStats != 0) {
    CState *s = Stats(_minContext);
    if (s->Symbol == symbol) {
      rc->Encode(0, s->Freq, _minContext->SummFreq);
      _foundState = s;
      Update1_0();
      return;
    }
    _prevSuccess = 0;
    // sum runs over the frequencies passed, so a symbol found later is coded as the interval just
    // after them.
    UInt32 sum = s->Freq;
    unsigned i = _minContext->NumStats;
    do {
      if ((++s)->Symbol == symbol) {
        rc->Encode(sum, s->Freq, _minContext->SummFreq);
        _foundState = s;
        Update1();
        return;
      }
      sum += s->Freq;
    } while (--i);
    // Not in this context: all its symbols are masked, and the escape takes the frequency left
    // over, SummFreq - sum.
    memset(masked, 0, sizeof(masked));
    masked[s->Symbol] = 1;
    i = _minContext->NumStats;
    do {
      masked[(--s)->Symbol] = 1;
    } while (--i);
    rc->Encode(sum, _minContext->SummFreq - sum, _minContext->SummFreq);
  } else {
    UInt16 *prob = GetBinSumm();
    CState *s = OneState(_minContext);
    if (s->Symbol == symbol) {
      rc->EncodeBit0(*prob);
      *prob = (UInt16)(*prob + (1 << kIntBits) - GetMean(*prob));
      _foundState = s;
      UpdateBin();
      return;
    }
    rc->EncodeBit1(*prob);
    *prob = (UInt16)(*prob - GetMean(*prob));
    _initEsc = kExpEscape[*prob >> 10];
    memset(masked, 0, sizeof(masked));
    masked[s->Symbol] = 1;
    _prevSuccess = 0;
  }
  for (;;) {
    // Suffixes with as many symbols as the context just escaped are passed over with nothing
    // coded, each adding one to _orderFall.
    const unsigned numMasked = _minContext->NumStats;
    do {
      _orderFall++;
      if (_minContext->Suffix == 0) return;  // the end mark (-1) escapes out of order 0
      _minContext = Suffix(_minContext);
    } while (_minContext->NumStats == numMasked);
    UInt32 escFreq;
    CSee *see = MakeEscFreq(numMasked, &escFreq);
    CState *s = Stats(_minContext);
    UInt32 sum = 0;
    unsigned i = _minContext->NumStats + 1;
    do {
      const unsigned cur = s->Symbol;
      if ((int)cur == symbol) {
        const UInt32 low = sum;
        CState *s1 = s;
        // The total counts every unmasked frequency in the context, including those after the
        // symbol, plus escFreq.
        do {
          if (!masked[s->Symbol]) sum += s->Freq;
          s++;
        } while (--i);
        rc->Encode(low, s1->Freq, sum + escFreq);
        SeeUpdate(see);
        _foundState = s1;
        Update2();
        return;
      }
      if (!masked[cur]) sum += s->Freq;
      masked[cur] = 1;
      s++;
    } while (--i);
    rc->Encode(sum, escFreq, sum + escFreq);
    see->Summ = (UInt16)(see->Summ + sum + escFreq);
  }
}

}  // namespace NPpmd8

namespace NCompress {
namespace NPpmdZip {

static const UInt32 kBufSize = 1 << 20;

CEncoder::~CEncoder() { SfxBigFree(_inBuf); }

HRESULT CEncoder::SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *values, UInt32 count) {
  UInt32 memMiB = _memMiB;
  unsigned order = _order, restore = _restore;
  for (UInt32 i = 0; i < count; i++) {
    if (values[i].vt != VT_UI4) return E_INVALIDARG;
    const UInt32 v = values[i].ulVal;
    switch (propIDs[i]) {
      case kPropMemSize:
        // Memory must be 1 MiB to 256 MiB and is kept in whole MiB: 1.5 MiB becomes 1.
        if (v < (1u << 20) || v > (1u << 28)) return E_INVALIDARG;
        memMiB = v >> 20;
        break;
      case kPropOrder:
        if (v < NPpmd8::kMinOrder || v > NPpmd8::kMaxOrder) return E_INVALIDARG;
        order = v;
        break;
      case kPropRestore:
        if (v > NPpmd8::kRestoreCutOff) return E_INVALIDARG;
        restore = v;
        break;
      default: return E_INVALIDARG;
    }
  }
  // Values are stored only after all are checked, so a failed call changes nothing.
  _memMiB = memMiB;
  _order = order;
  _restore = restore;
  return S_OK;
}

HRESULT CEncoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                           IRatioProgress *progress) {
  if (_inBuf == nullptr) {
    _inBuf = (Byte *)SfxBigAlloc(kBufSize);
    if (_inBuf == nullptr) return E_OUTOFMEMORY;
  }
  if (!_out.Alloc(kBufSize)) return E_OUTOFMEMORY;
  if (!_model.Alloc(_memMiB << 20)) return E_OUTOFMEMORY;
  _out.Stream = outStream;
  _out.Init();
  _rc.Stream = &_out;
  _rc.Init();
  _model.Init(_order, _restore);

  const UInt32 header = CZipHeader{_order, _memMiB, _restore}.ToValue();
  _out.WriteByte((Byte)header);
  _out.WriteByte((Byte)(header >> 8));

  UInt64 inProcessed = 0;
  for (;;) {
    UInt32 size = 0;
    RINOK(inStream->Read(_inBuf, kBufSize, &size));
    if (size == 0) {
      _model.EncodeSymbol(&_rc, -1);
      _rc.FlushData();
      return _out.Flush();
    }
    for (UInt32 i = 0; i < size; i++) {
      _model.EncodeSymbol(&_rc, _inBuf[i]);
      // EncodeSymbol returns nothing, so write errors are read from _out.Res after each byte.
      if (_out.Res != S_OK) return _out.Res;
    }
    inProcessed += size;
    if (progress != nullptr) {
      const UInt64 outSize = _out.GetProcessed();
      RINOK(progress->SetRatioInfo(&inProcessed, &outSize));
    }
  }
}

HRESULT CEncoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *, IRatioProgress *progress) {
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, progress);
  } catch (...) {
    res = SfxResultOfException(E_FAIL);
  }
  // The caller's stream is dropped on every path, thrown or not.
  _out.Stream = nullptr;
  return res;
}

}  // namespace NPpmdZip
}  // namespace NCompress
