// The ring-buffered byte writer of coders; a failed flush throws COutBufferException.
#pragma once

#include "Interfaces.h"

// Carries the HRESULT of a failed flush out of WriteByte, which returns nothing.
struct COutBufferException {
  HRESULT ErrorCode;
  explicit COutBufferException(HRESULT errorCode) : ErrorCode(errorCode) {}
};

class COutBuffer {
 protected:
  Byte *_buffer = nullptr;
  // _pos is the next byte to fill, _streamPos the first byte not yet flushed, and _limitPos the
  // point where the next flush is forced.
  UInt32 _pos = 0;
  UInt32 _limitPos = 0;
  UInt32 _streamPos = 0;
  UInt32 _bufferSize = 0;
  ComPtr<ISequentialOutStream> _stream;
  UInt64 _processedSize = 0;
  Byte *_buffer2 = nullptr;  // optional memory target that receives the bytes as well
  // Set once the write position has wrapped back to the start of the block.
  bool _overDict = false;

  HRESULT FlushPart();

 public:
  COutBuffer() = default;
  COutBuffer(const COutBuffer &) = delete;
  COutBuffer &operator=(const COutBuffer &) = delete;
  ~COutBuffer() { Free(); }

  bool Create(UInt32 bufferSize);
  void Free();
  void SetMemStream(Byte *buffer) { _buffer2 = buffer; }
  void SetStream(ISequentialOutStream *stream) { _stream = stream; }
  void Init();
  HRESULT Flush();
  void FlushWithCheck();
  void ReleaseStream() { _stream.Release(); }
  bool IsOverflowed() const { return _overDict; }

  // Needs Create and Init first; the flush at _limitPos keeps _pos inside the block and can throw
  // COutBufferException.
  void WriteByte(Byte b) {
    _buffer[_pos++] = b;
    if (_pos == _limitPos) FlushWithCheck();
  }
  void WriteBytes(const void *data, size_t size) {
    for (size_t i = 0; i < size; i++) WriteByte(((const Byte *)data)[i]);
  }
  UInt64 GetProcessedSize() const;
};
