#include "Inflate.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxCodes = 288;

// Length codes 257..287; 286 and 287 are invalid.
const uint16_t kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
const uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Deflate64: code 285 is base 3 with 16 extra bits.
const uint16_t kLengthBase64[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3, 0, 0};
const uint8_t kLengthExtra64[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
const uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
const uint8_t kDistanceExtra64[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const unsigned kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline uint32_t Mask(int n) { return (1u << n) - 1; }

// The next input byte from either kind of source, or -1 at the end.
int NextByte(InflateState* s) {
  if (!s->readBlock) return s->readByte(s->context);
  if (s->inNext == s->inEnd) {
    const uint8_t* data = nullptr;
    const uint32_t n = s->readBlock(s->context, &data);
    if (!n || !data) return -1;
    s->inNext = data;
    s->inEnd = data + n;
  }
  return *s->inNext++;
}

// Bit reader over the source, state kept in locals by the callers. Bits above k are zero or
// the true next bits of the input (the fast refill leaves a partial byte there).
struct Bits {
  InflateState* s;
  uint64_t b;
  int32_t k;
  explicit Bits(InflateState* state) : s(state), b(state->bitBuffer), k(state->bitCount) {}
  void Save() {
    s->bitBuffer = b;
    s->bitCount = k;
  }
  // Past the end the missing bits read as zeros, until bits that never came were used.
  bool Need(int n) {
    while (k < n) {
      int c = NextByte(s);
      if (c < 0) return k >= 0;
      if (k < 0) return false;
      b |= uint64_t(c & 0xFF) << k;
      k += 8;
    }
    return true;
  }
  void Drop(int n) {
    b = n >= 64 ? 0 : b >> n;
    k -= n;
  }
};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Blocks are allocated with one hidden entry in front that chains them for freeing.
InflateTableEntry* AllocBlock(unsigned entries, InflateTableEntry** chainTail) {
  auto* block = static_cast<InflateTableEntry*>(malloc((entries + 1) * sizeof(InflateTableEntry)));
  if (!block) return nullptr;
  block[0].v.t = nullptr;
  if (*chainTail) (*chainTail - 1)->v.t = block + 1;
  *chainTail = block + 1;
  return block + 1;
}

unsigned Reverse(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

int Flush(InflateState* s, uint32_t n) {
  // A whole window has been written: from now on every distance has a byte to copy from.
  if (n == kInflateWindowSize) s->windowFull = 1;
  return s->flush(s->context, s->window, n);
}

}  // namespace

void InflateInit(InflateState* state, void* context, InflateReadByteFn readByte,
                 InflateFlushFn flush, uint8_t* window, bool deflate64) {
  memset(state, 0, sizeof *state);
  state->context = context;
  state->readByte = readByte;
  state->flush = flush;
  state->window = window;
  state->deflate64 = deflate64;
  state->lengthBase = deflate64 ? kLengthBase64 : kLengthBase;
  state->lengthExtra = deflate64 ? kLengthExtra64 : kLengthExtra;
  state->distanceExtra = deflate64 ? kDistanceExtra64 : kDistanceExtra;
  state->distanceBase = kDistanceBase;
}

void InflateInitBlocks(InflateState* state, void* context, InflateReadBlockFn readBlock,
                       InflateFlushFn flush, uint8_t* window, bool deflate64) {
  InflateInit(state, context, nullptr, flush, window, deflate64);
  state->readBlock = readBlock;
}

uint32_t InflateUnusedInput(const InflateState* state) {
  const uint32_t held = state->bitCount > 0 ? uint32_t(state->bitCount) / 8 : 0;
  return held + uint32_t(state->inEnd - state->inNext);
}

void InflateRelease(InflateState* state) {
  InflateFreeTable(state->fixedLiteral);
  InflateFreeTable(state->fixedDistance);
  state->fixedLiteral = state->fixedDistance = nullptr;
}

void InflateFreeTable(InflateTableEntry* table) {
  while (table) {
    InflateTableEntry* next = (table - 1)->v.t;
    free(table - 1);
    table = next;
  }
}

int InflateBuildTable(const unsigned* lengths, unsigned count, unsigned simpleCount,
                      const uint16_t* base, const uint8_t* extra, InflateTableEntry** table,
                      int* lookupBits) {
  *table = nullptr;
  if (count > kMaxCodes) return INFLATE_E_LENGTHS;
  unsigned perLength[kMaxCodeLength + 1] = {};
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] > kMaxCodeLength) return INFLATE_E_LENGTHS;
    perLength[lengths[i]]++;
  }
  perLength[0] = 0;
  unsigned minLen = 0, maxLen = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    if (!perLength[len]) continue;
    if (!minLen) minLen = len;
    maxLen = len;
  }
  if (!maxLen) {
    *lookupBits = 0;
    return INFLATE_OK;
  }
  // Prefix space left after each length: negative means over-subscribed.
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = (left << 1) - int(perLength[len]);
    if (left < 0) return INFLATE_E_LENGTHS;
  }
  int bits = *lookupBits;
  if (bits < int(minLen)) bits = int(minLen);
  if (bits > int(maxLen)) bits = int(maxLen);
  *lookupBits = bits;

  // Canonical codes: by length, then by symbol.
  unsigned nextCode[kMaxCodeLength + 2] = {};
  for (unsigned len = 1, code = 0; len <= kMaxCodeLength; ++len) {
    code = (code + perLength[len - 1]) << 1;
    nextCode[len] = code;
  }
  unsigned order[kMaxCodes];
  unsigned slot[kMaxCodeLength + 1];
  slot[1] = 0;
  for (unsigned len = 1; len < kMaxCodeLength; ++len) slot[len + 1] = slot[len] + perLength[len];
  const unsigned ordered = slot[kMaxCodeLength] + perLength[kMaxCodeLength];
  for (unsigned sym = 0; sym < count; ++sym)
    if (lengths[sym]) order[slot[lengths[sym]]++] = sym;

  InflateTableEntry* tail = nullptr;
  InflateTableEntry* root = AllocBlock(1u << bits, &tail);
  if (!root) return INFLATE_E_MEMORY;
  // A complete code covers every root entry; only an incomplete one leaves gaps to mark.
  if (left > 0) {
    for (unsigned i = 0; i < (1u << bits); ++i) {
      root[i].e = kInflateInvalid;
      root[i].b = uint8_t(bits);
    }
  }
  unsigned remaining[kMaxCodeLength + 1];
  memcpy(remaining, perLength, sizeof remaining);

  unsigned lastPrefix = ~0u;
  for (unsigned o = 0; o < ordered; ++o) {
    unsigned sym = order[o];
    unsigned len = lengths[sym];
    unsigned code = Reverse(nextCode[len]++, len);
    InflateTableEntry entry{};
    if (sym < simpleCount) {
      entry.e = sym == 256 ? kInflateEndOfBlock : kInflateLiteral;
      entry.v.n = uint16_t(sym);
    } else {
      entry.e = extra[sym - simpleCount];
      entry.v.n = base[sym - simpleCount];
    }
    if (len <= unsigned(bits)) {
      entry.b = uint8_t(len);
      for (unsigned i = code; i < (1u << bits); i += 1u << len) root[i] = entry;
    } else {
      unsigned prefix = code & Mask(bits);
      InflateTableEntry* link = &root[prefix];
      // Longer codes come in canonical order, so those sharing a prefix come one after another.
      if (prefix != lastPrefix) {
        lastPrefix = prefix;
        // Size the sub-table to hold every remaining code that shares this prefix.
        unsigned sub = len - unsigned(bits);
        int room = 1 << sub;
        while (sub + unsigned(bits) < maxLen) {
          room -= int(remaining[sub + bits]);
          if (room <= 0) break;
          ++sub;
          room <<= 1;
        }
        InflateTableEntry* t = AllocBlock(1u << sub, &tail);
        if (!t) {
          InflateFreeTable(root);
          return INFLATE_E_MEMORY;
        }
        for (unsigned i = 0; i < (1u << sub); ++i) {
          t[i].e = kInflateInvalid;
          t[i].b = uint8_t(sub);
        }
        link->e = uint8_t(32 + sub);
        link->b = uint8_t(bits);
        link->v.t = t;
      }
      unsigned sub = link->e - 32u;
      unsigned rest = len - unsigned(bits);
      entry.b = uint8_t(rest);
      for (unsigned i = code >> bits; i < (1u << sub); i += 1u << rest) link->v.t[i] = entry;
    }
    remaining[len]--;
  }
  *table = root;
  return (left > 0 && maxLen != 1) ? INFLATE_E_DATA : INFLATE_OK;
}

int InflateReadBits(InflateState* state, int n, uint32_t* value) {
  Bits in(state);
  if (!in.Need(n)) return INFLATE_E_DATA;
  *value = in.b & Mask(n);
  in.Drop(n);
  in.Save();
  return INFLATE_OK;
}

int InflateFlushWindow(InflateState* state) {
  if (!state->windowPos) return INFLATE_OK;
  return Flush(state, state->windowPos);
}

namespace {

// Copies a match of any length, wrapping around the window and flushing it when full.
int CopyMatch(InflateState* state, uint32_t* at, uint32_t dist, uint32_t length) {
  uint8_t* window = state->window;
  uint32_t pos = *at;
  uint32_t from = (pos - dist) & (kInflateWindowSize - 1);
  int rc = INFLATE_OK;
  while (length > 0) {
    uint32_t n = kInflateWindowSize - (from > pos ? from : pos);
    if (n > length) n = length;
    if (pos - from >= n && from < pos) {
      memcpy(window + pos, window + from, n);
      pos += n;
      from += n;
    } else {
      for (uint32_t i = 0; i < n; ++i) window[pos++] = window[from++];
    }
    length -= n;
    from &= kInflateWindowSize - 1;
    if (pos == kInflateWindowSize) {
      if ((rc = Flush(state, pos)) != 0) break;
      pos = 0;
    }
  }
  *at = pos;
  return rc;
}

// The bits of one refill: 8 input bytes go in, the whole ones that fit are taken.
#define INFLATE_REFILL()                      \
  do {                                        \
    b |= Load64(in) << k;                     \
    in += (63 - k) >> 3;                      \
    k |= 56;                                  \
  } while (0)

// Stops the fast loop with what it returns to the careful one.
constexpr int kFastMore = -1;  // input or window room ran short: go on symbol by symbol
constexpr int kFastEnd = -2;   // end of block

// The bulk of a block: while at least 16 input bytes are at hand no symbol can run out of
// bits (a literal/length code and its extra bits take at most 31, a distance 29), so the
// bit buffer is refilled without checks. Every table entry and distance is still checked.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O2")))  // also where the rest is built for size
#endif
int FastCodes(InflateState* state, Bits& bits, uint32_t* at, const InflateTableEntry* literal,
              const InflateTableEntry* distance, uint32_t literalMask, uint32_t distanceMask) {
  uint8_t* const window = state->window;
  const uint8_t* in = state->inNext;
  const uint8_t* const inLimit = state->inEnd - 16;
  const bool overcopy = !state->deflate64;  // Deflate64 may reach every byte of the window
  uint64_t b = bits.b;
  int32_t k = bits.k;
  uint32_t pos = *at;
  int rc = kFastMore;
  while (in <= inLimit && pos < kInflateWindowSize) {
    INFLATE_REFILL();
    const InflateTableEntry* e = &literal[b & literalMask];
    if (e->e > 32 && e->e <= 48) {
      b >>= e->b;
      k -= e->b;
      e = &e->v.t[b & Mask(e->e - 32)];
    }
    b >>= e->b;
    k -= e->b;
    if (e->e == kInflateLiteral) {
      window[pos++] = uint8_t(e->v.n);
      continue;
    }
    if (e->e > 16) {
      rc = e->e == kInflateEndOfBlock ? kFastEnd : INFLATE_E_DATA;
      break;
    }
    uint32_t length = e->v.n + uint32_t(b & Mask(e->e));
    b >>= e->e;
    k -= e->e;
    if (k < 32) INFLATE_REFILL();
    const InflateTableEntry* d = &distance[b & distanceMask];
    if (d->e > 32 && d->e <= 48) {
      b >>= d->b;
      k -= d->b;
      d = &d->v.t[b & Mask(d->e - 32)];
    }
    if (d->e > 16) {
      rc = INFLATE_E_DATA;
      break;
    }
    b >>= d->b;
    k -= d->b;
    const uint32_t dist = d->v.n + uint32_t(b & Mask(d->e));
    b >>= d->e;
    k -= d->e;
    // A distance reaching before the stream's first byte is damage, not a copy of old window
    // contents.
    if (dist > pos && !state->windowFull) {
      rc = INFLATE_E_DATA;
      break;
    }
    const uint32_t from = (pos - dist) & (kInflateWindowSize - 1);
    const uint32_t room = kInflateWindowSize - (from > pos ? from : pos);
    if (length > room) {
      // Crosses the end of the window (a flush) or the source wraps: the careful copy.
      if ((rc = CopyMatch(state, &pos, dist, length)) != 0) break;
      rc = kFastMore;
      continue;
    }
    uint8_t* dst = window + pos;
    const uint8_t* src = window + from;
    uint8_t* const end = dst + length;
    const bool ahead = from > pos;  // wrapped: the source lies after the match
    pos += length;
    // The source is at least 8 bytes behind or lies ahead: 8 bytes at a time.
    if (dist >= 8 || ahead) {
      // Deflate reaches back at most 32 KiB, so the few bytes written past the match in a
      // 64 KiB window are never read as history before they are written again.
      if (overcopy && length + 8 <= room) {
        do {
          memcpy(dst, src, 8);
          dst += 8;
          src += 8;
        } while (dst < end);
        continue;
      }
      for (; end - dst >= 8; dst += 8, src += 8) memcpy(dst, src, 8);
    } else if (dist == 1) {
      memset(dst, *src, length);
      continue;
    }
    while (dst < end) *dst++ = *src++;
  }
#undef INFLATE_REFILL
  state->inNext = in;
  bits.b = b;
  bits.k = k;
  *at = pos;
  return rc;
}

}  // namespace

int InflateCodes(InflateState* state, const InflateTableEntry* literal,
                 const InflateTableEntry* distance, int literalBits, int distanceBits) {
  Bits in(state);
  uint8_t* window = state->window;
  uint32_t pos = state->windowPos;
  const uint32_t literalMask = Mask(literalBits), distanceMask = Mask(distanceBits);
  int rc = INFLATE_OK;
  auto decode = [&](const InflateTableEntry* t, int bits, uint32_t mask) -> const InflateTableEntry* {
    if (!t || !in.Need(bits)) return nullptr;
    const InflateTableEntry* e = &t[in.b & mask];
    if (e->e > 32 && e->e <= 48) {
      in.Drop(e->b);
      int more = e->e - 32;
      if (!in.Need(more)) return nullptr;
      e = &e->v.t[in.b & Mask(more)];
    }
    if (e->e == kInflateInvalid) return nullptr;
    in.Drop(e->b);
    return e;
  };
  // Both tables present (a block of literals only may have no distance codes) and input that a
  // block source holds: the fast loop.
  const bool fast = state->readBlock && literal && distance;
  for (;;) {
    if (fast && in.k >= 0 && state->inEnd - state->inNext >= 16) {
      const int fastRc = FastCodes(state, in, &pos, literal, distance, literalMask, distanceMask);
      // Anything else is damage or the sink's own result.
      if (fastRc != kFastMore && fastRc != kFastEnd) {
        rc = fastRc;
        break;
      }
      if (pos == kInflateWindowSize) {
        if ((rc = Flush(state, pos)) != 0) break;
        pos = 0;
      }
      if (fastRc == kFastEnd) break;
      if (state->inEnd - state->inNext >= 16 && pos < kInflateWindowSize) continue;
    }
    const InflateTableEntry* e = decode(literal, literalBits, literalMask);
    if (!e) {
      rc = INFLATE_E_DATA;
      break;
    }
    if (e->e == kInflateLiteral) {
      window[pos++] = uint8_t(e->v.n);
      if (pos == kInflateWindowSize) {
        if ((rc = Flush(state, pos)) != 0) break;
        pos = 0;
      }
      continue;
    }
    if (e->e == kInflateEndOfBlock) break;
    if (e->e > 16) {
      rc = INFLATE_E_DATA;
      break;
    }
    if (!in.Need(e->e)) {
      rc = INFLATE_E_DATA;
      break;
    }
    uint32_t length = e->v.n + uint32_t(in.b & Mask(e->e));
    in.Drop(e->e);
    const InflateTableEntry* d = decode(distance, distanceBits, distanceMask);
    if (!d || d->e > 16 || !in.Need(d->e)) {
      rc = INFLATE_E_DATA;
      break;
    }
    uint32_t dist = d->v.n + uint32_t(in.b & Mask(d->e));
    in.Drop(d->e);
    // A distance reaching before the stream's first byte is damage, not a copy of old window
    // contents.
    if (dist > pos && !state->windowFull) {
      rc = INFLATE_E_DATA;
      break;
    }
    if ((rc = CopyMatch(state, &pos, dist, length)) != 0) break;
  }
  state->windowPos = pos;
  in.Save();
  return rc;
}

int InflateStored(InflateState* state) {
  Bits in(state);
  if (in.k < 0) return INFLATE_E_DATA;
  in.Drop(in.k & 7);
  if (!in.Need(16)) return INFLATE_E_DATA;
  uint32_t len = uint32_t(in.b & 0xFFFF);
  in.Drop(16);
  if (!in.Need(16)) return INFLATE_E_DATA;
  uint32_t nlen = uint32_t(in.b & 0xFFFF);
  in.Drop(16);
  if (((len + nlen) & 0xFFFF) != 0xFFFF) return INFLATE_E_STORED;
  uint32_t pos = state->windowPos;
  int rc = INFLATE_OK;
  while (len > 0) {
    // Bytes a block source holds go over whole once the bit buffer is empty.
    if (state->readBlock && in.k == 0 && state->inNext != state->inEnd) {
      uint32_t n = uint32_t(state->inEnd - state->inNext);
      if (n > len) n = len;
      if (n > kInflateWindowSize - pos) n = kInflateWindowSize - pos;
      memcpy(state->window + pos, state->inNext, n);
      state->inNext += n;
      in.b = 0;  // what it held of the next byte is no longer next
      pos += n;
      len -= n;
    } else {
      if (!in.Need(8)) {
        rc = INFLATE_E_DATA;
        break;
      }
      state->window[pos++] = uint8_t(in.b);
      in.Drop(8);
      --len;
    }
    if (pos == kInflateWindowSize) {
      if ((rc = Flush(state, pos)) != 0) break;
      pos = 0;
    }
  }
  state->windowPos = pos;
  in.Save();
  return rc;
}

int InflateFixed(InflateState* state) {
  if (!state->fixedLiteral) {
    unsigned lengths[288];
    for (unsigned i = 0; i < 144; ++i) lengths[i] = 8;
    for (unsigned i = 144; i < 256; ++i) lengths[i] = 9;
    for (unsigned i = 256; i < 280; ++i) lengths[i] = 7;
    for (unsigned i = 280; i < 288; ++i) lengths[i] = 8;
    int bits = 9;
    int rc = InflateBuildTable(lengths, 288, 257, state->lengthBase, state->lengthExtra,
                               &state->fixedLiteral, &bits);
    if (rc != 0) {
      InflateFreeTable(state->fixedLiteral);
      state->fixedLiteral = nullptr;
      return rc;
    }
    state->fixedLiteralBits = bits;
    for (unsigned i = 0; i < 32; ++i) lengths[i] = 5;
    bits = 5;
    rc = InflateBuildTable(lengths, 32, 0, state->distanceBase, state->distanceExtra,
                           &state->fixedDistance, &bits);
    if (rc > 1) {
      InflateRelease(state);
      return rc;
    }
    state->fixedDistanceBits = bits;
  }
  return InflateCodes(state, state->fixedLiteral, state->fixedDistance, state->fixedLiteralBits,
                      state->fixedDistanceBits);
}

int InflateDynamic(InflateState* state) {
  uint32_t hlit, hdist, hclen;
  if (InflateReadBits(state, 5, &hlit) || InflateReadBits(state, 5, &hdist) ||
      InflateReadBits(state, 4, &hclen))
    return INFLATE_E_DATA;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  unsigned lengths[kMaxCodes + 32] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v;
    if (InflateReadBits(state, 3, &v)) return INFLATE_E_DATA;
    lengths[kCodeLengthOrder[i]] = v;
  }
  InflateTableEntry* codeTable = nullptr;
  int codeBits = 7;
  int rc = InflateBuildTable(lengths, 19, 19, nullptr, nullptr, &codeTable, &codeBits);
  if (rc != 0 || codeBits == 0) {
    InflateFreeTable(codeTable);
    return rc ? rc : INFLATE_E_DATA;
  }
  const uint32_t total = hlit + hdist;
  unsigned all[kMaxCodes + 32] = {};
  {
    Bits in(state);
    uint32_t i = 0;
    unsigned last = 0;
    while (i < total) {
      if (!in.Need(codeBits)) {
        rc = INFLATE_E_DATA;
        break;
      }
      const InflateTableEntry* e = &codeTable[in.b & Mask(codeBits)];
      if (e->e == kInflateInvalid) {
        rc = INFLATE_E_DATA;
        break;
      }
      in.Drop(e->b);
      unsigned sym = e->v.n;
      uint32_t repeat;
      unsigned value;
      if (sym < 16) {
        all[i++] = last = sym;
        continue;
      }
      int extraBits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
      if (!in.Need(extraBits)) {
        rc = INFLATE_E_DATA;
        break;
      }
      uint32_t x = in.b & Mask(extraBits);
      in.Drop(extraBits);
      if (sym == 16) {
        repeat = 3 + x;
        value = last;
      } else {
        repeat = (sym == 17 ? 3 : 11) + x;
        value = last = 0;
      }
      if (i + repeat > total) {
        rc = INFLATE_E_DATA;
        break;
      }
      while (repeat--) all[i++] = value;
    }
    in.Save();
  }
  InflateFreeTable(codeTable);
  if (rc) return rc;

  InflateTableEntry* literal = nullptr;
  InflateTableEntry* distance = nullptr;
  int literalBits = 10, distanceBits = 8;
  rc = InflateBuildTable(all, hlit, 257, state->lengthBase, state->lengthExtra, &literal, &literalBits);
  if (rc != 0 || literalBits == 0) {
    InflateFreeTable(literal);
    return rc ? rc : INFLATE_E_DATA;
  }
  rc = InflateBuildTable(all + hlit, hdist, 0, state->distanceBase, state->distanceExtra, &distance,
                         &distanceBits);
  if (rc > 1 || (distanceBits == 0 && hlit > 257)) {
    InflateFreeTable(literal);
    InflateFreeTable(distance);
    return rc > 1 ? rc : INFLATE_E_DATA;
  }
  rc = InflateCodes(state, literal, distance, literalBits, distanceBits);
  InflateFreeTable(literal);
  InflateFreeTable(distance);
  return rc;
}

int InflateBlock(InflateState* state, bool* final) {
  uint32_t last, type;
  if (InflateReadBits(state, 1, &last) || InflateReadBits(state, 2, &type)) return INFLATE_E_DATA;
  *final = last != 0;
  switch (type) {
    case 0: return InflateStored(state);
    case 1: return InflateFixed(state);
    case 2: return InflateDynamic(state);
    default: return INFLATE_E_LENGTHS;
  }
}
