/*
 * Wraps zlib's raw deflate and libbz2 as coders over sequential streams. The single-stream paths
 * feed the library through Pump, which reads 64 KiB chunks and drains output until the library
 * reports the stream's end. With more than one thread, bzip2 instead cuts the input into chunks
 * that each fit one block. Each chunk is compressed as a separate libbz2 stream on its own thread,
 * and the block bits are spliced into one stream with a single header, end signature and combined
 * CRC.
 */
#include "LibraryEncoders.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "../SfxOs.h"
#include "../StreamUtils.h"

namespace NCompress {
namespace NWrite {

namespace {

constexpr UInt32 kChunk = 1 << 16;

// Clamps in unsigned arithmetic, so the bounds must be nonnegative. For example, 0 becomes low,
// and 20 with high 9 becomes 9.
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
      // A short read marks the last chunk. From then on step runs with finish set and no input
      // until it reports the end.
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
      // step leaves in room the space it did not fill, so the bytes produced are kChunk minus
      // room.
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
  // Negative window bits ask zlib for raw deflate with a 32 KiB window and no zlib header or
  // trailer. The memory level is 8.
  if (deflateInit2(&z, _level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return E_OUTOFMEMORY;
  const HRESULT hr = Pump(inStream, outStream, progress,
                          [&](const Byte *&next, size_t &left, Byte *out, size_t &room, bool finish, bool &ended) {
                            z.next_in = const_cast<Byte *>(next);
                            z.avail_in = (uInt)left;
                            z.next_out = out;
                            z.avail_out = (uInt)room;
                            const int r = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
                            // Other results, such as Z_BUF_ERROR when no progress was possible,
                            // are not errors here, and Pump calls again with fresh room or input.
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

CBZip2Encoder::CBZip2Encoder(UInt32 blockSize100k, UInt32 numThreads)
    : _blockSize100k(Clamp(blockSize100k, 1, 9)), _numThreads((UInt32)Clamp(numThreads, 1, 32)) {}

namespace {

// Bits, most significant first, as bzip2 stores them.
class CMsbBitWriter {
  UInt32 _acc = 0;
  int _count = 0;

 public:
  std::vector<Byte> Bytes;
  // Sends the low n bits of value, top bit first, and appends a byte after every 8 bits.
  void Put(UInt32 value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      _acc = (_acc << 1) | ((value >> i) & 1);
      if (++_count == 8) {
        Bytes.push_back((Byte)_acc);
        _acc = 0;
        _count = 0;
      }
    }
  }
  void PutBytes(const Byte *data, size_t size) {
    if (_count == 0) {
      Bytes.insert(Bytes.end(), data, data + size);
      return;
    }
    // When unaligned, each byte goes in behind the _count pending bits. With _count 3, the 11-bit
    // value yields its top 8 bits as output, and its low 3 bits stay pending.
    for (size_t i = 0; i < size; i++) {
      const UInt32 v = (_acc << 8) | data[i];
      Bytes.push_back((Byte)(v >> _count));
      _acc = v & ((1u << _count) - 1);
    }
  }
  void Align() {
    if (_count != 0) Put(0, 8 - _count);
  }
};

// Reads n bits, most significant first, starting at bit offset bit, where bit 0 is the top bit of
// d[0].
UInt64 BitsAt(const std::vector<Byte> &d, UInt64 bit, int n) {
  UInt64 v = 0;
  for (int i = 0; i < n; i++, bit++) v = (v << 1) | ((d[bit / 8] >> (7 - bit % 8)) & 1);
  return v;
}

constexpr UInt64 kBlockMagic = 0x314159265359ull;
constexpr UInt64 kEndMagic = 0x177245385090ull;

// One chunk compressed by libbz2 as a stream of its own, and where its block's bits end.
struct CBzChunk {
  std::vector<Byte> In;
  std::vector<Byte> Out;
  UInt64 EndBit = 0;  // the end signature
  UInt32 Crc = 0;
  HRESULT Result = S_OK;
  int BlockSize100k = 9;

  static void *Run(void *p) {
    ((CBzChunk *)p)->Compress();
    return nullptr;
  }
  void Compress() {
    Out.resize(In.size() + In.size() / 100 + 700);
    unsigned outLen = (unsigned)Out.size();
    char none = 0;
    // Empty input passes a one-byte dummy pointer with length 0.
    char *src = In.empty() ? &none : (char *)In.data();
    if (BZ2_bzBuffToBuffCompress((char *)Out.data(), &outLen, src, (unsigned)In.size(), BlockSize100k, 0, 0) != BZ_OK) {
      Result = E_FAIL;
      return;
    }
    Out.resize(outLen);
    // The stream ends in the end signature, its CRC and up to 7 zero bits.
    const UInt64 total = (UInt64)outLen * 8;
    // Result stays E_FAIL unless the end signature is found and the single-block test passes.
    Result = E_FAIL;
    // Tries paddings of 0 to 7 bits: the signature must start 80 + pad bits before the end, and
    // the pad bits must be zero. A stream too short for the 32-bit header plus the 80-bit tail is
    // refused.
    for (UInt64 pad = 0; pad < 8 && total >= 80 + 32 + pad; pad++) {
      const UInt64 at = total - pad - 80;
      if (BitsAt(Out, at, 48) != kEndMagic || BitsAt(Out, total - pad, (int)pad) != 0) continue;
      EndBit = at;
      Crc = (UInt32)BitsAt(Out, at + 48, 32);
      // One block, whose CRC is then the stream's.
      if (BitsAt(Out, 32, 48) == kBlockMagic && (UInt32)BitsAt(Out, 80, 32) == Crc) Result = S_OK;
      return;
    }
  }
};

// Input bytes that libbz2 puts in one block: it first turns runs of 4 to 255 equal bytes into
// 4 bytes and a count, and a block takes 100,000 x level - 19 of those.
size_t OneBlockPrefix(const Byte *data, size_t size, int blockSize100k) {
  // The room is counted in RLE-coded bytes and keeps 8 more bytes below the limit. Level 9 gives
  // 899973.
  const size_t room = (size_t)blockSize100k * 100000 - 19 - 8;
  size_t used = 0, i = 0;
  while (i < size) {
    size_t run = 1;
    while (i + run < size && run < 255 && data[i + run] == data[i]) run++;
    // A run of 4 or more bytes costs 5 coded bytes, and a shorter run costs its length. Runs are
    // capped at 255, so 300 equal bytes cost 5 + 5.
    const size_t cost = run >= 4 ? 5 : run;
    if (used + cost > room) {
      // Part of a short run still fits byte by byte.
      if (run < 4) i += room - used;
      break;
    }
    used += cost;
    i += run;
  }
  return i;
}

}  // namespace

// Chunks that each fit one block go to the threads in turns; their blocks are joined in order
// with the stream's CRC made from theirs.
HRESULT CBZip2Encoder::CodeOnThreads(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                                     IRatioProgress *progress) {
  // pending is topped up to one block's worth of raw bytes before each chunk is cut.
  const size_t readSize = (size_t)_blockSize100k * 100000;
  std::vector<Byte> pending;
  bool eof = false;
  UInt64 inTotal = 0, outTotal = 0;
  UInt32 combined = 0;
  CMsbBitWriter out;
  // The stream header is BZh followed by the level digit.
  out.Put('B', 8);
  out.Put('Z', 8);
  out.Put('h', 8);
  out.Put('0' + (UInt32)_blockSize100k, 8);
  // One chunk slot per thread, reused every round.
  std::vector<CBzChunk> chunks(_numThreads);
  for (;;) {
    UInt32 used = 0;
    for (; used < _numThreads; used++) {
      if (!eof && pending.size() < readSize) {
        size_t have = pending.size();
        pending.resize(readSize);
        size_t got = readSize - have;
        RINOK(ReadStream(inStream, pending.data() + have, &got));
        eof = got < readSize - have;
        pending.resize(have + got);
        inTotal += got;
      }
      if (pending.empty()) break;
      const size_t take = OneBlockPrefix(pending.data(), pending.size(), _blockSize100k);
      CBzChunk &c = chunks[used];
      c.BlockSize100k = _blockSize100k;
      c.In.assign(pending.begin(), pending.begin() + (long)take);
      pending.erase(pending.begin(), pending.begin() + (long)take);
    }
    if (used == 0) break;
    {
      CObjectVector<CSfxThread> threads;
      for (UInt32 i = 0; i < used; i++) {
        CSfxThread &t = threads.AddNew();
        // If a thread cannot be started, that chunk is compressed on the calling thread instead.
        if (t.Create(CBzChunk::Run, &chunks[i]) != S_OK) CBzChunk::Run(&chunks[i]);
      }
    }  // the threads are waited for here
    for (UInt32 i = 0; i < used; i++) {
      const CBzChunk &c = chunks[i];
      RINOK(c.Result);
      // Copies the block's bits from bit 32, just after the chunk's own header, up to EndBit.
      // Whole bytes go first, then the top EndBit % 8 bits of the next byte. For example, EndBit
      // 1003 copies bytes 4 to 124, then the top 3 bits of byte 125.
      out.PutBytes(c.Out.data() + 4, (size_t)(c.EndBit / 8) - 4);
      if (c.EndBit % 8 != 0) out.Put(c.Out[(size_t)(c.EndBit / 8)] >> (8 - c.EndBit % 8), (int)(c.EndBit % 8));
      // For each block in order, the stream CRC is rotated left by one and the block's CRC is
      // XORed in.
      combined = ((combined << 1) | (combined >> 31)) ^ c.Crc;
    }
    RINOK(WriteStream(outStream, out.Bytes.data(), out.Bytes.size()));
    outTotal += out.Bytes.size();
    // Only whole bytes are written each round; partial bits stay in the writer and are continued
    // by the next block.
    out.Bytes.clear();
    if (progress) RINOK(progress->SetRatioInfo(&inTotal, &outTotal));
  }
  // The 48-bit end signature goes out in two 24-bit halves, followed by the combined CRC and zero
  // padding. Empty input yields only the header, the end signature and CRC 0.
  out.Put((UInt32)(kEndMagic >> 24), 24);
  out.Put((UInt32)(kEndMagic & 0xFFFFFF), 24);
  out.Put(combined, 32);
  out.Align();
  return WriteStream(outStream, out.Bytes.data(), out.Bytes.size());
}

HRESULT CBZip2Encoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                            const UInt64 *, IRatioProgress *progress) {
  // The multi-threaded path builds the stream itself, and its vectors may throw bad_alloc.
  if (_numThreads > 1) {
    try {
      return CodeOnThreads(inStream, outStream, progress);
    } catch (const std::bad_alloc &) {
      return E_OUTOFMEMORY;
    }
  }
  bz_stream b{};
  // Uses work factor 0 and verbosity 0.
  if (BZ2_bzCompressInit(&b, _blockSize100k, 0, 0) != BZ_OK) return E_OUTOFMEMORY;
  const HRESULT hr = Pump(inStream, outStream, progress,
                          [&](const Byte *&next, size_t &left, Byte *out, size_t &room, bool finish, bool &ended) {
                            b.next_in = (char *)const_cast<Byte *>(next);
                            b.avail_in = (unsigned)left;
                            b.next_out = (char *)out;
                            b.avail_out = (unsigned)room;
                            const int r = BZ2_bzCompress(&b, finish ? BZ_FINISH : BZ_RUN);
                            // Negative results are libbz2 errors. Positive ones report progress,
                            // and Pump continues.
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
