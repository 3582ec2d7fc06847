#include "BZip2Decoder.h"

#include <new>

#include "ExceptionResult.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NBZip2 {

static const UInt32 kBufSize = 1 << 17;
// Output of a block made on its own thread before its turn: most blocks fit whole.
static const UInt32 kReadySize = 1 << 21;
// A writer that reached the stated output size: not an error, and nothing more is written.
static const HRESULT kSizeReached = 2;

CDecoder::~CDecoder() {
  StopWorkers();
  SfxBigFree(_outBuf);
}

HRESULT CDecoder::SetNumberOfThreads(UInt32 numThreads) {
  if (numThreads == 0) numThreads = 1;
  if (numThreads > kMaxThreads) numThreads = kMaxThreads;
  _numThreads = numThreads;
  return S_OK;
}

int CDecoder::ReadByte(void *context) {
  Byte b;
  return ((CDecoder *)context)->_in.ReadByte(b) ? b : -1;
}

static HRESULT ResultOfStatus(int status) { return status == BZIP2_E_MEMORY ? E_OUTOFMEMORY : S_FALSE; }

bool CDecoder::StartWorkers() {
  if (_threads != nullptr && _threadCount == _numThreads) return true;
  StopWorkers();
  _threads = new (std::nothrow) CBlockThread[_numThreads];
  if (_threads == nullptr) return false;
  _threadCount = _numThreads;
  _closing = false;
  for (UInt32 i = 0; i < _numThreads; i++) {
    CBlockThread &t = _threads[i];
    t.Owner = this;
    t.Generation = _generation;
    t.Block = Bzip2BlockCreate();
    t.Ready = (Byte *)SfxBigAlloc(kReadySize);
    if (t.Block == nullptr || t.Ready == nullptr || t.Thread.Create(WorkerMain, &t) != S_OK) break;
    _numWorkers++;
  }
  // Fewer threads than asked for still decode; one alone is the plain loop's work.
  if (_numWorkers < 2) {
    StopWorkers();
    return false;
  }
  return true;
}

void CDecoder::StopWorkers() {
  if (_threads == nullptr) return;
  {
    CSfxLock lock(_cs);
    _closing = true;
    _startCond.Broadcast();
  }
  for (UInt32 i = 0; i < _threadCount; i++) {
    _threads[i].Thread.Wait();
    Bzip2BlockDestroy(_threads[i].Block);
    SfxBigFree(_threads[i].Ready);
  }
  delete[] _threads;
  _threads = nullptr;
  _threadCount = _numWorkers = 0;
}

void *CDecoder::WorkerMain(void *param) {
  CBlockThread &t = *(CBlockThread *)param;
  t.Owner->Work(t);
  return nullptr;
}

// Runs on a block's writer turn, outside the lock: only the thread whose turn it is touches
// the output, its buffer, the count and the progress.
HRESULT CDecoder::WriteBlock(CBlockThread &t, UInt64 inPos) {
  const Byte *data = t.Ready;
  size_t size = t.ReadySize;
  int status = t.ReadyStatus;
  for (;;) {
    // Bytes past the stated size are dropped unchecked, as the single-thread loop never makes them.
    const bool cut = _outSize != nullptr && size > *_outSize - _written;
    if (cut) size = (size_t)(*_outSize - _written);
    RINOK(WriteStream(_outStream, data, size));
    _written += size;
    if (cut) return kSizeReached;
    if (status == BZIP2_E_DATA) return S_FALSE;
    if (status == BZIP2_BLOCK_END) break;
    size_t room = kBufSize;
    if (_outSize != nullptr && room > *_outSize - _written) room = (size_t)(*_outSize - _written);
    if (room == 0) return kSizeReached;
    status = Bzip2BlockWrite(t.Block, _outBuf, room, &size);
    data = _outBuf;
  }
  return _progress != nullptr ? _progress->SetRatioInfo(&inPos, &_written) : S_OK;
}

void CDecoder::Work(CBlockThread &t) {
  CSfxLock lock(_cs);
  for (;;) {
    while (!_closing && t.Generation == _generation) _startCond.Wait(_cs);
    if (_closing) return;
    t.Generation = _generation;
    // A thread takes its next block only after it wrote the one before.
    while (!_readDone && !_writeStop) {
      const UInt64 index = _nextParse++;
      int status;
      HRESULT readError = S_OK;
      try {
        status = Bzip2BlockDecoderParse(_parser, t.Block);
      } catch (...) {
        status = BZIP2_E_DATA;
        readError = SfxResultOfException(E_FAIL);
      }
      if (status != BZIP2_OK) {
        _readDone = true;
        if (status != BZIP2_STREAM_END) _readResult = readError != S_OK ? readError : ResultOfStatus(status);
        break;
      }
      const UInt64 inPos = _in.GetProcessedSize();
      _cs.Leave();
      Bzip2BlockLink(t.Block);
      t.ReadyStatus = Bzip2BlockWrite(t.Block, t.Ready, kReadySize, &t.ReadySize);
      _cs.Enter();
      while (_nextWrite != index) _turnCond.Wait(_cs);
      if (!_writeStop) {
        _cs.Leave();
        const HRESULT res = WriteBlock(t, inPos);
        _cs.Enter();
        if (res != S_OK) {
          _writeStop = true;
          if (res != kSizeReached) _writeResult = res;
        }
      }
      _nextWrite = index + 1;
      _turnCond.Broadcast();
    }
    if (--_running == 0) _doneCond.Broadcast();
  }
}

HRESULT CDecoder::CodeOnWorkers(ISequentialOutStream *outStream, const UInt64 *outSize, IRatioProgress *progress) {
  CSfxLock lock(_cs);
  _outStream = outStream;
  _outSize = outSize;
  _progress = progress;
  _written = 0;
  _nextParse = _nextWrite = 0;
  _readDone = _writeStop = false;
  _readResult = _writeResult = S_OK;
  _running = _numWorkers;
  _generation++;
  _startCond.Broadcast();
  while (_running != 0) _doneCond.Wait(_cs);
  _outStream = nullptr;
  _progress = nullptr;
  // A failed write comes before a failed read; a reached output size ends without either.
  if (_writeResult != S_OK) return _writeResult;
  if (outSize != nullptr && _written == *outSize) return S_OK;
  return _readResult;
}

HRESULT CDecoder::CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                           IRatioProgress *progress) {
  if (!_in.Create(kBufSize)) return E_OUTOFMEMORY;
  if (_outBuf == nullptr) {
    _outBuf = (Byte *)SfxBigAlloc(kBufSize);
    if (_outBuf == nullptr) return E_OUTOFMEMORY;
  }
  _in.SetStream(inStream);
  _in.Init();
  // A read error is thrown through the block decoder: the guard frees it then too.
  struct CGuard {
    Bzip2BlockDecoder *p;
    ~CGuard() { if (p != nullptr) Bzip2BlockDecoderDestroy(p); }
  } guard{Bzip2BlockDecoderCreate(Bzip2Framing::Standard, ReadByte, this)};
  Bzip2BlockDecoder *decoder = guard.p;
  if (decoder == nullptr) return E_OUTOFMEMORY;
  if (_numThreads > 1 && StartWorkers()) {
    _parser = decoder;
    const HRESULT res = CodeOnWorkers(outStream, outSize, progress);
    _parser = nullptr;
    return res;
  }
  UInt64 total = 0;
  HRESULT res = S_OK;
  for (;;) {
    size_t room = kBufSize;
    // A crafted stream can expand without end: nothing past the stated size is produced.
    if (outSize != nullptr && room > *outSize - total) room = (size_t)(*outSize - total);
    if (room == 0) break;
    size_t produced = 0;
    const int status = Bzip2BlockDecoderRun(decoder, _outBuf, room, &produced);
    res = WriteStream(outStream, _outBuf, produced);
    if (res != S_OK) break;
    total += produced;
    if (progress != nullptr) {
      const UInt64 inSize = _in.GetProcessedSize();
      res = progress->SetRatioInfo(&inSize, &total);
      if (res != S_OK) break;
    }
    if (status == BZIP2_STREAM_END) break;
    if (status != BZIP2_OK) {
      res = ResultOfStatus(status);
      break;
    }
  }
  return res;
}

HRESULT CDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *outSize, IRatioProgress *progress) {
  HRESULT res;
  try {
    res = CodeReal(inStream, outStream, outSize, progress);
  } catch (...) {
    // A read error inside the block decoder arrives here; anything else is a failure.
    res = SfxResultOfException(E_FAIL);
  }
  _in.ReleaseStream();
  return res;
}

}  // namespace NBZip2
}  // namespace NCompress
