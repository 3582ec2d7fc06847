// Runs the chain of coders of a 7z folder: every coder but the progress coder on a thread of
// its own, connected by in-memory pipes.
#pragma once

#include <atomic>

#include "Containers.h"
#include "Interfaces.h"
#include "SfxOs.h"

namespace NCoderMixer {

struct CCoderStreamsInfo {
  UInt32 NumInStreams;
  UInt32 NumOutStreams;
};

// In-stream index and out-stream index, both numbered across all coders.
struct CBindPair {
  UInt32 InIndex;
  UInt32 OutIndex;
};

struct CCoderBindInfo {
  CRecordVector<CCoderStreamsInfo> Coders;
  CRecordVector<CBindPair> BindPairs;
  CRecordVector<UInt32> InStreams;
  CRecordVector<UInt32> OutStreams;

  void Clear() {
    Coders.Clear();
    BindPairs.Clear();
    InStreams.Clear();
    OutStreams.Clear();
  }
  void GetNumStreams(UInt32 &numInStreams, UInt32 &numOutStreams) const;
  int FindBinderForInStream(UInt32 inStream) const;
  int FindBinderForOutStream(UInt32 outStream) const;
  // The coder and its local index of a stream; false past the last coder.
  bool FindInStream(UInt32 streamIndex, UInt32 &coderIndex, UInt32 &coderStreamIndex) const;
  bool FindOutStream(UInt32 streamIndex, UInt32 &coderIndex, UInt32 &coderStreamIndex) const;
  // Every index refers to an existing stream and no stream is bound twice.
  bool IsValid() const;
};

// The pipe between a producing and a consuming coder. The writer waits until the reader has
// taken every byte or has gone; the reader waits until bytes or the end arrive.
// Its two streams hold it, so a coder that keeps a stream a little longer never outlives it.
class CStreamBinder {
  std::atomic<int> _refs{1};
  CSfxCriticalSection _cs;
  CSfxCondition _cond;
  const Byte *_buffer = nullptr;
  UInt32 _bufferSize = 0;
  bool _readerClosed = false;
  bool _writerClosed = false;

 public:
  UInt64 ProcessedSize = 0;

  CStreamBinder() = default;
  CStreamBinder(const CStreamBinder &) = delete;
  CStreamBinder &operator=(const CStreamBinder &) = delete;
  void AddRef() { ++_refs; }
  void Release() {
    if (--_refs == 0) delete this;
  }

  void ReInit();
  void CreateStreams(ISequentialInStream **inStream, ISequentialOutStream **outStream);
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize);
  void CloseRead();
  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize);
  void CloseWrite();
};

class CVirtThread {
  static void *ThreadFunc(void *param);

 public:
  CSfxEvent StartEvent;
  CSfxEvent FinishedEvent;
  CSfxThread Thread;
  bool Exit = false;

  virtual ~CVirtThread();
  HRESULT Create();
  void Start() {
    Exit = false;
    StartEvent.Set();
  }
  void WaitExecuteFinish() { FinishedEvent.Lock(); }
  virtual void Execute() = 0;
};

struct CCoderInfo2 {
  ComPtr<ICoder> Coder;
  ComPtr<IMultiStreamCoder> Coder2;
  UInt32 NumInStreams;
  UInt32 NumOutStreams;
  CRecordVector<UInt64> InSizes;
  CRecordVector<UInt64> OutSizes;
  CRecordVector<const UInt64 *> InSizePointers;
  CRecordVector<const UInt64 *> OutSizePointers;

  CCoderInfo2(UInt32 numInStreams, UInt32 numOutStreams) : NumInStreams(numInStreams), NumOutStreams(numOutStreams) {}
  void SetCoderInfo(const UInt64 **inSizes, const UInt64 **outSizes);
  HRESULT QueryInterface(REFIID iid, void **pp) const;
};

class CCoder2 : public CCoderInfo2, public CVirtThread {
 public:
  HRESULT Result = S_OK;
  CObjectVector<ComPtr<ISequentialInStream>> InStreams;
  CObjectVector<ComPtr<ISequentialOutStream>> OutStreams;
  CRecordVector<ISequentialInStream *> InStreamPointers;
  CRecordVector<ISequentialOutStream *> OutStreamPointers;

  CCoder2(UInt32 numInStreams, UInt32 numOutStreams);
  ~CCoder2() override;
  void Execute() override;
  void Code(IRatioProgress *progress);
};

class CCoderMixerMt {
  CCoderBindInfo _bindInfo;
  CRecordVector<CStreamBinder *> _streamBinders;

  void ReleaseBinders();
  int _progressCoderIndex = 0;

  HRESULT Init(ISequentialInStream **inStreams, ISequentialOutStream **outStreams);

 public:
  CObjectVector<CCoder2> Coders;

  CCoderMixerMt() = default;
  virtual ~CCoderMixerMt();
  CCoderMixerMt(const CCoderMixerMt &) = delete;
  CCoderMixerMt &operator=(const CCoderMixerMt &) = delete;

  HRESULT SetBindInfo(const CCoderBindInfo &bindInfo);
  // E_INVALIDARG when the binding has no further coder.
  HRESULT AddCoder(ICoder *coder);
  HRESULT AddCoder2(IMultiStreamCoder *coder);
  void SetProgressCoderIndex(int coderIndex) { _progressCoderIndex = coderIndex; }
  void ReInit();
  void SetCoderInfo(UInt32 coderIndex, const UInt64 **inSizes, const UInt64 **outSizes) {
    Coders[coderIndex].SetCoderInfo(inSizes, outSizes);
  }
  HRESULT Code(ISequentialInStream **inStreams, const UInt64 **inSizes, UInt32 numInStreams,
                ISequentialOutStream **outStreams, const UInt64 **outSizes, UInt32 numOutStreams,
                IRatioProgress *progress);
  UInt64 GetWriteProcessedSize(int binderIndex) const { return _streamBinders[binderIndex]->ProcessedSize; }
};

}  // namespace NCoderMixer
