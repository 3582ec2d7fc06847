// BZip2 decoder (zip method 12, 7z). The block decoding is the extraction library's
// self-contained bzip2 block decoder, shared as a source file; this object adds the coder
// contract and decoding on several threads.
#pragma once

#include "Bzip2BlockDecoder.h"
#include "InBuffer.h"
#include "Interfaces.h"
#include "SfxOs.h"

namespace NCompress {
namespace NBZip2 {

class CDecoder;

// One worker: its thread and the block it parses, links and writes. The first bytes of the
// block are made before its turn to be written, into Ready.
struct CBlockThread {
  CDecoder *Owner = nullptr;
  Bzip2Block *Block = nullptr;
  Byte *Ready = nullptr;
  size_t ReadySize = 0;
  int ReadyStatus = 0;
  UInt32 Generation = 0;  // the last stream it took part in
  CSfxThread Thread;
};

class CDecoder : public ICoder, public ICoderSetThreads, public CUnknownImp {
  CInBuffer _in;
  Byte *_outBuf = nullptr;
  UInt32 _numThreads = 1;

  // Decoding on several threads. Blocks are parsed one at a time under the lock, in order;
  // they are linked in parallel and written strictly in their order, each writer waiting for
  // its turn. Everything below is guarded by _cs.
  CBlockThread *_threads = nullptr;
  UInt32 _threadCount = 0;  // entries of _threads
  UInt32 _numWorkers = 0;   // of them, threads that run
  CSfxCriticalSection _cs;
  CSfxCondition _startCond;  // a stream to decode, or closing
  CSfxCondition _turnCond;   // the next block's turn to be written
  CSfxCondition _doneCond;   // the last worker left the stream
  UInt32 _generation = 0;
  bool _closing = false;
  UInt32 _running = 0;
  Bzip2BlockDecoder *_parser = nullptr;
  ISequentialOutStream *_outStream = nullptr;
  IRatioProgress *_progress = nullptr;
  const UInt64 *_outSize = nullptr;
  UInt64 _written = 0;
  UInt64 _nextParse = 0;
  UInt64 _nextWrite = 0;
  bool _readDone = false;   // no more blocks are parsed
  bool _writeStop = false;  // no more blocks are written
  HRESULT _readResult = S_OK;
  HRESULT _writeResult = S_OK;

  static int ReadByte(void *context);
  static void *WorkerMain(void *param);
  void Work(CBlockThread &t);
  HRESULT WriteBlock(CBlockThread &t, UInt64 inPos);
  bool StartWorkers();
  void StopWorkers();
  HRESULT CodeReal(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *outSize,
                   IRatioProgress *progress);
  HRESULT CodeOnWorkers(ISequentialOutStream *outStream, const UInt64 *outSize, IRatioProgress *progress);

 public:
  static const UInt32 kMaxThreads = 4;
  SFX_UNKNOWN_IMP2(ICoder, ICoderSetThreads)
  CDecoder() = default;
  virtual ~CDecoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetNumberOfThreads(UInt32 numThreads) override;
  UInt32 GetNumberOfThreads() const { return _numThreads; }
};

}  // namespace NBZip2
}  // namespace NCompress
