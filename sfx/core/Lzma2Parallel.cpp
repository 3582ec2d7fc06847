#include "Lzma2Parallel.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "LzmaDecoder.h"
#include "SfxOs.h"
#include "StreamUtils.h"

namespace NCompress {
namespace NLzma2 {

namespace {

const UInt64 kMinOutSize = (UInt64)1 << 23;  // smaller items gain nothing from threads
const UInt64 kMaxOutSize = (UInt64)1 << (sizeof(size_t) > 4 ? 30 : 27);  // larger ones are not held in memory
const unsigned kMaxPieces = 8;

// The packed bytes of one piece as a stream; for a stream read whole only in part, the rest
// follows from the caller's stream.
class CPieceInStream final : public ISequentialInStream, public CUnknownImp {
 public:
  const Byte *Data = nullptr;
  size_t Left = 0;
  ISequentialInStream *Rest = nullptr;
  SFX_UNKNOWN_IMP1(ISequentialInStream)
  HRESULT Read(void *data, UInt32 size, UInt32 *processed) override {
    if (Left == 0 && Rest != nullptr) return Rest->Read(data, size, processed);
    if (size > Left) size = (UInt32)Left;
    memcpy(data, Data, size);
    Data += size;
    Left -= size;
    if (processed != nullptr) *processed = size;
    return S_OK;
  }
};

// Stops the later pieces once the run has failed or was cancelled.
class CStopProgress final : public IRatioProgress, public CUnknownImp {
 public:
  std::atomic<bool> Stop{false};
  SFX_UNKNOWN_IMP1(IRatioProgress)
  HRESULT SetRatioInfo(const UInt64 *, const UInt64 *) override { return Stop ? E_ABORT : S_OK; }
};

struct CPiece {
  Byte Prop = 0;
  const Byte *In = nullptr;
  size_t InSize = 0;
  ISequentialInStream *Rest = nullptr;
  UInt64 OutSize = 0;
  ISequentialOutStream *Out = nullptr;
  IRatioProgress *Progress = nullptr;
  // A later piece's output, held until the pieces before it are written; never beyond its size.
  Byte *HeldBuf = nullptr;
  size_t HeldSize = 0;
  CBufferOutStream *Held = nullptr;
  ComPtr<ISequentialOutStream> HeldRef;
  HRESULT Result = S_OK;
  UInt64 InUsed = 0;
  CSfxThread Thread;
  ~CPiece() { SfxBigFree(HeldBuf); }
  void Hold() {
    Held = new CBufferOutStream(HeldBuf, HeldSize);
    HeldRef = Held;
    Out = Held;
  }
};

// Set while a piece decodes on this thread: its decoder takes the piece as it comes.
thread_local bool t_inPiece = false;

void RunPiece(CPiece &p) {
  CDecoder *decoder = new CDecoder;
  ComPtr<ICoder> decoderRef = decoder;
  CPieceInStream *in = new CPieceInStream;
  ComPtr<ISequentialInStream> inRef = in;
  in->Data = p.In;
  in->Left = p.InSize;
  in->Rest = p.Rest;
  p.Result = decoder->SetDecoderProperties(&p.Prop, 1);
  t_inPiece = true;
  if (p.Result == S_OK) p.Result = decoder->Code(inRef, p.Out, nullptr, &p.OutSize, p.Progress);
  t_inPiece = false;
  decoder->GetInStreamProcessedSize(&p.InUsed);
}

void *PieceThread(void *param) {
  RunPiece(*(CPiece *)param);
  return nullptr;
}

// Walks the chunk headers up to the output size and picks split points: LZMA chunks that reset
// the dictionary, the state and the properties, at least a share of the output apart. False
// when the chunks do not add up to exactly the output size within the data.
bool FindPieces(const Byte *p, size_t size, UInt64 outSize, size_t *starts, UInt64 *outStarts, unsigned *count) {
  const UInt64 share = outSize / kMaxPieces;
  size_t pos = 0;
  UInt64 out = 0;
  *count = 1;
  starts[0] = 0;
  outStarts[0] = 0;
  while (out < outSize) {
    if (size - pos < 3) return false;
    const Byte control = p[pos];
    UInt32 unpack = ((UInt32)p[pos + 1] << 8 | p[pos + 2]) + 1;
    size_t header = 3;
    UInt32 pack = unpack;
    if (control >= 0x80) {
      header = control >= 0xC0 ? 6 : 5;
      if (size - pos < header) return false;
      unpack += (UInt32)(control & 0x1F) << 16;
      pack = ((UInt32)p[pos + 3] << 8 | p[pos + 4]) + 1;
      if (control >= 0xE0 && pos != 0 && out - outStarts[*count - 1] >= share && *count < kMaxPieces) {
        starts[*count] = pos;
        outStarts[(*count)++] = out;
      }
    } else if (control != 1 && control != 2) {
      return false;
    }
    if (size - pos - header < pack) return false;
    pos += header + pack;
    out += unpack;
  }
  starts[*count] = pos;
  return out == outSize;
}

}  // namespace

bool ParallelWorthIt(const UInt64 *outSize) {
  return !t_inPiece && outSize != nullptr && *outSize >= kMinOutSize && *outSize <= kMaxOutSize &&
         sysconf(_SC_NPROCESSORS_ONLN) > 1;
}

bool DecodeInParallel(Byte prop, ISequentialInStream *inStream, ISequentialOutStream *outStream, UInt64 outSize,
                      IRatioProgress *progress, UInt64 *inUsed, UInt64 *outDone, HRESULT *res) {
  *inUsed = 0;
  *outDone = 0;
  // Packed data a little larger than the item (stored chunks, headers) still fits; address
  // space only, pages are taken as they are read.
  const size_t room = (size_t)(outSize + outSize / 8 + (1 << 20));
  Byte *packed = (Byte *)SfxBigAlloc(room);
  if (packed == nullptr) return false;
  size_t got = room;
  // A read error comes back after what was read before it has been decoded.
  const HRESULT readResult = ReadStream(inStream, packed, &got);
  size_t starts[kMaxPieces + 1];
  UInt64 outStarts[kMaxPieces + 1];
  unsigned count = 1;
  // The later blocks are held in memory: no more than a quarter of it.
  const UInt64 memory = (UInt64)sysconf(_SC_PHYS_PAGES) * (UInt64)sysconf(_SC_PAGESIZE);
  if (readResult != S_OK || !FindPieces(packed, got, outSize, starts, outStarts, &count) ||
      (count > 1 && outSize - outStarts[1] > memory / 4)) {
    count = 1;
    starts[1] = got;
  }
  CPiece *pieces = new CPiece[count];
  CStopProgress *stopper = new CStopProgress;
  ComPtr<IRatioProgress> stopperRef = stopper;
  for (unsigned i = 0; i < count; i++) {
    CPiece &p = pieces[i];
    p.Prop = prop;
    p.In = packed + starts[i];
    p.InSize = starts[i + 1] - starts[i];
    p.OutSize = (i + 1 < count ? outStarts[i + 1] : outSize) - outStarts[i];
    if (i == 0) {
      // Decoded alone, the stream goes on from the caller's when it did not fit.
      if (count == 1 && readResult == S_OK) p.Rest = inStream;
      p.Out = outStream;
      p.Progress = progress;
      continue;
    }
    p.HeldSize = (size_t)p.OutSize;
    p.HeldBuf = (Byte *)SfxBigAlloc(p.HeldSize);
    p.Progress = stopper;
    // Without memory or a thread the piece is decoded in its turn.
    if (p.HeldBuf != nullptr) {
      p.Hold();
      p.Thread.Create(PieceThread, &p);
    }
  }
  RunPiece(pieces[0]);
  HRESULT result = pieces[0].Result;
  *inUsed = pieces[0].InUsed;
  if (result == S_OK) *outDone = pieces[0].OutSize;
  for (unsigned i = 1; i < count; i++) {
    CPiece &p = pieces[i];
    if (result != S_OK) stopper->Stop = true;
    if (p.Thread.IsCreated()) {
      p.Thread.Wait();
    } else if (result == S_OK) {
      if (p.HeldBuf == nullptr) p.HeldBuf = (Byte *)SfxBigAlloc(p.HeldSize);
      if (p.HeldBuf == nullptr) {
        result = E_OUTOFMEMORY;
      } else {
        if (p.Held == nullptr) p.Hold();
        RunPiece(p);
      }
    }
    if (result != S_OK) continue;
    const size_t held = p.Held->GetPos();
    result = WriteStream(outStream, p.HeldBuf, held);
    if (result == S_OK) result = p.Result;
    *inUsed += p.InUsed;
    *outDone += held;
    if (progress != nullptr && result == S_OK) result = progress->SetRatioInfo(inUsed, outDone);
  }
  delete[] pieces;
  SfxBigFree(packed);
  *res = readResult != S_OK ? readResult : result;
  return true;
}

}  // namespace NLzma2
}  // namespace NCompress
