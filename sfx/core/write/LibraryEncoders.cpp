#include "LibraryEncoders.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "../StreamUtils.h"

namespace NCompress {
namespace NWrite {

namespace {

constexpr UInt32 kChunk = 1 << 16;

int Clamp(UInt32 value, int low, int high) {
  return (int)std::min<UInt32>(std::max<UInt32>(value, (UInt32)low), (UInt32)high);
}

// Runs one coder step function over the whole input: `step(in, inLen, out, outLen, finish)`
// consumes and produces, answering the bytes it left in each buffer and whether the stream ended.
template <typename Step>
HRESULT Pump(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress,
             Step step) {
  std::vector<Byte> in, out;
  try {
    in.resize(kChunk);
    out.resize(kChunk);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  UInt64 inTotal = 0, outTotal = 0;
  bool finish = false;
  for (;;) {
    size_t got = kChunk;
    if (!finish) {
      RINOK(ReadStream(inStream, in.data(), &got));
      finish = got < kChunk;
    } else {
      got = 0;
    }
    inTotal += got;
    const Byte *next = in.data();
    size_t left = got;
    for (;;) {
      size_t room = kChunk;
      bool ended = false;
      const HRESULT hr = step(next, left, out.data(), room, finish, ended);
      if (hr != S_OK) return hr;
      const size_t produced = kChunk - room;
      if (produced) RINOK(WriteStream(outStream, out.data(), produced));
      outTotal += produced;
      if (ended) {
        if (progress) RINOK(progress->SetRatioInfo(&inTotal, &outTotal));
        return S_OK;
      }
      // More input is wanted once this chunk is used and the output had room to spare.
      if (left == 0 && room != 0 && !finish) break;
    }
    if (progress) RINOK(progress->SetRatioInfo(&inTotal, &outTotal));
  }
}

}  // namespace

CDeflateEncoder::CDeflateEncoder(UInt32 level) : _level(Clamp(level, 1, 9)) {}

HRESULT CDeflateEncoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                              const UInt64 *, IRatioProgress *progress) {
  z_stream z{};
  if (deflateInit2(&z, _level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return E_OUTOFMEMORY;
  const HRESULT hr = Pump(inStream, outStream, progress,
                          [&](const Byte *&next, size_t &left, Byte *out, size_t &room, bool finish, bool &ended) {
                            z.next_in = const_cast<Byte *>(next);
                            z.avail_in = (uInt)left;
                            z.next_out = out;
                            z.avail_out = (uInt)room;
                            const int r = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
                            if (r == Z_STREAM_ERROR) return (HRESULT)E_FAIL;
                            next = z.next_in;
                            left = z.avail_in;
                            room = z.avail_out;
                            ended = r == Z_STREAM_END;
                            return (HRESULT)S_OK;
                          });
  deflateEnd(&z);
  return hr;
}

CBZip2Encoder::CBZip2Encoder(UInt32 blockSize100k) : _blockSize100k(Clamp(blockSize100k, 1, 9)) {}

HRESULT CBZip2Encoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                            const UInt64 *, IRatioProgress *progress) {
  bz_stream b{};
  if (BZ2_bzCompressInit(&b, _blockSize100k, 0, 0) != BZ_OK) return E_OUTOFMEMORY;
  const HRESULT hr = Pump(inStream, outStream, progress,
                          [&](const Byte *&next, size_t &left, Byte *out, size_t &room, bool finish, bool &ended) {
                            b.next_in = (char *)const_cast<Byte *>(next);
                            b.avail_in = (unsigned)left;
                            b.next_out = (char *)out;
                            b.avail_out = (unsigned)room;
                            const int r = BZ2_bzCompress(&b, finish ? BZ_FINISH : BZ_RUN);
                            if (r < 0) return (HRESULT)E_FAIL;
                            next = (const Byte *)b.next_in;
                            left = b.avail_in;
                            room = b.avail_out;
                            ended = r == BZ_STREAM_END;
                            return (HRESULT)S_OK;
                          });
  BZ2_bzCompressEnd(&b);
  return hr;
}

}  // namespace NWrite
}  // namespace NCompress
