/*
 * Keeps written bytes in a ring block and hands them on in runs from _streamPos to _pos, to the
 * stream, to an optional memory target, or to both. Create sizes the block and Init resets the
 * positions before the first write. FlushPart writes one run and moves _limitPos, the point at
 * which WriteByte forces the next flush.
 */
#include "OutBuffer.h"

#include <cstring>

#include "SfxOs.h"

bool COutBuffer::Create(UInt32 bufferSize) {
  const UInt32 kMinBlockSize = 1;
  if (bufferSize < kMinBlockSize) bufferSize = kMinBlockSize;
  if (_buffer != nullptr && _bufferSize == bufferSize) return true;
  Free();
  _bufferSize = bufferSize;
  _buffer = (Byte *)SfxBigAlloc(bufferSize);
  return _buffer != nullptr;
}

void COutBuffer::Free() {
  SfxBigFree(_buffer);
  _buffer = nullptr;
}

void COutBuffer::Init() {
  _streamPos = 0;
  _limitPos = _bufferSize;
  _pos = 0;
  _processedSize = 0;
  _overDict = false;
}

UInt64 COutBuffer::GetProcessedSize() const {
  UInt64 res = _processedSize + _pos - _streamPos;
  // A wrapped position counts the block once: size 100, _streamPos 90 and _pos 10 leave 20 bytes
  // pending.
  if (_streamPos > _pos) res += _bufferSize;
  return res;
}

HRESULT COutBuffer::FlushPart() {
  // The pending run ends at the position, or at the block end when the position has wrapped.
  const UInt32 size = (_streamPos >= _pos) ? (_bufferSize - _streamPos) : (_pos - _streamPos);
  HRESULT result = S_OK;
  if (_buffer2 != nullptr) {
    memcpy(_buffer2, _buffer + _streamPos, size);
    _buffer2 += size;
  }
  if (_stream) {
    UInt32 processedSize = 0;
    result = _stream->Write(_buffer + _streamPos, size, &processedSize);
    // A write that accepts nothing from a non-empty run becomes E_FAIL, so Flush cannot loop
    // forever.
    if (result == S_OK && processedSize == 0 && size != 0) result = E_FAIL;
    _streamPos += processedSize;
    _processedSize += processedSize;
  } else {
    _streamPos += size;
    _processedSize += size;
  }
  if (_streamPos == _bufferSize) _streamPos = 0;
  if (_pos == _bufferSize) {
    _overDict = true;
    _pos = 0;
  }
  // Writing may go up to the unflushed run when it lies ahead, and otherwise to the end of the
  // block.
  _limitPos = (_streamPos > _pos) ? _streamPos : _bufferSize;
  return result;
}

HRESULT COutBuffer::Flush() {
  while (_streamPos != _pos) {
    const HRESULT result = FlushPart();
    if (result != S_OK) return result;
  }
  return S_OK;
}

void COutBuffer::FlushWithCheck() {
  const HRESULT result = Flush();
  if (result != S_OK) throw COutBufferException(result);
}
