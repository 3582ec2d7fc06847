#include "Bzip2BlockDecoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint32_t kAlzMarker = 0x444C5A00;  // "DLZ" then 1 (block) or 2 (end)
constexpr int kAlzBlockSize100k = 9;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;
constexpr int kMaxCodeLength = 20;
constexpr int kGroupSize = 50;
// Encoders never need more selectors than a 900k block has groups; extra ones are read and
// dropped so a crafted count cannot overrun the array.
constexpr int kMaxSelectors = 2 + 900000 / kGroupSize;

struct HuffmanGroup {
  int minLen, maxLen;
  int32_t first[kMaxCodeLength + 2];  // first canonical code of each length
  int32_t count[kMaxCodeLength + 2];
  int32_t offset[kMaxCodeLength + 2];  // index in perm of the first symbol of each length
  uint16_t perm[kMaxAlpha];
};

struct Crc32Msb {
  uint32_t table[256];
  Crc32Msb() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      table[i] = c;
    }
  }
};
// Built at static initialisation: no lazy set-up to race on.
const Crc32Msb g_crc;

}  // namespace

struct Bzip2BlockDecoder {
  Bzip2Framing framing;
  Bzip2ReadByteFn readByte;
  void* context;
  int status = BZIP2_OK;  // sticky error or end

  uint64_t bitBuffer = 0;
  int bitCount = 0;
  bool inputEnded = false;

  bool inStream = false;  // a stream header was read and its end marker not yet
  int blockSize100k = 0;
  uint32_t combinedCrc = 0;

  uint32_t* tt = nullptr;
  uint32_t ttCapacity = 0;

  // Output of the block in hand.
  uint32_t bwtRemaining = 0;
  uint32_t tPos = 0;
  int lastByte = -1;
  int sameCount = 0;
  uint32_t pendingRepeat = 0;
  uint32_t storedBlockCrc = 0;
  uint32_t blockCrc = 0;
  bool blockOpen = false;  // a decoded block is being written out

  HuffmanGroup groups[kMaxGroups];
  uint8_t selectors[kMaxSelectors];

  // Bits, most significant first. False when the input ended.
  bool Bits(int n, uint32_t* value) {
    while (bitCount < n) {
      int c = readByte(context);
      if (c < 0) {
        inputEnded = true;
        return false;
      }
      bitBuffer = (bitBuffer << 8) | uint64_t(c & 0xFF);
      bitCount += 8;
    }
    *value = uint32_t((bitBuffer >> (bitCount - n)) & ((uint64_t(1) << n) - 1));
    bitCount -= n;
    return true;
  }
  bool Bit(uint32_t* v) { return Bits(1, v); }

  int Fail(int code) {
    status = code;
    return code;
  }
  int EndOfInput() { return Fail(BZIP2_E_UNEXPECTED_EOF); }

  bool AllocBlock(int size100k) {
    uint32_t need = uint32_t(size100k) * 100000u;
    if (ttCapacity >= need) return true;
    free(tt);
    tt = static_cast<uint32_t*>(malloc(size_t(need) * sizeof(uint32_t)));
    ttCapacity = tt ? need : 0;
    return tt != nullptr;
  }

  int ReadStreamHeader();
  int ReadBlockHeader(bool* isEnd);
  int DecodeBlock(uint32_t origPtr);
  int NextBlock();
  bool MoreStreams();
};

int Bzip2BlockDecoder::ReadStreamHeader() {
  uint32_t b, z, h, level;
  if (!Bits(8, &b) || !Bits(8, &z) || !Bits(8, &h) || !Bits(8, &level)) return EndOfInput();
  if (b != 'B' || z != 'Z' || h != 'h' || level < '1' || level > '9') return Fail(BZIP2_E_MAGIC);
  blockSize100k = int(level - '0');
  combinedCrc = 0;
  inStream = true;
  return BZIP2_OK;
}

int Bzip2BlockDecoder::ReadBlockHeader(bool* isEnd) {
  *isEnd = false;
  if (framing == Bzip2Framing::Alz) {
    uint32_t marker;
    if (!Bits(32, &marker)) return EndOfInput();
    if ((marker & 0xFFFFFF00u) != kAlzMarker) return Fail(BZIP2_E_MAGIC);
    if ((marker & 0xFF) == 2) {
      *isEnd = true;
      return BZIP2_OK;
    }
    if ((marker & 0xFF) != 1) return Fail(BZIP2_E_MAGIC);
    return BZIP2_OK;
  }
  uint32_t hi, lo;
  if (!Bits(24, &hi) || !Bits(24, &lo)) return EndOfInput();
  uint64_t magic = (uint64_t(hi) << 24) | lo;
  if (magic == kEndMagic) {
    uint32_t stored;
    if (!Bits(32, &stored)) return EndOfInput();
    if (stored != combinedCrc) return Fail(BZIP2_E_DATA);
    *isEnd = true;
    return BZIP2_OK;
  }
  if (magic != kBlockMagic) return Fail(BZIP2_E_DATA);
  uint32_t randomised;
  if (!Bits(32, &storedBlockCrc) || !Bit(&randomised)) return EndOfInput();
  // Randomised blocks come only from encoders of the last century; refused, not guessed at.
  if (randomised) return Fail(BZIP2_E_DATA);
  return BZIP2_OK;
}

int Bzip2BlockDecoder::DecodeBlock(uint32_t origPtr) {
  const uint32_t blockMax = uint32_t(blockSize100k) * 100000u;
  if (origPtr > 10 + blockMax) return Fail(BZIP2_E_DATA);

  // Symbol map: which byte values occur, in 16 groups of 16.
  uint8_t seqToUnseq[256];
  int inUse = 0;
  uint32_t used16, bits;
  if (!Bits(16, &used16)) return EndOfInput();
  for (int i = 0; i < 16; ++i) {
    if (!(used16 & (0x8000u >> i))) continue;
    if (!Bits(16, &bits)) return EndOfInput();
    for (int j = 0; j < 16; ++j)
      if (bits & (0x8000u >> j)) seqToUnseq[inUse++] = uint8_t(i * 16 + j);
  }
  if (inUse == 0) return Fail(BZIP2_E_DATA);
  const int alphaSize = inUse + 2;

  uint32_t nGroups, nSelectors;
  if (!Bits(3, &nGroups) || !Bits(15, &nSelectors)) return EndOfInput();
  if (nGroups < 2 || nGroups > uint32_t(kMaxGroups) || nSelectors < 1) return Fail(BZIP2_E_DATA);

  uint8_t mtfGroups[kMaxGroups];
  for (uint32_t i = 0; i < nGroups; ++i) mtfGroups[i] = uint8_t(i);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < nSelectors; ++i) {
    uint32_t j = 0, bit;
    for (;;) {
      if (!Bit(&bit)) return EndOfInput();
      if (!bit) break;
      if (++j >= nGroups) return Fail(BZIP2_E_DATA);
    }
    uint8_t g = mtfGroups[j];
    memmove(mtfGroups + 1, mtfGroups, j);
    mtfGroups[0] = g;
    if (kept < uint32_t(kMaxSelectors)) selectors[kept++] = g;
  }
  nSelectors = kept;

  uint8_t lengths[kMaxAlpha];
  for (uint32_t t = 0; t < nGroups; ++t) {
    uint32_t curr;
    if (!Bits(5, &curr)) return EndOfInput();
    for (int i = 0; i < alphaSize; ++i) {
      for (;;) {
        if (curr < 1 || curr > uint32_t(kMaxCodeLength)) return Fail(BZIP2_E_DATA);
        uint32_t bit;
        if (!Bit(&bit)) return EndOfInput();
        if (!bit) break;
        if (!Bit(&bit)) return EndOfInput();
        curr = bit ? curr - 1 : curr + 1;
      }
      lengths[i] = uint8_t(curr);
    }
    // Canonical codes by length, then symbol.
    HuffmanGroup& g = groups[t];
    memset(g.count, 0, sizeof g.count);
    g.minLen = kMaxCodeLength;
    g.maxLen = 0;
    for (int i = 0; i < alphaSize; ++i) {
      g.count[lengths[i]]++;
      if (lengths[i] < g.minLen) g.minLen = lengths[i];
      if (lengths[i] > g.maxLen) g.maxLen = lengths[i];
    }
    int32_t code = 0, index = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      g.first[len] = code;
      g.offset[len] = index;
      for (int i = 0; i < alphaSize; ++i)
        if (lengths[i] == len) g.perm[index++] = uint16_t(i);
      code = (code + g.count[len]) << 1;
    }
  }

  // Huffman symbols, then the zero-run and move-to-front stages, into tt's low bytes.
  uint8_t mtf[256];
  for (int i = 0; i < 256; ++i) mtf[i] = uint8_t(i);
  uint32_t unzftab[256] = {};
  uint32_t nblock = 0;
  uint32_t groupNo = 0, groupLeft = 0;
  const HuffmanGroup* g = nullptr;
  const int endOfBlock = inUse + 1;
  auto nextSymbol = [&](int* sym) -> int {
    if (groupLeft == 0) {
      if (groupNo >= nSelectors) return Fail(BZIP2_E_DATA);
      g = &groups[selectors[groupNo++]];
      groupLeft = kGroupSize;
    }
    groupLeft--;
    uint32_t code;
    if (!Bits(g->minLen, &code)) return EndOfInput();
    int len = g->minLen;
    for (;;) {
      int32_t rel = int32_t(code) - g->first[len];
      if (rel >= 0 && rel < g->count[len]) {
        *sym = g->perm[g->offset[len] + rel];
        return BZIP2_OK;
      }
      if (++len > g->maxLen) return Fail(BZIP2_E_DATA);
      uint32_t bit;
      if (!Bit(&bit)) return EndOfInput();
      code = (code << 1) | bit;
    }
  };

  int sym;
  if (nextSymbol(&sym)) return status;
  for (;;) {
    if (sym == endOfBlock) break;
    if (sym <= 1) {
      // RUNA/RUNB: a bijective base-2 count of repeats of the front symbol.
      uint32_t run = 0, weight = 1;
      do {
        if (weight >= (1u << 21)) return Fail(BZIP2_E_DATA);
        run += sym == 0 ? weight : 2 * weight;
        weight <<= 1;
        if (nextSymbol(&sym)) return status;
      } while (sym <= 1);
      uint8_t uc = seqToUnseq[mtf[0]];
      if (run > blockMax - nblock) return Fail(BZIP2_E_DATA);
      unzftab[uc] += run;
      while (run--) tt[nblock++] = uc;
      continue;
    }
    if (nblock >= blockMax) return Fail(BZIP2_E_DATA);
    int nn = sym - 1;
    uint8_t v = mtf[nn];
    memmove(mtf + 1, mtf, size_t(nn));
    mtf[0] = v;
    uint8_t uc = seqToUnseq[v];
    unzftab[uc]++;
    tt[nblock++] = uc;
    if (nextSymbol(&sym)) return status;
  }
  if (origPtr >= nblock) return Fail(BZIP2_E_DATA);

  // Inverse BWT: each entry gets the index of its predecessor in its high 24 bits.
  uint32_t cftab[256];
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    cftab[i] = sum;
    sum += unzftab[i];
  }
  for (uint32_t i = 0; i < nblock; ++i) {
    uint8_t uc = uint8_t(tt[i] & 0xFF);
    tt[cftab[uc]++] |= i << 8;
  }
  tPos = tt[origPtr] >> 8;
  bwtRemaining = nblock;
  lastByte = -1;
  sameCount = 0;
  pendingRepeat = 0;
  blockCrc = 0xFFFFFFFFu;
  blockOpen = true;
  return BZIP2_OK;
}

// After a stream's end marker: another stream follows when more bytes come.
bool Bzip2BlockDecoder::MoreStreams() {
  bitCount -= bitCount % 8;  // the end marker's byte is padded with zero bits
  if (bitCount > 0) return true;
  int c = readByte(context);
  if (c < 0) return false;
  bitBuffer = (bitBuffer << 8) | uint64_t(c & 0xFF);
  bitCount = 8;
  return true;
}

int Bzip2BlockDecoder::NextBlock() {
  for (;;) {
    if (!inStream) {
      if (framing == Bzip2Framing::Alz) {
        blockSize100k = kAlzBlockSize100k;
        inStream = true;
      } else if (ReadStreamHeader()) {
        return status;
      }
      if (!AllocBlock(blockSize100k)) return Fail(BZIP2_E_MEMORY);
    }
    bool isEnd;
    if (ReadBlockHeader(&isEnd)) return status;
    if (isEnd) {
      inStream = false;
      if (framing == Bzip2Framing::Alz || !MoreStreams()) {
        status = BZIP2_STREAM_END;
        return status;
      }
      continue;
    }
    uint32_t origPtr;
    if (!Bits(24, &origPtr)) return EndOfInput();
    return DecodeBlock(origPtr);
  }
}

Bzip2BlockDecoder* Bzip2BlockDecoderCreate(Bzip2Framing framing, Bzip2ReadByteFn readByte,
                                           void* context) {
  if (!readByte) return nullptr;
  auto* d = new (std::nothrow) Bzip2BlockDecoder;
  if (!d) return nullptr;
  d->framing = framing;
  d->readByte = readByte;
  d->context = context;
  return d;
}

void Bzip2BlockDecoderDestroy(Bzip2BlockDecoder* decoder) {
  if (!decoder) return;
  free(decoder->tt);
  delete decoder;
}

int Bzip2BlockDecoderRun(Bzip2BlockDecoder* d, uint8_t* out, size_t room, size_t* produced) {
  *produced = 0;
  if (d->status != BZIP2_OK) return d->status;
  size_t n = 0;
  uint32_t crc = d->blockCrc;
  const uint32_t* table = g_crc.table;
  while (n < room) {
    if (d->pendingRepeat) {
      uint8_t b = uint8_t(d->lastByte);
      uint32_t take = d->pendingRepeat;
      if (take > room - n) take = uint32_t(room - n);
      for (uint32_t i = 0; i < take; ++i) {
        out[n++] = b;
        crc = (crc << 8) ^ table[(crc >> 24) ^ b];
      }
      d->pendingRepeat -= take;
      continue;
    }
    if (d->bwtRemaining == 0) {
      if (d->blockOpen) {
        // The block in hand is fully written: check it (the ALZ form stores no CRCs).
        uint32_t final = ~crc;
        if (d->framing == Bzip2Framing::Standard) {
          if (final != d->storedBlockCrc) {
            *produced = n;
            return d->Fail(BZIP2_E_DATA);
          }
          d->combinedCrc = ((d->combinedCrc << 1) | (d->combinedCrc >> 31)) ^ final;
        }
        d->blockOpen = false;
      }
      if (d->NextBlock()) {
        *produced = n;
        return d->status;
      }
      crc = d->blockCrc;
      continue;
    }
    uint32_t entry = d->tt[d->tPos];
    uint8_t b = uint8_t(entry & 0xFF);
    d->tPos = entry >> 8;
    d->bwtRemaining--;
    if (d->sameCount == 4) {
      // After four equal bytes comes the count of further repeats.
      d->pendingRepeat = b;
      d->sameCount = 0;
      continue;
    }
    if (d->sameCount == 0 || b != d->lastByte) {
      d->lastByte = b;
      d->sameCount = 1;
    } else {
      d->sameCount++;
    }
    out[n++] = b;
    crc = (crc << 8) ^ table[(crc >> 24) ^ b];
  }
  d->blockCrc = crc;
  *produced = n;
  return BZIP2_OK;
}
