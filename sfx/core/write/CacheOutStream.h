// A write cache over the archive's output: headers and small items go out in large writes.
// The cache holds one span of bytes that follow each other; a write elsewhere, a seek that
// reads the size, SetSize and Flush write the span out first.
#pragma once

#include "../Interfaces.h"
#include "../MyCom.h"

class CCacheOutStream : public ISeekOutStream, public CUnknownImp {
  ComPtr<ISeekOutStream> _stream;
  Byte *_buf = nullptr;
  size_t _bufSize;
  UInt64 _streamPos = 0;  // where the stream stands
  UInt64 _spanPos = 0;    // the span's place in the stream
  size_t _spanSize = 0;
  UInt64 _pos = 0;        // the writer's position
  UInt64 _size = 0;       // the size the stream has with the span written
  HRESULT _result = S_OK;  // the first failure, kept: nothing after it reaches the stream

  HRESULT FlushSpan();

 public:
  SFX_UNKNOWN_IMP1(ISeekOutStream)
  // bufSize is a power of two (4 MiB for the zip writer).
  explicit CCacheOutStream(size_t bufSize = (size_t)1 << 22) : _bufSize(bufSize) {}
  virtual ~CCacheOutStream();
  // The stream's current position and size are taken; false when memory runs out.
  HRESULT Init(ISeekOutStream *stream);
  HRESULT Flush();
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override;
  HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override;
  HRESULT SetSize(UInt64 size) override;
};
