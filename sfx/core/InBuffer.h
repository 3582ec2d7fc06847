// Block-buffered byte readers for coders. CInBuffer throws CInBufferException on a failed read;
// CInBufferNoThrow keeps the error in a field instead. Both read past the end as extra bytes.
#pragma once

#include "Interfaces.h"

struct CInBufferException {
  HRESULT ErrorCode;
  explicit CInBufferException(HRESULT errorCode) : ErrorCode(errorCode) {}
};

// The block, its stream and the counts that both readers share.
class CInBufferBase {
 protected:
  Byte *_buffer = nullptr;
  Byte *_bufferLimit = nullptr;
  Byte *_bufferBase = nullptr;
  ComPtr<ISequentialInStream> _stream;
  UInt64 _processedSize = 0;
  UInt32 _bufferSize = 0;
  bool _wasFinished = false;

  // Refills the block with one read; false at the end of the data. A failed read ends the
  // data too and its result comes back in readResult.
  bool ReadBlock(HRESULT &readResult);

 public:
  // Bytes asked for past the end of the stream.
  UInt32 NumExtraBytes = 0;

  CInBufferBase() = default;
  CInBufferBase(const CInBufferBase &) = delete;
  CInBufferBase &operator=(const CInBufferBase &) = delete;
  ~CInBufferBase() { Free(); }

  // Size 0 counts as 1; a block of the same size is kept.
  bool Create(UInt32 bufferSize);
  void Free();
  void SetStream(ISequentialInStream *stream) { _stream = stream; }
  void Init();
  void ReleaseStream() { _stream.Release(); }
  UInt64 GetProcessedSize() const { return _processedSize + (UInt64)(_buffer - _bufferBase); }
  bool WasFinished() const { return _wasFinished; }
};

class CInBuffer : public CInBufferBase {
  bool ReadBlockOrThrow() {
    HRESULT res = S_OK;
    const bool got = ReadBlock(res);
    if (res != S_OK) throw CInBufferException(res);
    return got;
  }
  Byte ReadByteFromNewBlock() {
    if (!ReadBlockOrThrow()) {
      NumExtraBytes++;
      return 0xFF;
    }
    return *_buffer++;
  }

 public:
  bool ReadByte(Byte &b) {
    if (_buffer >= _bufferLimit && !ReadBlockOrThrow()) return false;
    b = *_buffer++;
    return true;
  }
  Byte ReadByte() {
    if (_buffer >= _bufferLimit) return ReadByteFromNewBlock();
    return *_buffer++;
  }
  // The rest of the block at once (read first when empty), counted as read; 0 at the end.
  UInt32 TakeBlock(const Byte *&data) {
    if (_buffer >= _bufferLimit && !ReadBlockOrThrow()) return 0;
    data = _buffer;
    const UInt32 n = (UInt32)(_bufferLimit - _buffer);
    _buffer = _bufferLimit;
    return n;
  }
  UInt32 ReadBytes(Byte *buf, UInt32 size) {
    for (UInt32 i = 0; i < size; i++)
      if (!ReadByte(buf[i])) return i;
    return size;
  }
};

class CInBufferNoThrow : public CInBufferBase {
 public:
  HRESULT ErrorCode = S_OK;

  void Init() {
    CInBufferBase::Init();
    ErrorCode = S_OK;
  }
  Byte ReadByte() {
    if (_buffer >= _bufferLimit) {
      HRESULT res = S_OK;
      const bool got = ReadBlock(res);
      if (res != S_OK) ErrorCode = res;
      if (!got) {
        NumExtraBytes++;
        return 0;
      }
    }
    return *_buffer++;
  }
};
