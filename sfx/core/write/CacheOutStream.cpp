/*
 * Caches writes to a seekable stream in one buffered span of adjoining bytes, and tracks a logical
 * position and size apart from where the real stream stands. Init reads the target's position and
 * size. Write adds small adjoining writes to the span and sends writes of at least a buffer's size
 * straight through. Seek only moves the logical position. The destructor only frees the buffer, so
 * Flush or SetSize must run before release for a pending span to reach the stream.
 */
#include "CacheOutStream.h"

#include <cstring>

#include "../SfxOs.h"
#include "../StreamUtils.h"

CCacheOutStream::~CCacheOutStream() { SfxBigFree(_buf); }

HRESULT CCacheOutStream::Init(ISeekOutStream *stream) {
  _stream = stream;
  if (_buf == nullptr) {
    _buf = (Byte *)SfxBigAlloc(_bufSize);
    if (_buf == nullptr) return E_OUTOFMEMORY;
  }
  UInt64 start = 0;
  // Reads the current position, then seeks to the end to learn the size, then seeks back so the
  // stream stands where it started.
  RINOK(stream->Seek(0, STREAM_SEEK_CUR, &start));
  RINOK(stream->Seek(0, STREAM_SEEK_END, &_size));
  RINOK(stream->Seek((Int64)start, STREAM_SEEK_SET, &_streamPos));
  _spanSize = 0;
  _pos = start;
  _result = S_OK;
  return S_OK;
}

HRESULT CCacheOutStream::FlushSpan() {
  // Once a failure is stored in _result, every later call returns it without touching the stream.
  if (_result != S_OK || _spanSize == 0) return _result;
  if (_streamPos != _spanPos) {
    _result = _stream->Seek((Int64)_spanPos, STREAM_SEEK_SET, &_streamPos);
    if (_result != S_OK) return _result;
  }
  _result = WriteStream(_stream, _buf, _spanSize);
  if (_result != S_OK) return _result;
  _streamPos = _spanPos + _spanSize;
  _spanSize = 0;
  return S_OK;
}

HRESULT CCacheOutStream::Flush() { return FlushSpan(); }

HRESULT CCacheOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  RINOK(_result);
  if (size == 0) return S_OK;
  // Only bytes that continue the span join it.
  if (_spanSize != 0 && (_pos != _spanPos + _spanSize || _spanSize + size > _bufSize)) RINOK(FlushSpan());
  // A write too big for the buffer bypasses it. Any span was flushed just above, so the bytes
  // still reach the stream in order.
  if (size >= _bufSize) {
    if (_streamPos != _pos) {
      _result = _stream->Seek((Int64)_pos, STREAM_SEEK_SET, &_streamPos);
      RINOK(_result);
    }
    _result = WriteStream(_stream, data, size);
    RINOK(_result);
    _streamPos = _pos + size;
  } else {
    if (_spanSize == 0) _spanPos = _pos;
    memcpy(_buf + _spanSize, data, size);
    _spanSize += size;
  }
  _pos += size;
  if (_pos > _size) _size = _pos;
  if (processed != nullptr) *processed = size;
  return S_OK;
}

HRESULT CCacheOutStream::Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) {
  UInt64 base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = _pos; break;
    case STREAM_SEEK_END: base = _size; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // A seek before offset zero fails. A seek past _size is allowed, and only a later write grows
  // the size.
  if (offset < 0 && (UInt64)-offset > base) return HRESULT_FROM_ERROR(SFX_ERROR_NEGATIVE_SEEK);
  _pos = base + (UInt64)offset;
  if (newPosition != nullptr) *newPosition = _pos;
  return S_OK;
}

HRESULT CCacheOutStream::SetSize(UInt64 size) {
  RINOK(FlushSpan());
  _result = _stream->SetSize(size);
  RINOK(_result);
  _size = size;
  return S_OK;
}
