/*
 * Lets a caller pull decoded bytes with Read while the wrapped coder pushes them from its own Code
 * call. The first Read starts a thread that runs Code into a private pipe, and each pipe write
 * becomes an Offer that publishes its buffer under _cs. Read copies from that buffer and wakes the
 * decoder only once the buffer is drained and a further Read asks for more. Stop cancels and joins
 * that thread and resets the shared flags. Every configuration call runs Stop first, so a decoding
 * never sees its input or sizes change under it.
 */
#include "CoderStreamReader.h"

#include <cstring>

#include "DeflateDecoder.h"
#include "LzmaDecoder.h"

// The wrapped coder's output stream: every write it makes goes to the owner's Offer.
class CCoderStreamReader::CPipe : public ISequentialOutStream, public CUnknownImp {
  CCoderStreamReader *_owner;

 public:
  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  explicit CPipe(CCoderStreamReader *owner) : _owner(owner) {}
  virtual ~CPipe() = default;
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
    return _owner->Offer(data, size, processed);
  }
};

CCoderStreamReader::CCoderStreamReader(ICoder *coder) : _coder(coder), _pipe(SfxNew<CPipe>(this)) {}

CCoderStreamReader::~CCoderStreamReader() { Stop(); }

// Runs on the decoder thread with no input size, so the decoder stops at its own end or at the
// output size. The result is stored under the lock and broadcast so that a Read waiting for bytes
// wakes and returns it.
void *CCoderStreamReader::ThreadMain(void *param) {
  CCoderStreamReader *p = (CCoderStreamReader *)param;
  const HRESULT res =
      p->_coder->Code(p->_inStream, p->_pipe, nullptr, p->_outSizeDefined ? &p->_outSize : nullptr, nullptr);
  CSfxLock lock(p->_cs);
  p->_finished = true;
  p->_result = res;
  p->_cond.Broadcast();
  return nullptr;
}

// On the decoder's thread: the bytes wait for Read, and the decoder goes on only when every
// one of them was taken and another Read wants more.
HRESULT CCoderStreamReader::Offer(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (size == 0) return S_OK;
  CSfxLock lock(_cs);
  _chunk = (const Byte *)data;
  _chunkLeft = size;
  // Cleared so that this write waits for a new request instead of the Read that is already
  // satisfied.
  _wanted = false;
  _cond.Broadcast();
  while (!_cancel && (_chunkLeft != 0 || !_wanted)) _cond.Wait(_cs);
  // On cancel this counts only the bytes taken before the abort.
  if (processed != nullptr) *processed = size - _chunkLeft;
  // Zeroed because the decoder's buffer is invalid once Offer returns, so no later Read may copy
  // from it.
  _chunkLeft = 0;
  return _cancel ? E_ABORT : S_OK;
}

// The cancel flag makes a blocked Offer return E_ABORT so the decoder unwinds and the thread can
// be joined. After that every flag is reset, and the next Read starts a new decoding.
void CCoderStreamReader::Stop() {
  {
    CSfxLock lock(_cs);
    _cancel = true;
    _cond.Broadcast();
  }
  _thread.Wait();
  _started = _finished = _cancel = _wanted = false;
  _result = S_OK;
  _chunkLeft = 0;
}

// Decodes directly on the caller's thread, after any pull decoding has been stopped.
HRESULT CCoderStreamReader::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
                                 const UInt64 *outSize, IRatioProgress *progress) {
  Stop();
  return _coder->Code(inStream, outStream, inSize, outSize, progress);
}

HRESULT CCoderStreamReader::SetDecoderProperties(const Byte *data, UInt32 size) {
  Stop();
  ComPtr<IDecoderSetProperties> inner;
  if (_coder.QueryInterface(IID_IDecoderSetProperties, &inner) != S_OK) return E_NOTIMPL;
  return inner->SetDecoderProperties(data, size);
}

HRESULT CCoderStreamReader::SetInStream(ISequentialInStream *inStream) {
  Stop();
  _inStream = inStream;
  return S_OK;
}

HRESULT CCoderStreamReader::ReleaseInStream() {
  Stop();
  _inStream.Release();
  return S_OK;
}

HRESULT CCoderStreamReader::SetOutStreamSize(const UInt64 *outSize) {
  Stop();
  _outSizeDefined = outSize != nullptr;
  _outSize = _outSizeDefined ? *outSize : 0;
  return S_OK;
}

HRESULT CCoderStreamReader::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (size == 0) return S_OK;
  if (!_started) {
    if (!_inStream) return E_FAIL;
    if (!_pipe) return E_OUTOFMEMORY;
    _wanted = true;  // the thread does not run yet
    // If thread creation fails, _started stays false, so the next Read tries again.
    RINOK(_thread.Create(ThreadMain, this));
    _started = true;
  }
  CSfxLock lock(_cs);
  if (_chunkLeft == 0 && !_finished) {
    _wanted = true;
    _cond.Broadcast();
    while (_chunkLeft == 0 && !_finished) _cond.Wait(_cs);
  }
  // With no bytes left and Code returned, the decoder's result comes back with 0 bytes, so S_OK
  // marks the end.
  if (_chunkLeft == 0) return _result;
  const UInt32 n = size < _chunkLeft ? size : _chunkLeft;
  memcpy(data, _chunk, n);
  _chunk += n;
  _chunkLeft -= n;
  if (processed != nullptr) *processed = n;
  return S_OK;
}

HRESULT CCoderStreamReader::GetInStreamProcessedSize(UInt64 *value) {
  ComPtr<IInputProcessedSize> inner;
  if (_coder.QueryInterface(IID_IInputProcessedSize, &inner) != S_OK) return E_NOTIMPL;
  return inner->GetInStreamProcessedSize(value);
}

CCoderStreamReader *CreateStreamReadDecoder(UInt64 methodId) {
  ICoder *coder;
  if (methodId == 0x040108 || methodId == 0x040109)
    coder = SfxNew<NCompress::NDeflate::CDecoder>(methodId == 0x040109);
  else if (methodId == 0x21)
    coder = SfxNew<NCompress::NLzma2::CDecoder>();
  else
    return nullptr;
  if (coder == nullptr) return nullptr;
  ComPtr<ICoder> hold = coder;
  return SfxNew<CCoderStreamReader>(coder);
}
