/*
 * Compresses a byte stream into Deflate64 blocks. Code keeps one buffer holding a 64 KiB window of
 * history, up to one block of raw input and room for one maximal match. Hash chains over 3-byte
 * prefixes (head by hash, prev by position) feed a greedy or one-step lazy match search. Its
 * literals and matches collect as symbols in CBlockWriter, which prices each block as dynamic,
 * fixed and stored and writes the cheapest through CBitWriter, least significant bit first. After
 * each block the buffer can slide down so that one window of history stays in front.
 */
#include "Deflate64Encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "../StreamUtils.h"

namespace NCompress {
namespace NWrite {

namespace {

constexpr UInt32 kWindow = 1 << 16;
constexpr UInt32 kMinMatch = 3;
constexpr UInt32 kMaxMatch = 65538;
constexpr UInt32 kBlockRaw = 1 << 20;      // input bytes of one block at most
constexpr UInt32 kBlockSymbols = 1 << 15;  // symbols of one block at most
constexpr UInt32 kHashBits = 15;
constexpr UInt32 kNumLitLen = 286;
constexpr UInt32 kNumDist = 32;
constexpr int kNoPos = -1;

// Symbol 285 of Deflate64 takes any length 3..65538 in 16 extra bits; below it, Deflate's.
const UInt16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
const Byte kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
const UInt32 kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
                              49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
                              2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const Byte kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const Byte kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lengths above 258 take code 28 (symbol 285), with the length minus 3 in 16 bits. Other lengths
// take the highest code whose base is at most len: 20 gives code 12 (base 19) with extra value 1
// in 2 bits, and 258 gives code 27 with 31 in 5 bits.
unsigned LengthCode(UInt32 len) {
  if (len > 258) return 28;
  unsigned c = 27;
  while (kLengthBase[c] > len) c--;
  return c;
}

// Picks the highest code whose base is at most dist, so dist must be at least 1. For example, 1000
// gives code 19 (base 769) with 231 in 8 extra bits.
unsigned DistCode(UInt32 dist) {
  unsigned c = 31;
  while (kDistBase[c] > dist) c--;
  return c;
}

// Code lengths of at most maxBits for the counts: Huffman's, with the counts halved until the
// longest code fits. At least two symbols get a code, so every decoder takes the set.
void BuildLengths(const UInt32 *counts, unsigned n, unsigned maxBits, Byte *lengths) {
  // Works on a copy, so the caller's counts stay as given.
  std::vector<UInt32> freq(counts, counts + n);
  unsigned used = 0;
  for (unsigned i = 0; i < n; i++) used += freq[i] != 0;
  // Unused symbols, lowest first, get a count of 1 until two symbols take part. An all-zero table
  // therefore codes symbols 0 and 1.
  for (unsigned i = 0; used < 2 && i < n; i++)
    if (freq[i] == 0) {
      freq[i] = 1;
      used++;
    }
  for (;;) {
    struct Node {
      UInt64 Weight;
      int Left, Right;
    };
    std::vector<Node> nodes;
    std::vector<int> heap;
    for (unsigned i = 0; i < n; i++)
      if (freq[i] != 0) {
        // Leaves store -1 in Left and the symbol in Right. Internal nodes store their two child
        // indices.
        nodes.push_back({freq[i], -1, (int)i});
        heap.push_back((int)nodes.size() - 1);
      }
    // The heap orders by weight, with ties going to the lower node index, so equal counts always
    // build the same tree.
    auto heavier = [&](int a, int b) { return nodes[a].Weight > nodes[b].Weight || (nodes[a].Weight == nodes[b].Weight && a > b); };
    std::make_heap(heap.begin(), heap.end(), heavier);
    while (heap.size() > 1) {
      std::pop_heap(heap.begin(), heap.end(), heavier);
      const int a = heap.back();
      heap.pop_back();
      std::pop_heap(heap.begin(), heap.end(), heavier);
      const int b = heap.back();
      heap.pop_back();
      nodes.push_back({nodes[a].Weight + nodes[b].Weight, a, b});
      heap.push_back((int)nodes.size() - 1);
      std::push_heap(heap.begin(), heap.end(), heavier);
    }
    memset(lengths, 0, n);
    unsigned maxLen = 0;
    // Depths by walking down from the root; leaves have Left == -1 and the symbol in Right.
    std::vector<std::pair<int, unsigned>> stack{{heap[0], 0}};
    while (!stack.empty()) {
      const auto [node, depth] = stack.back();
      stack.pop_back();
      if (nodes[node].Left < 0) {
        // Lengths are at least 1, so even a lone leaf at depth 0 would get a code.
        lengths[nodes[node].Right] = (Byte)std::max(depth, 1u);
        maxLen = std::max(maxLen, depth);
      } else {
        stack.push_back({nodes[node].Left, depth + 1});
        stack.push_back({nodes[node].Right, depth + 1});
      }
    }
    if (maxLen <= maxBits) return;
    // Halving with rounding up keeps every used symbol nonzero while evening out the weights. The
    // loop rebuilds the tree until the longest code fits maxBits.
    for (unsigned i = 0; i < n; i++)
      if (freq[i] != 0) freq[i] = (freq[i] + 1) / 2;
  }
}

// Canonical codes, bit-reversed for a least-significant-first writer.
void BuildCodes(const Byte *lengths, unsigned n, UInt16 *codes) {
  UInt32 count[16] = {}, next[16] = {};
  for (unsigned i = 0; i < n; i++) count[lengths[i]]++;
  // Unused symbols must not shift the first codes of the real lengths.
  count[0] = 0;
  UInt32 code = 0;
  // next[bits] is the first code of each length. With lengths {2,1,3,3} this gives next[1]=0,
  // next[2]=2 and next[3]=6, so symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and
  // 111.
  for (unsigned bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (unsigned i = 0; i < n; i++) {
    const unsigned len = lengths[i];
    if (len == 0) continue;
    UInt32 c = next[len]++, r = 0;
    // Reverses the len bits so that the writer, which emits low bits first, sends the code's top
    // bit first.
    for (unsigned b = 0; b < len; b++, c >>= 1) r = (r << 1) | (c & 1);
    codes[i] = (UInt16)r;
  }
}

// Packs bits least significant first into bytes and hands them to the stream in 64 KiB batches.
// After a failed write, Result keeps the error and later batches are dropped.
class CBitWriter {
  ISequentialOutStream *_stream;
  std::vector<Byte> _buf;
  UInt64 _bits = 0;
  unsigned _count = 0;

 public:
  HRESULT Result = S_OK;
  UInt64 Written = 0;
  explicit CBitWriter(ISequentialOutStream *stream) : _stream(stream) { _buf.reserve(1 << 16); }
  void Put(UInt32 value, unsigned n) {
    // _count stays below 8 between calls, and n is at most 16 here, so the 64-bit accumulator
    // cannot overflow.
    _bits |= (UInt64)value << _count;
    _count += n;
    while (_count >= 8) {
      _buf.push_back((Byte)_bits);
      _bits >>= 8;
      _count -= 8;
    }
    if (_buf.size() >= (1 << 16)) Flush();
  }
  void AlignToByte() {
    if (_count != 0) Put(0, 8 - _count);
  }
  void Flush() {
    if (Result == S_OK && !_buf.empty()) Result = WriteStream(_stream, _buf.data(), _buf.size());
    // Written counts every byte passed to Flush and is what the progress report shows.
    Written += _buf.size();
    _buf.clear();
  }
};

struct CSymbol {
  UInt32 LengthOrLiteral;  // a literal when Dist is 0
  UInt32 Dist;
};

// Turns the symbols gathered for one block into a complete block, choosing among the dynamic,
// fixed and stored forms by exact bit cost.
class CBlockWriter {
  CBitWriter &_out;
  UInt32 _litCounts[kNumLitLen + 2];
  UInt32 _distCounts[kNumDist];

 public:
  std::vector<CSymbol> Symbols;
  explicit CBlockWriter(CBitWriter &out) : _out(out) { Symbols.reserve(kBlockSymbols); }

  // The block of the symbols over raw bytes [data, data + size).
  void Write(const Byte *data, UInt32 size, bool final) {
    memset(_litCounts, 0, sizeof _litCounts);
    memset(_distCounts, 0, sizeof _distCounts);
    for (const CSymbol &s : Symbols) {
      if (s.Dist == 0) {
        _litCounts[s.LengthOrLiteral]++;
      } else {
        // A match is counted under its length symbol (257 + code) and under its distance code.
        _litCounts[257 + LengthCode(s.LengthOrLiteral)]++;
        _distCounts[DistCode(s.Dist)]++;
      }
    }
    // The end-of-block symbol occurs once in every block and so must have a code.
    _litCounts[256] = 1;

    Byte litLens[kNumLitLen], distLens[kNumDist];
    BuildLengths(_litCounts, kNumLitLen, 15, litLens);
    BuildLengths(_distCounts, kNumDist, 15, distLens);
    // Trailing unused codes are not sent, but the header fields require at least 257
    // literal/length lengths and 1 distance length.
    unsigned numLit = kNumLitLen, numDist = kNumDist;
    while (numLit > 257 && litLens[numLit - 1] == 0) numLit--;
    while (numDist > 1 && distLens[numDist - 1] == 0) numDist--;

    // The code lengths of both sets in one run-length coded sequence.
    Byte all[kNumLitLen + kNumDist];
    memcpy(all, litLens, numLit);
    memcpy(all + numLit, distLens, numDist);
    const unsigned total = numLit + numDist;
    struct CRun {
      Byte Symbol, Extra;
    };
    std::vector<CRun> runs;
    UInt32 clCounts[19] = {};
    for (unsigned i = 0; i < total;) {
      const Byte len = all[i];
      unsigned run = 1;
      while (i + run < total && all[i + run] == len) run++;
      unsigned left = run;
      // Zero runs use symbol 18 for 11 to 138 zeros and symbol 17 for 3 to 10. For example, 150
      // zeros become 18 (extra 127) for 138 zeros, then 18 (extra 1) for the remaining 12.
      if (len == 0) {
        while (left >= 11) {
          const unsigned take = std::min(left, 138u);
          runs.push_back({18, (Byte)(take - 11)});
          left -= take;
        }
        if (left >= 3) {
          runs.push_back({17, (Byte)(left - 3)});
          left = 0;
        }
      } else {
        // A nonzero length is sent once, then repeated with symbol 16 in steps of 3 to 6. A run of
        // 8 fives becomes 5, then 16 (extra 3) for six more, then a plain 5.
        runs.push_back({len, 0});
        left--;
        while (left >= 3) {
          const unsigned take = std::min(left, 6u);
          runs.push_back({16, (Byte)(take - 3)});
          left -= take;
        }
      }
      while (left-- > 0) runs.push_back({len, 0});
      i += run;
    }
    for (const CRun &r : runs) clCounts[r.Symbol]++;
    Byte clLens[19];
    BuildLengths(clCounts, 19, 7, clLens);
    unsigned numCl = 19;
    while (numCl > 4 && clLens[kCodeLengthOrder[numCl - 1]] == 0) numCl--;

    // Sizes in bits of the three forms.
    static const Byte kClExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    // Counts 3 block header bits, the HLIT, HDIST and HCLEN fields, and 3 bits for each
    // code-length length sent.
    UInt64 dynamicBits = 3 + 5 + 5 + 4 + 3 * numCl;
    for (const CRun &r : runs) dynamicBits += clLens[r.Symbol] + kClExtra[r.Symbol];
    UInt64 fixedBits = 3;
    for (unsigned i = 0; i < kNumLitLen; i++) {
      const UInt32 c = _litCounts[i];
      const unsigned extra = i >= 257 ? kLengthExtra[i - 257] : 0;
      dynamicBits += (UInt64)c * (litLens[i] + extra);
      // Fixed lengths are 8 bits for literals 0 to 143, 9 for 144 to 255, 7 for 256 to 279 and 8
      // above. Every length symbol adds its extra bits.
      fixedBits += (UInt64)c * ((i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8) + extra);
    }
    for (unsigned i = 0; i < kNumDist; i++) {
      dynamicBits += (UInt64)_distCounts[i] * (distLens[i] + kDistExtra[i]);
      fixedBits += (UInt64)_distCounts[i] * (5 + kDistExtra[i]);
    }
    // The stored form is priced as a 40-bit allowance per block (counted as size / 65535 + 1),
    // plus the bytes, plus 7 bits for alignment. For example, 1000 bytes give 40 + 8000 + 7 =
    // 8047.
    const UInt64 storedBits = (UInt64)(size / 65535 + 1) * 40 + (UInt64)size * 8 + 7;

    // On equal cost, stored wins over the others, then fixed wins over dynamic.
    if (storedBits <= fixedBits && storedBits <= dynamicBits) {
      WriteStored(data, size, final);
      return;
    }
    if (fixedBits <= dynamicBits) {
      for (unsigned i = 0; i < kNumLitLen; i++) litLens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      for (unsigned i = 0; i < kNumDist; i++) distLens[i] = 5;
      _out.Put(final ? 1 : 0, 1);
      // After the final flag, 2 bits give the block type: 1 for fixed codes, 2 for dynamic.
      _out.Put(1, 2);
    } else {
      _out.Put(final ? 1 : 0, 1);
      _out.Put(2, 2);
      _out.Put(numLit - 257, 5);
      _out.Put(numDist - 1, 5);
      _out.Put(numCl - 4, 4);
      // Each code-length length takes 3 bits, in the permuted order, up to numCl.
      for (unsigned i = 0; i < numCl; i++) _out.Put(clLens[kCodeLengthOrder[i]], 3);
      UInt16 clCodes[19] = {};
      BuildCodes(clLens, 19, clCodes);
      for (const CRun &r : runs) {
        _out.Put(clCodes[r.Symbol], clLens[r.Symbol]);
        if (kClExtra[r.Symbol] != 0) _out.Put(r.Extra, kClExtra[r.Symbol]);
      }
    }
    UInt16 litCodes[kNumLitLen] = {}, distCodes[kNumDist] = {};
    BuildCodes(litLens, kNumLitLen, litCodes);
    BuildCodes(distLens, kNumDist, distCodes);
    for (const CSymbol &s : Symbols) {
      if (s.Dist == 0) {
        _out.Put(litCodes[s.LengthOrLiteral], litLens[s.LengthOrLiteral]);
        continue;
      }
      const unsigned lc = LengthCode(s.LengthOrLiteral);
      _out.Put(litCodes[257 + lc], litLens[257 + lc]);
      // The extra bits hold the offset from the code's base. For code 28 that offset is len - 3 in
      // 16 bits.
      _out.Put(s.LengthOrLiteral - kLengthBase[lc], kLengthExtra[lc]);
      const unsigned dc = DistCode(s.Dist);
      _out.Put(distCodes[dc], distLens[dc]);
      _out.Put(s.Dist - kDistBase[dc], kDistExtra[dc]);
    }
    // Every block ends with the end-of-block symbol.
    _out.Put(litCodes[256], litLens[256]);
  }

  // Splits the data into stored blocks of at most 65535 bytes. Each block is byte-aligned after
  // its 3 header bits and led by LEN and its complement. Only the last part carries the final
  // flag, and a size of 0 still writes one empty block.
  void WriteStored(const Byte *data, UInt32 size, bool final) {
    do {
      const UInt32 part = std::min<UInt32>(size, 65535);
      size -= part;
      _out.Put(final && size == 0 ? 1 : 0, 1);
      _out.Put(0, 2);
      _out.AlignToByte();
      _out.Put(part, 16);
      _out.Put(~part & 0xFFFF, 16);
      for (UInt32 i = 0; i < part; i++) _out.Put(data[i], 8);
      data += part;
    } while (size != 0);
  }
};

}  // namespace

// numFastBytes is clamped to 3..65538. Algorithm 0 searches 16 chain steps without lazy matching;
// any other value searches 256 steps with it.
CDeflate64Encoder::CDeflate64Encoder(UInt32 numFastBytes, UInt32 algorithm)
    : _niceLength(std::clamp<UInt32>(numFastBytes, kMinMatch, kMaxMatch)),
      _maxChain(algorithm == 0 ? 16 : 256),
      _lazy(algorithm != 0) {}

HRESULT CDeflate64Encoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                                const UInt64 *, IRatioProgress *progress) {
  try {
    // Holds one window of history, up to one block of raw input, and room for a full-length match
    // beyond it.
    const UInt32 bufSize = kWindow + kBlockRaw + kMaxMatch;
    std::vector<Byte> buf(bufSize);
    std::vector<int> prev(bufSize, kNoPos);
    std::vector<int> head(1u << kHashBits, kNoPos);
    CBitWriter out(outStream);
    CBlockWriter block(out);
    UInt32 pos = 0, end = 0, blockStart = 0;
    UInt64 inTotal = 0;
    bool eof = false;
    auto hashAt = [&](UInt32 p) {
      // Mixes the three bytes at p into a 15-bit hash. insert calls it only when p + 3 <= end.
      return ((UInt32)buf[p] << 10 ^ (UInt32)buf[p + 1] << 5 ^ buf[p + 2]) & ((1u << kHashBits) - 1);
    };
    auto insert = [&](UInt32 p) {
      // Positions with fewer than 3 bytes left cannot start a match, so they stay out of the
      // chains.
      if (p + kMinMatch > end) return;
      const UInt32 h = hashAt(p);
      prev[p] = head[h];
      head[h] = (int)p;
    };
    UInt32 nextInsert = 0;  // positions before it are in the hash chains
    auto find = [&](UInt32 p, UInt32 &bestLen, UInt32 &bestDist) {
      // Positions up to and including p are chained here lazily, so bytes skipped inside earlier
      // matches still serve as candidates.
      for (; nextInsert <= p; nextInsert++) insert(nextInsert);
      const UInt32 maxLen = std::min(kMaxMatch, end - p);
      if (maxLen < kMinMatch) return;
      // p itself was just put at the head of its chain.
      int cand = prev[p];
      for (UInt32 chain = _maxChain; cand != kNoPos && chain != 0; chain--, cand = prev[cand]) {
        const UInt32 dist = p - (UInt32)cand;
        // Chains run from newest to oldest, so once one candidate is too far away, all later ones
        // are too.
        if (dist > kWindow) break;
        const Byte *a = &buf[p], *b = &buf[(UInt32)cand];
        // A candidate that differs from p at index bestLen cannot beat the current best, so it is
        // skipped without a full compare.
        if (b[bestLen] != a[bestLen] || bestLen >= maxLen) continue;
        UInt32 len = 0;
        while (len < maxLen && a[len] == b[len]) len++;
        if (len > bestLen) {
          bestLen = len;
          bestDist = dist;
          // A match of nice length, or one reaching maxLen, ends the search.
          if (len >= _niceLength || len == maxLen) break;
        }
      }
    };
    for (;;) {
      if (!eof && end < bufSize) {
        size_t got = bufSize - end;
        RINOK(ReadStream(inStream, buf.data() + end, &got));
        // A short read is taken as the end of the input.
        eof = got < bufSize - end;
        end += (UInt32)got;
        inTotal += got;
      }
      // A full-length match needs its bytes in the buffer, unless the input has ended.
      const UInt32 limit = eof ? end : end - kMaxMatch;
      while (pos < limit && pos - blockStart < kBlockRaw && block.Symbols.size() < kBlockSymbols) {
        UInt32 bestLen = 0, bestDist = 0;
        find(pos, bestLen, bestDist);
        // One step of lazy matching: a longer match from the next byte wins over this one.
        if (_lazy && bestLen >= kMinMatch && bestLen < _niceLength && pos + 1 < limit) {
          UInt32 nextLen = 0, nextDist = 0;
          find(pos + 1, nextLen, nextDist);
          // If the next byte has the longer match, pos goes out as a literal and that match is
          // used instead. For example, a 4-byte match at pos loses to a 6-byte match at pos + 1.
          if (nextLen > bestLen) {
            block.Symbols.push_back({buf[pos], 0});
            pos++;
            bestLen = nextLen;
            bestDist = nextDist;
          }
        }
        if (bestLen >= kMinMatch) {
          block.Symbols.push_back({bestLen, bestDist});
          pos += bestLen;
        } else {
          block.Symbols.push_back({buf[pos], 0});
          pos++;
        }
      }
      const bool done = eof && pos == end;
      // A block closes at the end of input, at either block limit, or when pos reaches limit and
      // the buffer must be refilled.
      if (done || pos - blockStart >= kBlockRaw || block.Symbols.size() >= kBlockSymbols || pos >= limit) {
        // When the input ends exactly at a block boundary, or is empty, an empty final block is
        // still written so that the stream carries the final flag.
        if (pos != blockStart || done) {
          // The block's raw bytes are passed along so that the stored form can copy them.
          block.Write(&buf[blockStart], pos - blockStart, done);
          block.Symbols.clear();
          blockStart = pos;
          out.Flush();
          RINOK(out.Result);
          if (progress != nullptr) RINOK(progress->SetRatioInfo(&inTotal, &out.Written));
        }
        if (done) break;
        // Keep one window of history at the front.
        if (pos > kWindow && (!eof || end == bufSize)) {
          // Moves pos down to kWindow. For example, pos 100000 gives shift 34464. Chain links
          // older than shift become kNoPos because their bytes are gone.
          const UInt32 shift = pos - kWindow;
          memmove(buf.data(), buf.data() + shift, end - shift);
          for (UInt32 i = 0; i + shift < end; i++) prev[i] = prev[i + shift] >= (int)shift ? prev[i + shift] - (int)shift : kNoPos;
          for (int &h : head) h = h >= (int)shift ? h - (int)shift : kNoPos;
          pos -= shift;
          // A match that ran past the kept window leaves its first positions out of the chains.
          nextInsert = std::max(nextInsert, shift) - shift;
          end -= shift;
          blockStart -= shift;
        }
      }
    }
    // Pads the last block's bits to a whole byte before the final flush.
    out.AlignToByte();
    out.Flush();
    return out.Result;
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace NWrite
}  // namespace NCompress
