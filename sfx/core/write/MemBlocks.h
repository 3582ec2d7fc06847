// Memory blocks for the zip write path: a pool of fixed-size blocks, lists of blocks, and an
// output stream that fills blocks until it may switch over to the real output stream. The
// stub's extraction never uses these.
#pragma once

#include "../Containers.h"
#include "../Interfaces.h"
#include "../SfxOs.h"

// One region cut into blocks of a fixed size; the first bytes of a free block link to the next.
class CPageBlock {
  void *_data = nullptr;
  size_t _blockSize;
  void *_headFree = nullptr;

 public:
  // The allocator of regions; tests replace it to make allocations fail.
  static void *(*AllocFunc)(size_t size);

  explicit CPageBlock(size_t blockSize = (1 << 20)) : _blockSize(blockSize) {}
  ~CPageBlock() { Free(); }
  CPageBlock(const CPageBlock &) = delete;
  CPageBlock &operator=(const CPageBlock &) = delete;

  bool AllocateSpace(size_t numBlocks);
  void Free();
  size_t GetBlockSize() const { return _blockSize; }
  void *AllocateBlock();
  void FreeBlock(void *p);
};

// The pool shared by the compressing threads. Its semaphore counts the blocks that may still be
// taken by waiting; a writer also wakes when its stream is told to stop or to go to the real
// stream, so all three wait on one condition.
class CBlockPoolMt : public CPageBlock {
  UInt32 _semCount = 0;
  UInt32 _semMax = 0;
  bool _semCreated = false;

 public:
  CSfxCriticalSection Section;
  CSfxCondition Changed;

  explicit CBlockPoolMt(size_t blockSize = (1 << 20)) : CPageBlock(blockSize) {}
  ~CBlockPoolMt() { Free(); }

  HRESULT AllocateSpace(size_t numBlocks, size_t numNoLockBlocks = 0);
  HRESULT Allocate(size_t desiredNumBlocks, size_t minNumBlocks, size_t numNoLockBlocks = 0);
  void Free();
  void *AllocateBlock();
  void FreeBlock(void *p, bool releaseSemaphore = false);
  // Under Section: takes one unit of the semaphore when there is one.
  bool TryTakeSemaphoreLocked();
  UInt32 SemaphoreCount();
};

class CMemBlocks {
  void Free(CBlockPoolMt *manager);

 public:
  CRecordVector<void *> Blocks;
  UInt64 TotalSize = 0;

  CMemBlocks() = default;
  ~CMemBlocks() = default;
  void FreeAll(CBlockPoolMt *manager);
  HRESULT WriteToStream(size_t blockSize, ISequentialOutStream *outStream) const;
};

struct CMemLockBlocks : public CMemBlocks {
  bool LockMode = true;

  void Free(CBlockPoolMt *memManager);
  void FreeBlock(int index, CBlockPoolMt *memManager);
  void Detach(CMemLockBlocks &blocks, CBlockPoolMt *memManager);
};

class CBlockOutStream : public ISeekOutStream, public CUnknownImp {
  CBlockPoolMt *_memManager;
  int _curBlockIndex = 0;
  size_t _curBlockPos = 0;
  bool _realStreamMode = false;
  bool _stopWriting = false;
  bool _writeToRealStream = false;
  bool _unlockEventWasSent = false;
  UInt64 _recordedSize = 0;

  CMemLockBlocks Blocks;
  UInt64 GetPos() const { return (UInt64)_curBlockIndex * _memManager->GetBlockSize() + _curBlockPos; }

 public:
  HRESULT StopWriteResult = S_OK;
  ComPtr<ISequentialOutStream> OutSeqStream;
  ComPtr<ISeekOutStream> OutStream;

  SFX_UNKNOWN_IMP1(ISeekOutStream)
  explicit CBlockOutStream(CBlockPoolMt *memManager) : _memManager(memManager) {}
  virtual ~CBlockOutStream() { FreeBlocks(); }

  void Init();
  void FreeBlocks();
  void DetachData(CMemLockBlocks &blocks);
  HRESULT WriteToRealStream();
  void SetRealStreamMode();
  void SetOutStream(ISeekOutStream *outStream);
  void SetSeqOutStream(ISequentialOutStream *outStream);
  void ReleaseOutStream();
  // Wake a waiting writer: it returns the result, or it goes on to the real stream.
  void StopWriting(HRESULT res);
  void SignalWriteToRealStream();
  UInt64 GetRecordedSize() const { return _recordedSize; }
  UInt64 GetTotalSize() const { return Blocks.TotalSize; }

  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
  HRESULT SetSize(UInt64 newSize) override;
};
