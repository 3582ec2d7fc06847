// Whole-block stream reads and writes, and small stream adapters: limited, offset,
// CRC-counting and locked.
#pragma once

#include "Conversions.h"
#include "Interfaces.h"
#include "SfxOs.h"

// Reads until size bytes came or a read returned none; size becomes the bytes read.
HRESULT ReadStream(ISequentialInStream *stream, void *data, size_t *size);
// As ReadStream; S_FALSE when fewer bytes came.
HRESULT ReadStreamFalse(ISequentialInStream *stream, void *data, size_t size);
// As ReadStream; E_FAIL when fewer bytes came.
HRESULT ReadStreamFail(ISequentialInStream *stream, void *data, size_t size);
// Writes everything; E_FAIL when a call accepts nothing.
HRESULT WriteStream(ISequentialOutStream *stream, const void *data, size_t size);

// Writes into a fixed buffer; refuses what does not fit.
class CBufferOutStream : public ISequentialOutStream, public CUnknownImp {
  // The destructor never frees this buffer, so it has to outlive the stream.
  Byte *_data;
  size_t _size;
  size_t _pos = 0;

 public:
  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  CBufferOutStream(Byte *data, size_t size) : _data(data), _size(size) {}
  virtual ~CBufferOutStream() = default;
  // Bytes written so far, counted from the start of the buffer.
  size_t GetPos() const { return _pos; }
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override;
};

// Passes on at most the number of bytes given to Init from the inner stream. Init sets the limit
// and resets the position, so it runs before the first Read.
class CLimitedInStream : public ISequentialInStream, public CUnknownImp {
  ComPtr<ISequentialInStream> _stream;
  UInt64 _size = 0;
  UInt64 _pos = 0;
  // Set when the inner stream returned no bytes while part of the limit was still left.
  bool _wasFinished = false;

 public:
  SFX_UNKNOWN_IMP1(ISequentialInStream)
  virtual ~CLimitedInStream() = default;
  void SetStream(ISequentialInStream *stream) { _stream = stream; }
  void ReleaseStream() { _stream.Release(); }
  void Init(UInt64 streamSize) {
    _size = streamSize;
    _pos = 0;
    _wasFinished = false;
  }
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
  // The bytes passed on so far, not the limit.
  UInt64 GetSize() const { return _pos; }
  bool WasFinished() const { return _wasFinished; }
};

// Makes the inner stream appear to begin at _offset. Init seeks there, while absolute seeks and
// SetSize add the offset.
class COffsetOutStream : public ISeekOutStream, public CUnknownImp {
  UInt64 _offset = 0;
  ComPtr<ISeekOutStream> _stream;

 public:
  SFX_UNKNOWN_IMP1(ISeekOutStream)
  virtual ~COffsetOutStream() = default;
  HRESULT Init(ISeekOutStream *stream, UInt64 offset);
  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
  HRESULT SetSize(UInt64 newSize) override;
};

// Counts and checksums the bytes read through it. After ReleaseStream, every Read returns nothing.
class CSequentialInStreamWithCRC : public ISequentialInStream, public CUnknownImp {
  ComPtr<ISequentialInStream> _stream;
  UInt64 _size = 0;
  // Holds the running CRC register; GetCRC applies CRC_GET_DIGEST to give the value that gets
  // compared.
  UInt32 _crc = CRC_INIT_VAL;
  bool _wasFinished = false;

 public:
  SFX_UNKNOWN_IMP1(ISequentialInStream)
  virtual ~CSequentialInStreamWithCRC() = default;
  void SetStream(ISequentialInStream *stream) { _stream = stream; }
  void ReleaseStream() { _stream.Release(); }
  // Runs before each new pass, because the count, the CRC and the finished flag only accumulate.
  void Init() {
    _size = 0;
    _wasFinished = false;
    _crc = CRC_INIT_VAL;
  }
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
  UInt32 GetCRC() const { return CRC_GET_DIGEST(_crc); }
  UInt64 GetSize() const { return _size; }
  bool WasFinished() const { return _wasFinished; }
};

// Seekable variant: the only seek allowed is a rewind to the start, which restarts the count and
// the CRC.
class CInStreamWithCRC : public IInStream, public CUnknownImp {
  ComPtr<IInStream> _stream;
  UInt64 _size = 0;
  UInt32 _crc = CRC_INIT_VAL;

 public:
  SFX_UNKNOWN_IMP1(IInStream)
  virtual ~CInStreamWithCRC() = default;
  void SetStream(IInStream *stream) { _stream = stream; }
  void ReleaseStream() { _stream.Release(); }
  void Init() {
    _size = 0;
    _crc = CRC_INIT_VAL;
  }
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
  UInt32 GetCRC() const { return CRC_GET_DIGEST(_crc); }
  UInt64 GetSize() const { return _size; }
};

// Counts and checksums what the inner stream accepted; with no inner stream it checksums and
// counts everything.
class COutStreamWithCRC : public ISequentialOutStream, public CUnknownImp {
  ComPtr<ISequentialOutStream> _stream;
  UInt64 _size = 0;
  UInt32 _crc = CRC_INIT_VAL;
  // When false, Write skips the CRC and only counts; Init sets it for each pass.
  bool _calculate = true;

 public:
  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  virtual ~COutStreamWithCRC() = default;
  void SetStream(ISequentialOutStream *stream) { _stream = stream; }
  void ReleaseStream() { _stream.Release(); }
  void Init(bool calculate = true) {
    _size = 0;
    _calculate = calculate;
    _crc = CRC_INIT_VAL;
  }
  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  UInt32 GetCRC() const { return CRC_GET_DIGEST(_crc); }
  UInt64 GetSize() const { return _size; }
};

// One seekable stream shared by several readers.
class CLockedInStream {
  // ReadAt seeks this stream before every read, so each call names an absolute position and does
  // not depend on where the previous reader left it.
  ComPtr<IInStream> _stream;
  // Held for the whole of each ReadAt call.
  CSfxCriticalSection _cs;

 public:
  void Init(IInStream *stream) { _stream = stream; }
  HRESULT ReadAt(UInt64 startPos, void *data, UInt32 size, UInt32 *processedSize);
};

// A sequential view of a CLockedInStream from its own position. Several views can read one stream,
// and each advances only its own _pos.
class CLockedSequentialInStream : public ISequentialInStream, public CUnknownImp {
  // This class does not own the stream. Init sets it before any Read, and it has to outlive this
  // view.
  CLockedInStream *_lockedInStream = nullptr;
  UInt64 _pos = 0;

 public:
  SFX_UNKNOWN_IMP1(ISequentialInStream)
  virtual ~CLockedSequentialInStream() = default;
  void Init(CLockedInStream *lockedInStream, UInt64 startPos) {
    _lockedInStream = lockedInStream;
    _pos = startPos;
  }
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
};
