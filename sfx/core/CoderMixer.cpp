/*
 * Runs a folder's coders together. CCoderBindInfo numbers the streams globally, each coder owning
 * a consecutive range, and lists the pairs that join one coder's output to another's input. Each
 * pair gets a CStreamBinder pipe that lends the writer's buffer to the reader. SetBindInfo must
 * come first, then AddCoder or AddCoder2 in the binding's order, then Code. Code checks the
 * binding, attaches the pipes and the caller's streams, runs each coder except the progress coder
 * on its own reused thread, runs that one on the calling thread, waits for all of them and merges
 * their results.
 */
#include "CoderMixer.h"

#include <cstring>

#include "ExceptionResult.h"

namespace NCoderMixer {

// ---- binding

void CCoderBindInfo::GetNumStreams(UInt32 &numInStreams, UInt32 &numOutStreams) const {
  numInStreams = 0;
  numOutStreams = 0;
  for (int i = 0; i < Coders.Size(); i++) {
    numInStreams += Coders[i].NumInStreams;
    numOutStreams += Coders[i].NumOutStreams;
  }
}

int CCoderBindInfo::FindBinderForInStream(UInt32 inStream) const {
  for (int i = 0; i < BindPairs.Size(); i++)
    if (BindPairs[i].InIndex == inStream) return i;
  return -1;
}

int CCoderBindInfo::FindBinderForOutStream(UInt32 outStream) const {
  for (int i = 0; i < BindPairs.Size(); i++)
    if (BindPairs[i].OutIndex == outStream) return i;
  return -1;
}

// Maps a global index to a coder and its local index: with coders of 1, 2 and 1 inputs, global 2
// is coder 1, local 1.
bool CCoderBindInfo::FindInStream(UInt32 streamIndex, UInt32 &coderIndex, UInt32 &coderStreamIndex) const {
  for (coderIndex = 0; coderIndex < (UInt32)Coders.Size(); coderIndex++) {
    const UInt32 curSize = Coders[coderIndex].NumInStreams;
    if (streamIndex < curSize) {
      coderStreamIndex = streamIndex;
      return true;
    }
    streamIndex -= curSize;
  }
  return false;
}

bool CCoderBindInfo::FindOutStream(UInt32 streamIndex, UInt32 &coderIndex, UInt32 &coderStreamIndex) const {
  for (coderIndex = 0; coderIndex < (UInt32)Coders.Size(); coderIndex++) {
    const UInt32 curSize = Coders[coderIndex].NumOutStreams;
    if (streamIndex < curSize) {
      coderStreamIndex = streamIndex;
      return true;
    }
    streamIndex -= curSize;
  }
  return false;
}

bool CCoderBindInfo::IsValid() const {
  UInt32 numIn, numOut;
  GetNumStreams(numIn, numOut);
  // Each stream is bound to one partner or to one stream of the caller, never to two.
  CRecordVector<Byte> inUsed, outUsed;
  for (UInt32 i = 0; i < numIn; i++) inUsed.Add(0);
  for (UInt32 i = 0; i < numOut; i++) outUsed.Add(0);
  for (int i = 0; i < BindPairs.Size(); i++) {
    const CBindPair &bp = BindPairs[i];
    if (bp.InIndex >= numIn || bp.OutIndex >= numOut) return false;
    // The post-increment reads the old count, so any stream already used makes the binding
    // invalid.
    if (inUsed[(int)bp.InIndex]++ || outUsed[(int)bp.OutIndex]++) return false;
  }
  for (int i = 0; i < InStreams.Size(); i++)
    if (InStreams[i] >= numIn || inUsed[(int)InStreams[i]]++) return false;
  for (int i = 0; i < OutStreams.Size(); i++)
    if (OutStreams[i] >= numOut || outUsed[(int)OutStreams[i]]++) return false;
  return true;
}

// ---- pipe

class CBinderInStream : public ISequentialInStream, public CUnknownImp {
  CStreamBinder *_binder;

 public:
  SFX_UNKNOWN_IMP1(ISequentialInStream)
  explicit CBinderInStream(CStreamBinder *binder) : _binder(binder) { binder->AddRef(); }
  // The last reference gone: the reader is closed, which wakes a waiting writer.
  virtual ~CBinderInStream() {
    _binder->CloseRead();
    _binder->Release();
  }
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override {
    return _binder->Read(data, size, processedSize);
  }
};

class CBinderOutStream : public ISequentialOutStream, public CUnknownImp {
  CStreamBinder *_binder;

 public:
  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  explicit CBinderOutStream(CStreamBinder *binder) : _binder(binder) { binder->AddRef(); }
  // The last reference gone: the end of the data.
  virtual ~CBinderOutStream() {
    _binder->CloseWrite();
    _binder->Release();
  }
  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override {
    return _binder->Write(data, size, processedSize);
  }
};

void CStreamBinder::ReInit() {
  CSfxLock lock(_cs);
  _buffer = nullptr;
  _bufferSize = 0;
  _readerClosed = false;
  _writerClosed = false;
  ProcessedSize = 0;
}

void CStreamBinder::CreateStreams(ISequentialInStream **inStream, ISequentialOutStream **outStream) {
  *inStream = nullptr;
  *outStream = nullptr;
  CBinderInStream *in = new CBinderInStream(this);
  // The caller gets one reference to each end.
  in->AddRef();
  CBinderOutStream *out = SfxNew<CBinderOutStream>(this);
  if (out == nullptr) {
    // Dropping the reader closes the read side before the allocation failure is thrown.
    in->Release();
    throw std::bad_alloc();
  }
  out->AddRef();
  *inStream = in;
  *outStream = out;
}

HRESULT CStreamBinder::Read(void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 sizeToRead = 0;
  if (size > 0) {
    CSfxLock lock(_cs);
    while (_bufferSize == 0 && !_writerClosed) _cond.Wait(_cs);
    sizeToRead = size < _bufferSize ? size : _bufferSize;
    if (sizeToRead > 0) {
      memcpy(data, _buffer, sizeToRead);
      _buffer += sizeToRead;
      _bufferSize -= sizeToRead;
      // The writer is woken only once its whole buffer is taken.
      if (_bufferSize == 0) _cond.Broadcast();  // all taken
    }
    ProcessedSize += sizeToRead;
  }
  // A closed writer with nothing left gives 0 bytes and S_OK, which marks the end of the data.
  if (processedSize) *processedSize = sizeToRead;
  return S_OK;
}

void CStreamBinder::CloseRead() {
  CSfxLock lock(_cs);
  _readerClosed = true;
  _cond.Broadcast();
}

HRESULT CStreamBinder::Write(const void *data, UInt32 size, UInt32 *processedSize) {
  if (processedSize) *processedSize = 0;
  if (size == 0) return S_OK;
  CSfxLock lock(_cs);
  // With the reader gone, nothing is accepted.
  if (_readerClosed) return S_FALSE;
  // The writer's bytes are not copied here; the reader copies them straight out of this buffer.
  _buffer = (const Byte *)data;
  _bufferSize = size;
  _cond.Broadcast();  // bytes to read
  while (_bufferSize != 0 && !_readerClosed) _cond.Wait(_cs);
  const UInt32 taken = size - _bufferSize;
  // The writer's buffer is not ours after this call.
  _buffer = nullptr;
  _bufferSize = 0;
  if (processedSize) *processedSize = taken;
  // A reader that closes early makes a partial write: 100 of 300 bytes taken gives processedSize
  // 100 and S_FALSE.
  return taken == size ? S_OK : S_FALSE;
}

void CStreamBinder::CloseWrite() {
  CSfxLock lock(_cs);
  _writerClosed = true;
  _cond.Broadcast();
}

// ---- threads

void *CVirtThread::ThreadFunc(void *param) {
  CVirtThread *t = (CVirtThread *)param;
  for (;;) {
    // Each run waits for StartEvent; Exit is checked after waking, so the destructor's Set ends
    // the loop.
    t->StartEvent.Lock();
    if (t->Exit) return nullptr;
    t->Execute();
    t->FinishedEvent.Set();
  }
}

HRESULT CVirtThread::Create() {
  // Exit is cleared and an existing thread is reused rather than created again.
  Exit = false;
  if (Thread.IsCreated()) return S_OK;
  return Thread.Create(ThreadFunc, this);
}

CVirtThread::~CVirtThread() {
  if (Thread.IsCreated()) {
    // The thread is told to exit and joined before the members it uses go.
    Exit = true;
    StartEvent.Set();
    Thread.Wait();
  }
}

// ---- coders

static void SetSizes(const UInt64 **srcSizes, CRecordVector<UInt64> &sizes,
                     CRecordVector<const UInt64 *> &sizePointers, UInt32 numItems) {
  sizes.Clear();
  sizePointers.Clear();
  for (UInt32 i = 0; i < numItems; i++) {
    if (srcSizes == nullptr || srcSizes[i] == nullptr) {
      sizes.Add(0);
      sizePointers.Add(nullptr);
    } else {
      sizes.Add(*srcSizes[i]);
      sizePointers.Add(&sizes.Back());
    }
  }
}

void CCoderInfo2::SetCoderInfo(const UInt64 **inSizes, const UInt64 **outSizes) {
  SetSizes(inSizes, InSizes, InSizePointers, NumInStreams);
  SetSizes(outSizes, OutSizes, OutSizePointers, NumOutStreams);
}

HRESULT CCoderInfo2::QueryInterface(REFIID iid, void **pp) const {
  IUnknown *p = Coder ? (IUnknown *)Coder : (IUnknown *)Coder2;
  return p->QueryInterface(iid, pp);
}

CCoder2::CCoder2(UInt32 numInStreams, UInt32 numOutStreams) : CCoderInfo2(numInStreams, numOutStreams) {
  InStreams.Reserve((int)NumInStreams);
  InStreamPointers.Reserve((int)NumInStreams);
  OutStreams.Reserve((int)NumOutStreams);
  OutStreamPointers.Reserve((int)NumOutStreams);
}

// The thread must be gone before the members that it uses.
CCoder2::~CCoder2() {
  if (Thread.IsCreated()) {
    Exit = true;
    StartEvent.Set();
    Thread.Wait();
  }
}

void CCoder2::Execute() { Code(nullptr); }

void CCoder2::Code(IRatioProgress *progress) {
  InStreamPointers.Clear();
  OutStreamPointers.Clear();
  try {
    for (UInt32 i = 0; i < NumInStreams; i++) {
      // Known sizes are pointed again at this coder's own stored values before each run.
      if (InSizePointers[(int)i] != nullptr) InSizePointers[(int)i] = &InSizes[(int)i];
      InStreamPointers.Add((ISequentialInStream *)InStreams[(int)i]);
    }
    for (UInt32 i = 0; i < NumOutStreams; i++) {
      if (OutSizePointers[(int)i] != nullptr) OutSizePointers[(int)i] = &OutSizes[(int)i];
      OutStreamPointers.Add((ISequentialOutStream *)OutStreams[(int)i]);
    }
    // A one-stream coder uses the first entry of each list; Code has already checked that it has
    // exactly one stream each way.
    if (Coder)
      Result = Coder->Code(InStreamPointers[0], OutStreamPointers[0], InSizePointers[0], OutSizePointers[0], progress);
    else
      Result = Coder2->Code(InStreamPointers.Data(), InSizePointers.Data(), NumInStreams, OutStreamPointers.Data(),
                            OutSizePointers.Data(), NumOutStreams, progress);
  } catch (...) {
    // An exception becomes this coder's result instead of leaving its thread.
    Result = SfxResultOfException(E_FAIL);
  }
  // Releasing the streams closes the pipes on both sides, so blocked partners wake up.
  InStreamPointers.Clear();
  OutStreamPointers.Clear();
  for (int i = 0; i < InStreams.Size(); i++) InStreams[i].Release();
  for (int i = 0; i < OutStreams.Size(); i++) OutStreams[i].Release();
}

// ---- mixer

CCoderMixerMt::~CCoderMixerMt() {
  // Each coder's destructor stops its thread.
  Coders.Clear();
  // Pipes are released only after every coder's thread has stopped using them.
  ReleaseBinders();
}

void CCoderMixerMt::ReleaseBinders() {
  for (int i = 0; i < _streamBinders.Size(); i++) _streamBinders[i]->Release();
  _streamBinders.Clear();
}

HRESULT CCoderMixerMt::SetBindInfo(const CCoderBindInfo &bindInfo) {
  _bindInfo.Clear();
  _bindInfo.Coders += bindInfo.Coders;
  _bindInfo.BindPairs += bindInfo.BindPairs;
  _bindInfo.InStreams += bindInfo.InStreams;
  _bindInfo.OutStreams += bindInfo.OutStreams;
  // Old pipes are dropped and one new pipe is made per pair, in pair order, so pair i uses pipe i.
  ReleaseBinders();
  _streamBinders.Reserve(_bindInfo.BindPairs.Size());
  for (int i = 0; i < _bindInfo.BindPairs.Size(); i++) _streamBinders.Add(new CStreamBinder);
  return S_OK;
}

HRESULT CCoderMixerMt::AddCoder(ICoder *coder) {
  // Coders take their stream counts from the binding's entry at the same position; any extra coder
  // is refused.
  if (Coders.Size() >= _bindInfo.Coders.Size()) return E_INVALIDARG;
  const CCoderStreamsInfo &csi = _bindInfo.Coders[Coders.Size()];
  CCoder2 *c = new CCoder2(csi.NumInStreams, csi.NumOutStreams);
  c->Coder = coder;
  Coders.AddOwned(c);
  return S_OK;
}

HRESULT CCoderMixerMt::AddCoder2(IMultiStreamCoder *coder) {
  if (Coders.Size() >= _bindInfo.Coders.Size()) return E_INVALIDARG;
  const CCoderStreamsInfo &csi = _bindInfo.Coders[Coders.Size()];
  CCoder2 *c = new CCoder2(csi.NumInStreams, csi.NumOutStreams);
  c->Coder2 = coder;
  Coders.AddOwned(c);
  return S_OK;
}

void CCoderMixerMt::ReInit() {
  for (int i = 0; i < _streamBinders.Size(); i++) _streamBinders[i]->ReInit();
}

HRESULT CCoderMixerMt::Init(ISequentialInStream **inStreams, ISequentialOutStream **outStreams) {
  // A pipe left closed by an earlier folder would end the next one at once.
  ReInit();
  for (int i = 0; i < Coders.Size(); i++) {
    CCoder2 &coder = Coders[i];
    coder.InStreams.Clear();
    // Empty slots are filled below by pipe ends or by caller streams.
    for (UInt32 j = 0; j < coder.NumInStreams; j++) coder.InStreams.AddNew();
    coder.OutStreams.Clear();
    for (UInt32 j = 0; j < coder.NumOutStreams; j++) coder.OutStreams.AddNew();
    // A coder whose size lists do not match its stream count gets all sizes unknown.
    if (coder.InSizePointers.Size() != (int)coder.NumInStreams) coder.SetCoderInfo(nullptr, nullptr);
  }

  for (int i = 0; i < _bindInfo.BindPairs.Size(); i++) {
    const CBindPair &bindPair = _bindInfo.BindPairs[i];
    UInt32 inCoderIndex, inCoderStreamIndex, outCoderIndex, outCoderStreamIndex;
    if (!_bindInfo.FindInStream(bindPair.InIndex, inCoderIndex, inCoderStreamIndex) ||
        !_bindInfo.FindOutStream(bindPair.OutIndex, outCoderIndex, outCoderStreamIndex))
      return E_INVALIDARG;

    ISequentialInStream *reader;
    ISequentialOutStream *writer;
    _streamBinders[i]->CreateStreams(&reader, &writer);
    // Attach takes over the reference that CreateStreams added, so releasing the stream closes
    // that pipe end.
    Coders[(int)inCoderIndex].InStreams[(int)inCoderStreamIndex].Attach(reader);
    Coders[(int)outCoderIndex].OutStreams[(int)outCoderStreamIndex].Attach(writer);

    ComPtr<ICoderSetBufferSize> inSetSize, outSetSize;
    Coders[(int)inCoderIndex].QueryInterface(IID_ICoderSetBufferSize, (void **)&inSetSize);
    Coders[(int)outCoderIndex].QueryInterface(IID_ICoderSetBufferSize, (void **)&outSetSize);
    // Buffer sizes of 512 KiB are set only when both sides of the pipe accept them.
    if (inSetSize && outSetSize) {
      const UInt32 kBufSize = 1 << 19;
      inSetSize->SetInBufSize(inCoderStreamIndex, kBufSize);
      outSetSize->SetOutBufSize(outCoderStreamIndex, kBufSize);
    }
  }

  for (int i = 0; i < _bindInfo.InStreams.Size(); i++) {
    UInt32 coderIndex, coderStreamIndex;
    if (!_bindInfo.FindInStream(_bindInfo.InStreams[i], coderIndex, coderStreamIndex)) return E_INVALIDARG;
    // Caller streams are matched to slots through the binding's list, in the caller's order.
    Coders[(int)coderIndex].InStreams[(int)coderStreamIndex] = inStreams[i];
  }
  for (int i = 0; i < _bindInfo.OutStreams.Size(); i++) {
    UInt32 coderIndex, coderStreamIndex;
    if (!_bindInfo.FindOutStream(_bindInfo.OutStreams[i], coderIndex, coderStreamIndex)) return E_INVALIDARG;
    Coders[(int)coderIndex].OutStreams[(int)coderStreamIndex] = outStreams[i];
  }
  return S_OK;
}

static void ReleaseAllStreams(CObjectVector<CCoder2> &coders) {
  for (int i = 0; i < coders.Size(); i++) {
    for (int j = 0; j < coders[i].InStreams.Size(); j++) coders[i].InStreams[j].Release();
    for (int j = 0; j < coders[i].OutStreams.Size(); j++) coders[i].OutStreams[j].Release();
  }
}

HRESULT CCoderMixerMt::Code(ISequentialInStream **inStreams, const UInt64 ** /* inSizes */, UInt32 numInStreams,
                            ISequentialOutStream **outStreams, const UInt64 ** /* outSizes */,
                            UInt32 numOutStreams, IRatioProgress *progress) {
  // Everything that can be wrong with the binding is refused here, before any thread starts.
  if (numInStreams != (UInt32)_bindInfo.InStreams.Size() || numOutStreams != (UInt32)_bindInfo.OutStreams.Size())
    return E_INVALIDARG;
  if (Coders.Size() != _bindInfo.Coders.Size() || !_bindInfo.IsValid()) return E_INVALIDARG;
  // The progress coder runs on the calling thread, so its index has to name a real coder.
  if (_progressCoderIndex < 0 || _progressCoderIndex >= Coders.Size()) return E_INVALIDARG;
  for (int i = 0; i < Coders.Size(); i++) {
    const CCoder2 &c = Coders[i];
    // A one-stream coder takes exactly one stream each way.
    if (c.Coder && (c.NumInStreams != 1 || c.NumOutStreams != 1)) return E_INVALIDARG;
    if (!c.Coder && !c.Coder2) return E_INVALIDARG;
  }

  try {
    const HRESULT res = Init(inStreams, outStreams);
    if (res != S_OK) {
      // Streams attached so far are released, so no pipe end stays open.
      ReleaseAllStreams(Coders);
      return res;
    }
  } catch (...) {
    ReleaseAllStreams(Coders);
    return SfxResultOfException(E_FAIL);
  }

  // Threads are created once per mixer and reused; all exist before any starts.
  for (int i = 0; i < Coders.Size(); i++)
    if (i != _progressCoderIndex) {
      // A failure to create any thread ends the call before any coder has started.
      const HRESULT res = Coders[i].Create();
      if (res != S_OK) {
        ReleaseAllStreams(Coders);
        return res;
      }
    }
  for (int i = 0; i < Coders.Size(); i++)
    if (i != _progressCoderIndex) Coders[i].Start();

  // The progress coder runs here while the others run on their threads; it is the only one that
  // gets progress.
  Coders[_progressCoderIndex].Code(progress);

  for (int i = 0; i < Coders.Size(); i++)
    if (i != _progressCoderIndex) Coders[i].WaitExecuteFinish();

  // Results are merged in this order: E_ABORT first, then out of memory, then any other error
  // except E_FAIL and S_FALSE, then S_FALSE, then E_FAIL. One coder with S_FALSE and another with
  // E_FAIL gives S_FALSE.
  for (int i = 0; i < Coders.Size(); i++)
    if (Coders[i].Result == E_ABORT) return E_ABORT;
  for (int i = 0; i < Coders.Size(); i++)
    if (Coders[i].Result == E_OUTOFMEMORY) return E_OUTOFMEMORY;
  for (int i = 0; i < Coders.Size(); i++) {
    const HRESULT result = Coders[i].Result;
    if (result != S_OK && result != E_FAIL && result != S_FALSE) return result;
  }
  for (int i = 0; i < Coders.Size(); i++)
    if (Coders[i].Result == S_FALSE) return S_FALSE;
  for (int i = 0; i < Coders.Size(); i++)
    if (Coders[i].Result != S_OK) return Coders[i].Result;
  return S_OK;
}

}  // namespace NCoderMixer
