// Block-buffered byte readers for coders. The first throws CInBufferException on a failed read;
// the second keeps the error in a field instead.
#pragma once

#include "Interfaces.h"

struct CInBufferException {
  HRESULT ErrorCode;
  explicit CInBufferException(HRESULT errorCode) : ErrorCode(errorCode) {}
};

class CInBuffer {
  Byte *_buffer = nullptr;
  Byte *_bufferLimit = nullptr;
  Byte *_bufferBase = nullptr;
  ComPtr<ISequentialInStream> _stream;
  UInt64 _processedSize = 0;
  UInt32 _bufferSize = 0;
  bool _wasFinished = false;

  bool ReadBlock();
  Byte ReadBlock2();

 public:
  // Bytes asked for past the end of the stream (each read as 0xFF).
  UInt32 NumExtraBytes = 0;

  CInBuffer() = default;
  CInBuffer(const CInBuffer &) = delete;
  CInBuffer &operator=(const CInBuffer &) = delete;
  ~CInBuffer() { Free(); }

  bool Create(UInt32 bufferSize);
  void Free();
  void SetStream(ISequentialInStream *stream) { _stream = stream; }
  void Init();
  void ReleaseStream() { _stream.Release(); }

  bool ReadByte(Byte &b) {
    if (_buffer >= _bufferLimit && !ReadBlock()) return false;
    b = *_buffer++;
    return true;
  }
  Byte ReadByte() {
    if (_buffer >= _bufferLimit) return ReadBlock2();
    return *_buffer++;
  }
  UInt32 ReadBytes(Byte *buf, UInt32 size) {
    for (UInt32 i = 0; i < size; i++)
      if (!ReadByte(buf[i])) return i;
    return size;
  }
  UInt64 GetProcessedSize() const { return _processedSize + (UInt64)(_buffer - _bufferBase); }
  bool WasFinished() const { return _wasFinished; }
};

// The variant that never throws: a read error ends the data and stays in ErrorCode.
class CInBufferNoThrow {
  Byte *_buffer = nullptr;
  Byte *_bufferLimit = nullptr;
  Byte *_bufferBase = nullptr;
  ComPtr<ISequentialInStream> _stream;
  UInt64 _processedSize = 0;
  UInt32 _bufferSize = 0;
  bool _wasFinished = false;

  bool ReadBlock();

 public:
  HRESULT ErrorCode = S_OK;
  UInt32 NumExtraBytes = 0;

  CInBufferNoThrow() = default;
  CInBufferNoThrow(const CInBufferNoThrow &) = delete;
  CInBufferNoThrow &operator=(const CInBufferNoThrow &) = delete;
  ~CInBufferNoThrow() { Free(); }

  bool Create(UInt32 bufferSize);
  void Free();
  void SetStream(ISequentialInStream *stream) { _stream = stream; }
  void Init();
  void ReleaseStream() { _stream.Release(); }

  Byte ReadByte() {
    if (_buffer >= _bufferLimit && !ReadBlock()) {
      NumExtraBytes++;
      return 0;
    }
    return *_buffer++;
  }
  UInt64 GetProcessedSize() const { return _processedSize + (UInt64)(_buffer - _bufferBase); }
  bool WasFinished() const { return _wasFinished; }
};
