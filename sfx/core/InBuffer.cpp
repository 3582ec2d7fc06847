#include "InBuffer.h"

#include "SfxOs.h"

bool CInBuffer::Create(UInt32 bufferSize) {
  const UInt32 kMinBlockSize = 1;
  if (bufferSize < kMinBlockSize) bufferSize = kMinBlockSize;
  if (_bufferBase != nullptr && _bufferSize == bufferSize) return true;
  Free();
  _bufferSize = bufferSize;
  _bufferBase = (Byte *)SfxBigAlloc(bufferSize);
  return _bufferBase != nullptr;
}

void CInBuffer::Free() {
  SfxBigFree(_bufferBase);
  _bufferBase = nullptr;
  _buffer = _bufferLimit = nullptr;
}

void CInBuffer::Init() {
  _processedSize = 0;
  _buffer = _bufferBase;
  _bufferLimit = _buffer;
  _wasFinished = false;
  NumExtraBytes = 0;
}

bool CInBuffer::ReadBlock() {
  if (_wasFinished) return false;
  _processedSize += (UInt64)(_buffer - _bufferBase);
  UInt32 numProcessedBytes = 0;
  const HRESULT result = _stream->Read(_bufferBase, _bufferSize, &numProcessedBytes);
  if (result != S_OK) throw CInBufferException(result);
  _buffer = _bufferBase;
  _bufferLimit = _buffer + numProcessedBytes;
  _wasFinished = (numProcessedBytes == 0);
  return !_wasFinished;
}

Byte CInBuffer::ReadBlock2() {
  if (!ReadBlock()) {
    NumExtraBytes++;
    return 0xFF;
  }
  return *_buffer++;
}

bool CInBufferNoThrow::Create(UInt32 bufferSize) {
  if (bufferSize < 1) bufferSize = 1;
  if (_bufferBase != nullptr && _bufferSize == bufferSize) return true;
  Free();
  _bufferSize = bufferSize;
  _bufferBase = (Byte *)SfxBigAlloc(bufferSize);
  return _bufferBase != nullptr;
}

void CInBufferNoThrow::Free() {
  SfxBigFree(_bufferBase);
  _bufferBase = nullptr;
  _buffer = _bufferLimit = nullptr;
}

void CInBufferNoThrow::Init() {
  _processedSize = 0;
  _buffer = _bufferBase;
  _bufferLimit = _buffer;
  _wasFinished = false;
  ErrorCode = S_OK;
  NumExtraBytes = 0;
}

bool CInBufferNoThrow::ReadBlock() {
  if (_wasFinished) return false;
  _processedSize += (UInt64)(_buffer - _bufferBase);
  UInt32 numProcessedBytes = 0;
  const HRESULT result = _stream->Read(_bufferBase, _bufferSize, &numProcessedBytes);
  if (result != S_OK) {
    ErrorCode = result;
    numProcessedBytes = 0;
  }
  _buffer = _bufferBase;
  _bufferLimit = _buffer + numProcessedBytes;
  _wasFinished = (numProcessedBytes == 0);
  return !_wasFinished;
}
