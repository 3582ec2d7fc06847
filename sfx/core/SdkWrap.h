// Adapters between the stream interfaces and the function-table interfaces of the LZMA SDK.
#pragma once

#include <lzma/Types.h>

#include "Interfaces.h"

// Coder memory for the SDK's state machines: large blocks through SfxBigAlloc.
extern ISzAlloc g_SfxBigAlloc;

// The known results map to their SDK codes; any other result becomes defaultRes.
SRes HRESULT_To_SRes(HRESULT res, SRes defaultRes);
HRESULT SResToHRESULT(SRes res);

struct CSeqInStreamWrap {
  // The SDK table must stay the first member, because callbacks cast its address back to the
  // wrapper.
  ISeqInStream p;
  ISequentialInStream *Stream;
  // The wrapped stream's last result, which survives after the SDK reports only a generic error.
  HRESULT Res = S_OK;
  explicit CSeqInStreamWrap(ISequentialInStream *stream);
};

struct CSeqOutStreamWrap {
  ISeqOutStream p;
  ISequentialOutStream *Stream;
  HRESULT Res = S_OK;
  UInt64 Processed = 0;
  explicit CSeqOutStreamWrap(ISequentialOutStream *stream);
};

struct CCompressProgressWrap {
  ICompressProgress p;
  IRatioProgress *Progress;
  HRESULT Res = S_OK;
  explicit CCompressProgressWrap(IRatioProgress *progress);
};

struct CByteInBufWrap {
  IByteIn p;
  const Byte *Cur = nullptr;
  const Byte *Lim = nullptr;
  Byte *Buf = nullptr;
  // Bytes per refill. Alloc must succeed, and Init must run, before any byte is read.
  UInt32 Size = 0;
  ISequentialInStream *Stream = nullptr;
  UInt64 Processed = 0;
  // Set once a read found no more data; every byte returned from then on is 0.
  bool Extra = false;
  HRESULT Res = S_OK;

  CByteInBufWrap();
  ~CByteInBufWrap() { Free(); }
  CByteInBufWrap(const CByteInBufWrap &) = delete;
  CByteInBufWrap &operator=(const CByteInBufWrap &) = delete;
  void Free();
  bool Alloc(UInt32 size);
  void Init() {
    Lim = Cur = Buf;
    Processed = 0;
    Extra = false;
    Res = S_OK;
  }
  UInt64 GetProcessed() const { return Processed + (UInt64)(Cur - Buf); }
  Byte ReadByteFromNewBlock();
  Byte ReadByte() {
    if (Cur != Lim) return *Cur++;
    return ReadByteFromNewBlock();
  }
};

struct CByteOutBufWrap {
  IByteOut p;
  Byte *Cur = nullptr;
  const Byte *Lim = nullptr;
  Byte *Buf = nullptr;
  size_t Size = 0;
  ISequentialOutStream *Stream = nullptr;
  UInt64 Processed = 0;
  HRESULT Res = S_OK;

  CByteOutBufWrap();
  ~CByteOutBufWrap() { Free(); }
  CByteOutBufWrap(const CByteOutBufWrap &) = delete;
  CByteOutBufWrap &operator=(const CByteOutBufWrap &) = delete;
  void Free();
  bool Alloc(size_t size);
  void Init() {
    Cur = Buf;
    // Lim is the end of the buffer, so WriteByte flushes exactly when the buffer fills.
    Lim = Buf + Size;
    Processed = 0;
    Res = S_OK;
  }
  // Adds the bytes still waiting in the buffer to those already written.
  UInt64 GetProcessed() const { return Processed + (UInt64)(Cur - Buf); }
  HRESULT Flush();
  void WriteByte(Byte b) {
    *Cur++ = b;
    if (Cur == Lim) Flush();
  }
};
