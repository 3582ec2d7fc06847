/*
 * A fixed-size block allocator and an output stream held in its blocks. CPageBlock keeps its free
 * blocks in a list threaded through their first bytes; CBlockPoolMt adds a lock, a counted
 * semaphore and a condition that writers wait on. CBlockOutStream fills blocks, waiting when none
 * is free, until it is told to stop or to flush its blocks to the real stream and write there.
 */
#include "MemBlocks.h"

#include <cstring>

#include "../StreamUtils.h"

void *(*CPageBlock::AllocFunc)(size_t size) = SfxBigAlloc;

bool CPageBlock::AllocateSpace(size_t numBlocks) {
  Free();
  // A free block must hold the next-pointer, so blocks smaller than a pointer are refused.
  if (_blockSize < sizeof(void *) || numBlocks < 1) return false;
  const size_t totalSize = numBlocks * _blockSize;
  // If numBlocks * _blockSize wrapped, dividing back does not give numBlocks.
  if (totalSize / _blockSize != numBlocks) return false;
  _data = AllocFunc(totalSize);
  if (_data == nullptr) return false;
  Byte *p = (Byte *)_data;
  // Chains each block to the next: with 4 blocks of 64 bytes, offsets 0, 64 and 128 point to 64,
  // 128 and 192, and the last holds null.
  for (size_t i = 0; i + 1 < numBlocks; i++, p += _blockSize) *(Byte **)p = p + _blockSize;
  *(Byte **)p = nullptr;
  _headFree = _data;
  return true;
}

void CPageBlock::Free() {
  SfxBigFree(_data);
  _data = nullptr;
  _headFree = nullptr;
}

void *CPageBlock::AllocateBlock() {
  void *p = _headFree;
  if (p == nullptr) return nullptr;
  // Pops the head; the list is LIFO, so the block freed last is handed out first.
  _headFree = *(void **)_headFree;
  return p;
}

void CPageBlock::FreeBlock(void *p) {
  if (p == nullptr) return;
  *(void **)p = _headFree;
  _headFree = p;
}

HRESULT CBlockPoolMt::AllocateSpace(size_t numBlocks, size_t numNoLockBlocks) {
  if (numNoLockBlocks > numBlocks) return E_INVALIDARG;
  CSfxLock lock(Section);
  if (!CPageBlock::AllocateSpace(numBlocks)) return E_OUTOFMEMORY;
  const size_t numLockBlocks = numBlocks - numNoLockBlocks;
  if (numLockBlocks > 0xFFFFFFFFu) return E_INVALIDARG;
  // Only numBlocks - numNoLockBlocks units can be taken by waiting: 10 blocks with 2 no-lock
  // blocks give a count of 8.
  _semCount = _semMax = (UInt32)numLockBlocks;
  _semCreated = true;
  return S_OK;
}

HRESULT CBlockPoolMt::Allocate(size_t desiredNumBlocks, size_t minNumBlocks, size_t numNoLockBlocks) {
  if (desiredNumBlocks < minNumBlocks) return E_INVALIDARG;
  for (;;) {
    if (AllocateSpace(desiredNumBlocks, numNoLockBlocks) == S_OK) return S_OK;
    if (desiredNumBlocks == minNumBlocks) return E_OUTOFMEMORY;
    // Halves the distance to the minimum on each failure: desired 100 and min 10 try 100, 55, 32,
    // 21, 15, 12, 11 and 10, then give up.
    desiredNumBlocks = minNumBlocks + ((desiredNumBlocks - minNumBlocks) >> 1);
  }
}

void CBlockPoolMt::Free() {
  CSfxLock lock(Section);
  _semCreated = false;
  _semCount = _semMax = 0;
  CPageBlock::Free();
}

void *CBlockPoolMt::AllocateBlock() {
  CSfxLock lock(Section);
  return CPageBlock::AllocateBlock();
}

void CBlockPoolMt::FreeBlock(void *p, bool releaseSemaphore) {
  if (p == nullptr) return;
  CSfxLock lock(Section);
  CPageBlock::FreeBlock(p);
  // A released unit never lifts the count above its value at allocation.
  if (releaseSemaphore && _semCreated && _semCount < _semMax) _semCount++;
  // Every waiter wakes and rechecks its stop, real-stream and semaphore conditions.
  Changed.Broadcast();
}

bool CBlockPoolMt::TryTakeSemaphoreLocked() {
  if (!_semCreated || _semCount == 0) return false;
  _semCount--;
  return true;
}

UInt32 CBlockPoolMt::SemaphoreCount() {
  CSfxLock lock(Section);
  return _semCount;
}

// ---- lists of blocks

void CMemBlocks::Free(CBlockPoolMt *manager) {
  while (Blocks.Size() > 0) {
    manager->FreeBlock(Blocks.Back());
    Blocks.DeleteBack();
  }
  TotalSize = 0;
}

void CMemBlocks::FreeAll(CBlockPoolMt *manager) { Free(manager); }

HRESULT CMemBlocks::WriteToStream(size_t blockSize, ISequentialOutStream *outStream) const {
  UInt64 totalSize = TotalSize;
  for (int blockIndex = 0; totalSize > 0; blockIndex++) {
    // More bytes recorded than blocks held gives E_FAIL.
    if (blockIndex >= Blocks.Size()) return E_FAIL;
    UInt32 curSize = (UInt32)blockSize;
    // The last block may be partial: 2.5 blocks of data write two full blocks, then half of the
    // third.
    if (totalSize < curSize) curSize = (UInt32)totalSize;
    RINOK(WriteStream(outStream, Blocks[blockIndex], curSize));
    totalSize -= curSize;
  }
  return S_OK;
}

void CMemLockBlocks::FreeBlock(int index, CBlockPoolMt *memManager) {
  // In lock mode the freed block also returns a semaphore unit.
  memManager->FreeBlock(Blocks[index], LockMode);
  Blocks[index] = nullptr;
}

void CMemLockBlocks::Free(CBlockPoolMt *memManager) {
  while (Blocks.Size() > 0) {
    FreeBlock(Blocks.Size() - 1, memManager);
    Blocks.DeleteBack();
  }
  TotalSize = 0;
}

void CMemLockBlocks::Detach(CMemLockBlocks &blocks, CBlockPoolMt *memManager) {
  blocks.Free(memManager);
  blocks.LockMode = LockMode;
  UInt64 totalSize = 0;
  const size_t blockSize = memManager->GetBlockSize();
  for (int i = 0; i < Blocks.Size(); i++) {
    // Blocks starting below TotalSize move to the target and the rest are freed: with 1 MiB
    // blocks, 1.5 MiB recorded and three blocks, two move and one is freed.
    if (totalSize < TotalSize) blocks.Blocks.Add(Blocks[i]);
    else FreeBlock(i, memManager);
    Blocks[i] = nullptr;
    totalSize += blockSize;
  }
  blocks.TotalSize = TotalSize;
  Blocks.Clear();
  TotalSize = 0;
}

// ---- the block output stream

void CBlockOutStream::Init() {
  {
    // Other threads set these flags under the same lock.
    CSfxLock lock(_memManager->Section);
    _stopWriting = false;
    _writeToRealStream = false;
  }
  _unlockEventWasSent = false;
  _realStreamMode = false;
  StopWriteResult = S_OK;
  _recordedSize = 0;
  FreeBlocks();
  _curBlockIndex = 0;
  _curBlockPos = 0;
}

void CBlockOutStream::FreeBlocks() { Blocks.Free(_memManager); }

void CBlockOutStream::DetachData(CMemLockBlocks &blocks) { Blocks.Detach(blocks, _memManager); }

void CBlockOutStream::SetRealStreamMode() {
  _unlockEventWasSent = true;
  SignalWriteToRealStream();
}

void CBlockOutStream::SetOutStream(ISeekOutStream *outStream) {
  OutStream = outStream;
  OutSeqStream = outStream;
}

void CBlockOutStream::SetSeqOutStream(ISequentialOutStream *outStream) {
  OutStream.Release();
  OutSeqStream = outStream;
}

void CBlockOutStream::ReleaseOutStream() {
  OutStream.Release();
  OutSeqStream.Release();
}

void CBlockOutStream::StopWriting(HRESULT res) {
  CSfxLock lock(_memManager->Section);
  StopWriteResult = res;
  _stopWriting = true;
  _memManager->Changed.Broadcast();
}

void CBlockOutStream::SignalWriteToRealStream() {
  CSfxLock lock(_memManager->Section);
  _writeToRealStream = true;
  _memManager->Changed.Broadcast();
}

HRESULT CBlockOutStream::WriteToRealStream() {
  RINOK(Blocks.WriteToStream(_memManager->GetBlockSize(), OutSeqStream));
  Blocks.Free(_memManager);
  return S_OK;
}

HRESULT CBlockOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize) {
  if (_realStreamMode) return OutSeqStream->Write(data, size, processedSize);
  if (processedSize != nullptr) *processedSize = 0;
  const size_t blockSize = _memManager->GetBlockSize();
  while (size != 0) {
    if (_curBlockIndex < Blocks.Blocks.Size()) {
      Byte *p = (Byte *)Blocks.Blocks[_curBlockIndex] + _curBlockPos;
      size_t curSize = blockSize - _curBlockPos;
      if (size < curSize) curSize = size;
      memcpy(p, data, curSize);
      if (processedSize != nullptr) *processedSize += (UInt32)curSize;
      data = (const Byte *)data + curSize;
      size -= (UInt32)curSize;
      _curBlockPos += curSize;
      const UInt64 pos64 = GetPos();
      // TotalSize is the highest position reached, so rewriting after a seek to 0 does not shrink
      // it.
      if (pos64 > Blocks.TotalSize) Blocks.TotalSize = pos64;
      if (_curBlockPos == blockSize) {
        _curBlockIndex++;
        _curBlockPos = 0;
      }
      continue;
    }
    // A free block is taken without waiting; waiting starts only when the pool is empty.
    void *block = _memManager->AllocateBlock();
    if (block != nullptr) {
      Blocks.Blocks.Add(block);
      continue;
    }
    // No free block: wait until told to stop, told to go to the real stream, or (in lock mode)
    // given a unit of the semaphore.
    bool gotUnit = false, stop = false, toReal = false;
    {
      CSfxLock lock(_memManager->Section);
      for (;;) {
        if (_stopWriting) { stop = true; break; }
        if (_writeToRealStream) { toReal = true; break; }
        // Outside lock mode a writer never takes a unit, and it leaves only when told to stop or
        // to switch.
        if (Blocks.LockMode && _memManager->TryTakeSemaphoreLocked()) { gotUnit = true; break; }
        _memManager->Changed.Wait(_memManager->Section);
      }
    }
    if (stop) return StopWriteResult;
    if (toReal) {
      // The held blocks are written and freed before the rest of this call goes out, which keeps
      // the bytes in order.
      RINOK(WriteToRealStream());
      _realStreamMode = true;
      UInt32 processedSize2 = 0;
      const HRESULT res = OutSeqStream->Write(data, size, &processedSize2);
      if (processedSize != nullptr) *processedSize += processedSize2;
      return res;
    }
    if (gotUnit) {
      block = _memManager->AllocateBlock();
      if (block == nullptr) return E_FAIL;
      Blocks.Blocks.Add(block);
    }
  }
  return S_OK;
}

HRESULT CBlockOutStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
  if (_realStreamMode) {
    if (!OutStream) return E_FAIL;
    return OutStream->Seek(offset, seekOrigin, newPosition);
  }
  // In memory only the current position or a seek to 0 is allowed; anything else gives E_NOTIMPL.
  if (seekOrigin == STREAM_SEEK_CUR) {
    if (offset != 0) return E_NOTIMPL;
  } else if (seekOrigin == STREAM_SEEK_SET) {
    if (offset != 0) return E_NOTIMPL;
    _curBlockIndex = 0;
    _curBlockPos = 0;
  } else {
    return E_NOTIMPL;
  }
  if (newPosition != nullptr) *newPosition = GetPos();
  return S_OK;
}

HRESULT CBlockOutStream::SetSize(UInt64 newSize) {
  if (_realStreamMode) {
    if (!OutStream) return E_FAIL;
    return OutStream->SetSize(newSize);
  }
  // Only recorded for GetRecordedSize; no block is freed or added.
  _recordedSize = newSize;
  return S_OK;
}
