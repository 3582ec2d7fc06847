/*
 * Manages the block behind both buffered readers. Create allocates it, Init rewinds to an empty
 * block so the first read calls ReadBlock, and ReadBlock refills it from the stream.
 */
#include "InBuffer.h"

#include "SfxOs.h"

bool CInBufferBase::Create(UInt32 bufferSize) {
  if (bufferSize == 0) bufferSize = 1;
  if (_bufferBase != nullptr && _bufferSize == bufferSize) return true;
  Free();
  _bufferSize = bufferSize;
  _bufferBase = (Byte *)SfxBigAlloc(bufferSize);
  return _bufferBase != nullptr;
}

void CInBufferBase::Free() {
  SfxBigFree(_bufferBase);
  _bufferBase = nullptr;
  _buffer = _bufferLimit = nullptr;
}

void CInBufferBase::Init() {
  _processedSize = 0;
  _buffer = _bufferBase;
  _bufferLimit = _buffer;
  _wasFinished = false;
  NumExtraBytes = 0;
}

bool CInBufferBase::ReadBlock(HRESULT &readResult) {
  readResult = S_OK;
  if (_wasFinished) return false;
  // Counts the finished block before the pointer resets, so GetProcessedSize keeps growing across
  // refills.
  _processedSize += (UInt64)(_buffer - _bufferBase);
  UInt32 numProcessedBytes = 0;
  readResult = _stream->Read(_bufferBase, _bufferSize, &numProcessedBytes);
  if (readResult != S_OK) numProcessedBytes = 0;
  _buffer = _bufferBase;
  _bufferLimit = _buffer + numProcessedBytes;
  _wasFinished = (numProcessedBytes == 0);
  return !_wasFinished;
}
