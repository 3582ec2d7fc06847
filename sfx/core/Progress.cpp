/*
 * Relays and combines coder progress reports. CProgressRelay shifts a coder's sizes by start
 * values and forwards them as a ratio. It then adds ProgressOffset and passes one of the two
 * totals on as overall completion. CMtProgressMixer holds each item's latest sizes under a lock
 * and reports their sums, and CMtProgressItem forwards one item's reports to it.
 */
#include "Progress.h"

void CProgressRelay::Init(IProgress *progress, bool inSizeIsMain) {
  // Released first, so a relay set up again for another callback never keeps the previous
  // callback's ratio interface.
  _ratioProgress.Release();
  _progress = progress;
  if (progress) progress->QueryInterface(IID_IRatioProgress, (void **)&_ratioProgress);
  _inSizeIsMain = inSizeIsMain;
}

HRESULT CProgressRelay::SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) {
  UInt64 inSizeNew = InStartValue, outSizeNew = OutStartValue;
  const UInt64 *inSizeNewPointer = nullptr, *outSizeNewPointer = nullptr;
  if (inSize) {
    inSizeNew += *inSize;
    inSizeNewPointer = &inSizeNew;
  }
  if (outSize) {
    outSizeNew += *outSize;
    outSizeNewPointer = &outSizeNew;
  }
  // A null size stays null in the ratio report, but SetCompleted below always gets a number: with
  // InStartValue 100 and inSize null it gets 100 plus ProgressOffset.
  if (SendRatio && _ratioProgress) RINOK(_ratioProgress->SetRatioInfo(inSizeNewPointer, outSizeNewPointer));
  inSizeNew += ProgressOffset;
  // The offset is added only after the ratio report, so it shifts the completion value alone.
  outSizeNew += ProgressOffset;
  if (SendProgress && _progress) return _progress->SetCompleted(_inSizeIsMain ? &inSizeNew : &outSizeNew);
  return S_OK;
}

HRESULT CProgressRelay::SetCur() { return SetRatioInfo(nullptr, nullptr); }

void CMtProgressMixer::Init(int numItems, IRatioProgress *progress) {
  CSfxLock lock(_cs);
  _inSizes.Clear();
  _outSizes.Clear();
  for (int i = 0; i < numItems; i++) {
    _inSizes.Add(0);
    _outSizes.Add(0);
  }
  _totalInSize = 0;
  _totalOutSize = 0;
  _progress = progress;
}

void CMtProgressMixer::ResetItem(int index) {
  CSfxLock lock(_cs);
  _inSizes[index] = 0;
  _outSizes[index] = 0;
}

HRESULT CMtProgressMixer::SetRatioInfo(int index, const UInt64 *inSize, const UInt64 *outSize) {
  CSfxLock lock(_cs);
  if (inSize) {
    _totalInSize += *inSize - _inSizes[index];
    _inSizes[index] = *inSize;
  }
  if (outSize) {
    _totalOutSize += *outSize - _outSizes[index];
    _outSizes[index] = *outSize;
  }
  if (_progress) return _progress->SetRatioInfo(&_totalInSize, &_totalOutSize);
  return S_OK;
}
