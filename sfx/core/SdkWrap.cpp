/*
 * Bridges the stream and progress interfaces to the LZMA SDK's tables of C callbacks. Each wrapper
 * struct holds the SDK table as its first member, so a callback casts the table pointer back to
 * its wrapper and reaches the stream. The callback keeps the last HRESULT in Res, so the caller
 * can report the real cause after the SDK returns its own code. The byte buffers read or write
 * through a block of Size bytes, and Processed counts the bytes that have left the block.
 */
#include "SdkWrap.h"

#include "SfxOs.h"
#include "StreamUtils.h"

static void *SfxSzAlloc(void *, size_t size) { return SfxBigAlloc(size); }
static void SfxSzFree(void *, void *address) { SfxBigFree(address); }
ISzAlloc g_SfxBigAlloc = {SfxSzAlloc, SfxSzFree};

SRes HRESULT_To_SRes(HRESULT res, SRes defaultRes) {
  switch (res) {
    case S_OK: return SZ_OK;
    case S_FALSE: return SZ_ERROR_DATA;
    case E_ABORT: return SZ_ERROR_PROGRESS;
    case E_OUTOFMEMORY: return SZ_ERROR_MEM;
    case E_INVALIDARG: return SZ_ERROR_PARAM;
  }
  return defaultRes;
}

HRESULT SResToHRESULT(SRes res) {
  switch (res) {
    case SZ_OK: return S_OK;
    case SZ_ERROR_DATA: return S_FALSE;
    case SZ_ERROR_MEM: return E_OUTOFMEMORY;
    case SZ_ERROR_PARAM: return E_INVALIDARG;
    case SZ_ERROR_PROGRESS: return E_ABORT;
  }
  return E_FAIL;
}

static SRes WrapRead(void *pp, void *data, size_t *size) {
  CSeqInStreamWrap *p = (CSeqInStreamWrap *)pp;
  // Each read is capped at 2^31 bytes so the count fits the stream's 32-bit size.
  UInt32 curSize = (*size < 0x80000000) ? (UInt32)*size : 0x80000000;
  p->Res = p->Stream->Read(data, curSize, &curSize);
  *size = curSize;
  return HRESULT_To_SRes(p->Res, SZ_ERROR_READ);
}

CSeqInStreamWrap::CSeqInStreamWrap(ISequentialInStream *stream) : Stream(stream) { p.Read = WrapRead; }

static size_t WrapWrite(void *pp, const void *data, size_t size) {
  CSeqOutStreamWrap *p = (CSeqOutStreamWrap *)pp;
  // WriteStream is given the whole block, and the SDK is told the full size or 0 on failure.
  p->Res = WriteStream(p->Stream, data, size);
  if (p->Res != S_OK) return 0;
  p->Processed += size;
  return size;
}

CSeqOutStreamWrap::CSeqOutStreamWrap(ISequentialOutStream *stream) : Stream(stream) { p.Write = WrapWrite; }

static SRes CompressProgress(void *pp, UInt64 inSize, UInt64 outSize) {
  CCompressProgressWrap *p = (CCompressProgressWrap *)pp;
  // The SDK's all-ones value marks an unknown size and is passed on as null.
  p->Res = p->Progress->SetRatioInfo(inSize == (UInt64)(Int64)-1 ? nullptr : &inSize,
                                     outSize == (UInt64)(Int64)-1 ? nullptr : &outSize);
  // The HRESULT is handed back unchanged as the SDK result, so S_OK reads as SZ_OK.
  return (SRes)p->Res;
}

CCompressProgressWrap::CCompressProgressWrap(IRatioProgress *progress) : Progress(progress) {
  p.Progress = CompressProgress;
}

static Byte WrapByteIn(void *pp) { return ((CByteInBufWrap *)pp)->ReadByte(); }

CByteInBufWrap::CByteInBufWrap() { p.Read = WrapByteIn; }

void CByteInBufWrap::Free() {
  SfxBigFree(Buf);
  Buf = nullptr;
}

bool CByteInBufWrap::Alloc(UInt32 size) {
  if (Buf == nullptr || size != Size) {
    Free();
    // Cur and Lim start equal, so the first ReadByte refills the block.
    Lim = Cur = Buf = (Byte *)SfxBigAlloc(size);
    Size = size;
  }
  return Buf != nullptr;
}

Byte CByteInBufWrap::ReadByteFromNewBlock() {
  if (Res == S_OK) {
    UInt32 avail;
    // Counts the block just consumed before the buffer is refilled.
    Processed += (UInt64)(Cur - Buf);
    Res = Stream->Read(Buf, Size, &avail);
    Cur = Buf;
    Lim = Buf + avail;
    if (avail != 0) return *Cur++;
  }
  // On an error or at end of stream the read returns 0, and Extra records that a byte was asked
  // for past the end.
  Extra = true;
  return 0;
}

static void WrapByteOut(void *pp, Byte b) { ((CByteOutBufWrap *)pp)->WriteByte(b); }

CByteOutBufWrap::CByteOutBufWrap() { p.Write = WrapByteOut; }

void CByteOutBufWrap::Free() {
  SfxBigFree(Buf);
  Buf = nullptr;
}

bool CByteOutBufWrap::Alloc(size_t size) {
  if (Buf == nullptr || size != Size) {
    Free();
    Buf = (Byte *)SfxBigAlloc(size);
    Size = size;
  }
  return Buf != nullptr;
}

HRESULT CByteOutBufWrap::Flush() {
  if (Res == S_OK) {
    const size_t size = (size_t)(Cur - Buf);
    Res = WriteStream(Stream, Buf, size);
    // Processed grows only by bytes actually written. The buffer restarts in either case.
    if (Res == S_OK) Processed += size;
    Cur = Buf;
  } else {
    // Keep accepting bytes after an error; they are dropped.
    Cur = Buf;
  }
  return Res;
}
