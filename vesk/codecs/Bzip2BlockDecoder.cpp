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

// One parsed block: its bytes in sorted order with their counts, then the walk that writes
// them out. Parsing needs the decoder; linking and writing need only the block, so they can
// run on another thread.
struct Bzip2Block {
  uint32_t* tt = nullptr;
  uint32_t ttCapacity = 0;
  uint32_t nblock = 0;
  uint32_t origPtr = 0;
  uint32_t unzftab[256];
  bool checkCrc = true;  // the ALZ form stores no CRCs
  uint32_t storedCrc = 0;

  // The walk of a linked block.
  uint32_t bwtRemaining = 0;
  uint32_t tPos = 0;
  int lastByte = -1;
  int sameCount = 0;
  uint32_t pendingRepeat = 0;
  uint32_t crc = 0;

  ~Bzip2Block() { free(tt); }
  bool Alloc(uint32_t need) {
    if (ttCapacity >= need) return true;
    free(tt);
    tt = static_cast<uint32_t*>(malloc(size_t(need) * sizeof(uint32_t)));
    ttCapacity = tt ? need : 0;
    return tt != nullptr;
  }
  void Link();
  size_t Emit(uint8_t* out, size_t room);
  bool Done() const { return bwtRemaining == 0 && pendingRepeat == 0; }
  bool CrcMatches() const { return !checkCrc || ~crc == storedCrc; }
};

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
  uint32_t storedBlockCrc = 0;

  Bzip2Block own;  // the block of Bzip2BlockDecoderRun
  bool blockOpen = false;  // own is being written out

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

  int ReadStreamHeader();
  int ReadBlockHeader(bool* isEnd);
  int ParseBlock(Bzip2Block& b, uint32_t origPtr);
  int Parse(Bzip2Block& b);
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
  // Each block's bytes are checked against its stored CRC, so the stored ones make the
  // stream's CRC before the blocks are written.
  combinedCrc = ((combinedCrc << 1) | (combinedCrc >> 31)) ^ storedBlockCrc;
  // Randomised blocks come only from encoders of the last century; refused, not guessed at.
  if (randomised) return Fail(BZIP2_E_DATA);
  return BZIP2_OK;
}

int Bzip2BlockDecoder::ParseBlock(Bzip2Block& b, uint32_t origPtr) {
  const uint32_t blockMax = uint32_t(blockSize100k) * 100000u;
  if (origPtr > 10 + blockMax) return Fail(BZIP2_E_DATA);
  if (!b.Alloc(blockMax)) return Fail(BZIP2_E_MEMORY);
  uint32_t* tt = b.tt;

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
  uint32_t* unzftab = b.unzftab;
  memset(unzftab, 0, sizeof b.unzftab);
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
  b.nblock = nblock;
  b.origPtr = origPtr;
  b.checkCrc = framing == Bzip2Framing::Standard;
  b.storedCrc = storedBlockCrc;
  return BZIP2_OK;
}

// Inverse BWT: each entry gets the index of its predecessor in its high 24 bits.
void Bzip2Block::Link() {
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
  crc = 0xFFFFFFFFu;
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

int Bzip2BlockDecoder::Parse(Bzip2Block& b) {
  if (status != BZIP2_OK) return status;
  for (;;) {
    if (!inStream) {
      if (framing == Bzip2Framing::Alz) {
        blockSize100k = kAlzBlockSize100k;
        inStream = true;
      } else if (ReadStreamHeader()) {
        return status;
      }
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
    return ParseBlock(b, origPtr);
  }
}

// The block's bytes while room lasts: the walk through the links and the final run-length
// stage, with the block's CRC.
size_t Bzip2Block::Emit(uint8_t* out, size_t room) {
  size_t n = 0;
  uint32_t c = crc;
  const uint32_t* table = g_crc.table;
  while (n < room) {
    if (pendingRepeat) {
      uint8_t b = uint8_t(lastByte);
      uint32_t take = pendingRepeat;
      if (take > room - n) take = uint32_t(room - n);
      for (uint32_t i = 0; i < take; ++i) {
        out[n++] = b;
        c = (c << 8) ^ table[(c >> 24) ^ b];
      }
      pendingRepeat -= take;
      continue;
    }
    if (bwtRemaining == 0) break;
    uint32_t entry = tt[tPos];
    uint8_t b = uint8_t(entry & 0xFF);
    tPos = entry >> 8;
    bwtRemaining--;
    if (sameCount == 4) {
      // After four equal bytes comes the count of further repeats.
      pendingRepeat = b;
      sameCount = 0;
      continue;
    }
    if (sameCount == 0 || b != lastByte) {
      lastByte = b;
      sameCount = 1;
    } else {
      sameCount++;
    }
    out[n++] = b;
    c = (c << 8) ^ table[(c >> 24) ^ b];
  }
  crc = c;
  return n;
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

void Bzip2BlockDecoderDestroy(Bzip2BlockDecoder* decoder) { delete decoder; }

int Bzip2BlockDecoderRun(Bzip2BlockDecoder* d, uint8_t* out, size_t room, size_t* produced) {
  *produced = 0;
  if (d->status != BZIP2_OK) return d->status;
  Bzip2Block& b = d->own;
  size_t n = 0;
  for (;;) {
    if (d->blockOpen) {
      n += b.Emit(out + n, room - n);
      if (!b.Done()) break;
      // The block in hand is fully written: check it.
      d->blockOpen = false;
      if (!b.CrcMatches()) {
        *produced = n;
        return d->Fail(BZIP2_E_DATA);
      }
    }
    if (n == room) break;
    if (d->Parse(b)) {
      *produced = n;
      return d->status;
    }
    b.Link();
    d->blockOpen = true;
  }
  *produced = n;
  return BZIP2_OK;
}

Bzip2Block* Bzip2BlockCreate() { return new (std::nothrow) Bzip2Block; }

void Bzip2BlockDestroy(Bzip2Block* block) { delete block; }

int Bzip2BlockDecoderParse(Bzip2BlockDecoder* decoder, Bzip2Block* block) { return decoder->Parse(*block); }

void Bzip2BlockLink(Bzip2Block* block) { block->Link(); }

int Bzip2BlockWrite(Bzip2Block* block, uint8_t* out, size_t room, size_t* produced) {
  *produced = block->Emit(out, room);
  if (!block->Done()) return BZIP2_OK;
  return block->CrcMatches() ? BZIP2_BLOCK_END : BZIP2_E_DATA;
}
