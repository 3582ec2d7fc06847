/*
 * Implements the stream helpers. ReadStream and WriteStream loop over Read and Write in chunks of
 * at most 2^31 bytes, since each call takes a UInt32 size; the False and Fail variants turn a
 * short read into S_FALSE or E_FAIL. The adapter classes each wrap one inner stream. They clamp
 * reads to a limit, shift positions by an offset, keep a running CRC and byte count of what passed
 * through, or run each seek-and-read pair on a shared stream under a lock.
 */
#include "StreamUtils.h"

static const UInt32 kBlockSize = ((UInt32)1 << 31);

HRESULT ReadStream(ISequentialInStream *stream, void *data, size_t *processedSize) {
  size_t size = *processedSize;
  *processedSize = 0;
  while (size != 0) {
    const UInt32 curSize = (size < kBlockSize) ? (UInt32)size : kBlockSize;
    UInt32 processedSizeLoc = 0;
    const HRESULT res = stream->Read(data, curSize, &processedSizeLoc);
    *processedSize += processedSizeLoc;
    data = (Byte *)data + processedSizeLoc;
    size -= processedSizeLoc;
    RINOK(res);
    // A read that returns no bytes counts as end of stream. The result is S_OK with a smaller
    // *processedSize, which the two callers below compare with the request.
    if (processedSizeLoc == 0) return S_OK;
  }
  return S_OK;
}

HRESULT ReadStreamFalse(ISequentialInStream *stream, void *data, size_t size) {
  size_t processedSize = size;
  RINOK(ReadStream(stream, data, &processedSize));
  return (size == processedSize) ? S_OK : S_FALSE;
}

HRESULT ReadStreamFail(ISequentialInStream *stream, void *data, size_t size) {
  size_t processedSize = size;
  RINOK(ReadStream(stream, data, &processedSize));
  return (size == processedSize) ? S_OK : E_FAIL;
}

HRESULT WriteStream(ISequentialOutStream *stream, const void *data, size_t size) {
  while (size != 0) {
    const UInt32 curSize = (size < kBlockSize) ? (UInt32)size : kBlockSize;
    UInt32 processedSizeLoc = 0;
    const HRESULT res = stream->Write(data, curSize, &processedSizeLoc);
    data = (const Byte *)data + processedSizeLoc;
    size -= processedSizeLoc;
    RINOK(res);
    // A stream that accepts nothing would otherwise make this loop forever, so a stall is an
    // error, unlike a short read.
    if (processedSizeLoc == 0) return E_FAIL;
  }
  return S_OK;
}

HRESULT CLimitedInStream::Read(void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 realProcessedSize = 0;
  const UInt64 rem = _size - _pos;
  // Example: with _size 100 and _pos 90, a request for 64 bytes passes at most 10 on. At the
  // limit, size is 0 and nothing is read.
  if (size > rem) size = (UInt32)rem;
  HRESULT result = S_OK;
  if (size != 0) {
    result = _stream->Read(data, size, &realProcessedSize);
    _pos += realProcessedSize;
    // _wasFinished marks an inner stream that ended before the limit; reaching the limit does not
    // set it.
    if (realProcessedSize == 0) _wasFinished = true;
  }
  if (processedSize) *processedSize = realProcessedSize;
  return result;
}

HRESULT COffsetOutStream::Init(ISeekOutStream *stream, UInt64 offset) {
  _offset = offset;
  _stream = stream;
  return _stream->Seek((Int64)offset, STREAM_SEEK_SET, nullptr);
}

HRESULT COffsetOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize) {
  return _stream->Write(data, size, processedSize);
}

HRESULT COffsetOutStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
  UInt64 absoluteNewPosition;
  // Only absolute seeks are shifted, and the reported position has the offset taken off. Example:
  // with offset 512, a seek to 100 from the start moves the inner stream to 612 and reports 100.
  if (seekOrigin == STREAM_SEEK_SET) offset += (Int64)_offset;
  const HRESULT result = _stream->Seek(offset, seekOrigin, &absoluteNewPosition);
  if (newPosition) *newPosition = absoluteNewPosition - _offset;
  return result;
}

HRESULT COffsetOutStream::SetSize(UInt64 newSize) { return _stream->SetSize(_offset + newSize); }

HRESULT CSequentialInStreamWithCRC::Read(void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 realProcessedSize = 0;
  HRESULT result = S_OK;
  if (_stream) result = _stream->Read(data, size, &realProcessedSize);
  _size += realProcessedSize;
  // With no inner stream, every request reads nothing and, if size is non-zero, marks the stream
  // finished.
  if (size > 0 && realProcessedSize == 0) _wasFinished = true;
  _crc = CrcUpdate(_crc, data, realProcessedSize);
  if (processedSize) *processedSize = realProcessedSize;
  return result;
}

HRESULT CInStreamWithCRC::Read(void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 realProcessedSize = 0;
  const HRESULT result = _stream->Read(data, size, &realProcessedSize);
  _size += realProcessedSize;
  _crc = CrcUpdate(_crc, data, realProcessedSize);
  if (processedSize) *processedSize = realProcessedSize;
  return result;
}

HRESULT CInStreamWithCRC::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
  // Only a rewind to the start is allowed. It resets the CRC and the count, so a second pass
  // computes them afresh.
  if (seekOrigin != STREAM_SEEK_SET || offset != 0) return E_FAIL;
  _size = 0;
  _crc = CRC_INIT_VAL;
  return _stream->Seek(offset, seekOrigin, newPosition);
}

HRESULT COutStreamWithCRC::Write(const void *data, UInt32 size, UInt32 *processedSize) {
  HRESULT result = S_OK;
  // size is overwritten with what the inner stream took, so the CRC and the count cover only
  // accepted bytes. With no inner stream, every byte counts as written.
  if (_stream) result = _stream->Write(data, size, &size);
  if (_calculate) _crc = CrcUpdate(_crc, data, size);
  _size += size;
  if (processedSize) *processedSize = size;
  return result;
}

HRESULT CLockedInStream::ReadAt(UInt64 startPos, void *data, UInt32 size, UInt32 *processedSize) {
  // The lock spans both the seek and the read, so another reader's seek cannot land between them.
  CSfxLock lock(_cs);
  RINOK(_stream->Seek((Int64)startPos, STREAM_SEEK_SET, nullptr));
  return _stream->Read(data, size, processedSize);
}

HRESULT CLockedSequentialInStream::Read(void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 realProcessedSize = 0;
  const HRESULT result = _lockedInStream->ReadAt(_pos, data, size, &realProcessedSize);
  _pos += realProcessedSize;
  if (processedSize) *processedSize = realProcessedSize;
  return result;
}

HRESULT CBufferOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  // _pos never exceeds _size, so the subtraction cannot wrap. A write that does not fit is refused
  // whole and copies nothing.
  if (size > _size - _pos) return E_FAIL;
  memcpy(_data + _pos, data, size);
  _pos += size;
  if (processed != nullptr) *processed = size;
  return S_OK;
}
