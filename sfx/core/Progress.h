// Objects that pass coder progress on to an archive callback.
#pragma once

#include "Containers.h"
#include "Interfaces.h"
#include "SfxOs.h"

class CProgressRelay : public IRatioProgress, public CUnknownImp {
  ComPtr<IProgress> _progress;
  ComPtr<IRatioProgress> _ratioProgress;
  // Chooses whether SetCompleted receives the input total or the output total.
  bool _inSizeIsMain = false;

 public:
  UInt64 ProgressOffset = 0;
  UInt64 InStartValue = 0;
  UInt64 OutStartValue = 0;
  bool SendRatio = true;
  bool SendProgress = true;

  SFX_UNKNOWN_IMP1(IRatioProgress)
  virtual ~CProgressRelay() = default;

  void Init(IProgress *progress, bool inSizeIsMain);
  HRESULT SetCur();
  HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override;
};

// Each item reports its own running counts, and the mixer adds only the change since that item's
// last report to the totals. Repeated reports from one item are therefore not counted twice.
class CMtProgressMixer {
  CSfxCriticalSection _cs;
  ComPtr<IRatioProgress> _progress;
  CRecordVector<UInt64> _inSizes;
  CRecordVector<UInt64> _outSizes;
  UInt64 _totalInSize = 0;
  UInt64 _totalOutSize = 0;

 public:
  void Init(int numItems, IRatioProgress *progress);
  void ResetItem(int index);
  HRESULT SetRatioInfo(int index, const UInt64 *inSize, const UInt64 *outSize);
};

// The progress of one item of a mixer.
class CMtProgressItem : public IRatioProgress, public CUnknownImp {
  // The mixer is not owned. Index selects the item's slot, so it must be below the count passed to
  // the mixer's Init.
  CMtProgressMixer *_mixer;
  int _index;

 public:
  CMtProgressItem(CMtProgressMixer *mixer, int index) : _mixer(mixer), _index(index) {}
  virtual ~CMtProgressItem() = default;
  SFX_UNKNOWN_IMP1(IRatioProgress)
  HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override {
    return _mixer->SetRatioInfo(_index, inSize, outSize);
  }
};
