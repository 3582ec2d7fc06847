#include "BhFuse.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kCTableBits = 12;
constexpr int kPtTableBits = 8;
constexpr int kCountBitsC = 9;
constexpr int kCountBitsT = 5;
constexpr int kCountBitsP = 4;
constexpr int kZeroRunAfterT = 3;  // after the third code-length length, two bits of zero lengths
constexpr int kMinMatch = 3;

uint32_t GetBits(BhDecoderState* s, int n) {
  if (n == 0) return 0;
  uint32_t v = s->bitBuffer >> (16 - n);
  BhFillBits(s, n);
  return v;
}

// Canonical code from lengths: shorter codes first, equal lengths in symbol order, read most
// significant bit first. False for lengths that claim more codes than there are.
bool BuildCode(BhHuffmanCode* code, const uint8_t* lengths, int count, int tableBits) {
  memset(code->count, 0, sizeof(code->count));
  code->tableBits = tableBits;
  code->single = -1;
  for (int i = 0; i < count; i++) {
    if (lengths[i] > BhHuffmanCode::kMaxLength) return false;
    code->count[lengths[i]]++;
  }
  code->count[0] = 0;
  int32_t left = 1;
  for (int len = 1; len <= BhHuffmanCode::kMaxLength; len++) {
    left = 2 * left - code->count[len];
    if (left < 0) return false;
  }
  uint16_t offset[BhHuffmanCode::kMaxLength + 2] = {};
  for (int len = 1; len <= BhHuffmanCode::kMaxLength; len++) offset[len + 1] = offset[len] + code->count[len];
  for (int i = 0; i < count; i++)
    if (lengths[i] != 0) code->symbols[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  int size = 1 << tableBits;
  std::fill(code->table, code->table + size, BhHuffmanCode::kLonger);
  uint32_t next = 0;
  int index = 0;
  for (int len = 1; len <= tableBits; len++) {
    for (int k = 0; k < code->count[len]; k++, next++) {
      uint32_t first = next << (tableBits - len), span = 1u << (tableBits - len);
      uint16_t entry = static_cast<uint16_t>((code->symbols[index++] << 5) | len);
      std::fill(code->table + first, code->table + first + span, entry);
    }
    next <<= 1;
  }
  return true;
}

void SingleCode(BhHuffmanCode* code, uint8_t* lengths, int count, int symbol) {
  std::fill(lengths, lengths + count, 0);
  memset(code->count, 0, sizeof(code->count));
  code->single = symbol;
}

// The next symbol; -1 for a bit pattern the code does not hold.
int Decode(BhDecoderState* s, const BhHuffmanCode& code) {
  if (code.single >= 0) return code.single;
  uint16_t entry = code.table[s->bitBuffer >> (16 - code.tableBits)];
  if (entry != BhHuffmanCode::kLonger) {
    BhFillBits(s, entry & 31);
    return entry >> 5;
  }
  // Longer codes: walk the lengths past the table.
  uint32_t value = 0, first = 0;
  int index = 0;
  for (int len = 1; len <= BhHuffmanCode::kMaxLength; len++) {
    value |= (s->bitBuffer >> (16 - len)) & 1;
    uint32_t n = code.count[len];
    if (value - first < n) {
      BhFillBits(s, len);
      return code.symbols[index + static_cast<int>(value - first)];
    }
    index += static_cast<int>(n);
    first = (first + n) << 1;
    value <<= 1;
  }
  return -1;
}

// Lengths of the code-length code or the position code: 3 bits each, 7 and up continued in
// unary; after zeroRunAfter lengths, two bits of zero lengths.
bool ReadPtLen(BhDecoderState* s, int count, int countBits, int zeroRunAfter) {
  int n = static_cast<int>(GetBits(s, countBits));
  if (n == 0) {
    int symbol = static_cast<int>(GetBits(s, countBits));
    if (symbol >= count) return false;
    SingleCode(&s->pt, s->ptLen, count, symbol);
    return true;
  }
  if (n > count) return false;
  int i = 0;
  while (i < n) {
    int length = s->bitBuffer >> 13;
    if (length == 7) {
      for (uint32_t mask = 1u << 12; mask & s->bitBuffer; mask >>= 1) length++;
      if (length > BhHuffmanCode::kMaxLength) return false;
    }
    BhFillBits(s, length < 7 ? 3 : length - 3);
    s->ptLen[i++] = static_cast<uint8_t>(length);
    if (i == zeroRunAfter) {
      int zeros = static_cast<int>(GetBits(s, 2));
      if (i + zeros > count) return false;
      while (zeros-- > 0) s->ptLen[i++] = 0;
    }
  }
  std::fill(s->ptLen + i, s->ptLen + count, 0);
  return BuildCode(&s->pt, s->ptLen, count, kPtTableBits);
}

// Lengths of the literal/length code, sent through the code-length code: 0 one zero, 1 a run
// of 3..18 zeros, 2 a run of 20..531, s a length of s - 2.
bool ReadCLen(BhDecoderState* s) {
  constexpr int kNC = BhDecoderState::kNC;
  int n = static_cast<int>(GetBits(s, kCountBitsC));
  if (n == 0) {
    int symbol = static_cast<int>(GetBits(s, kCountBitsC));
    if (symbol >= kNC) return false;
    SingleCode(&s->c, s->cLen, kNC, symbol);
    return true;
  }
  if (n > kNC) return false;
  int i = 0;
  while (i < n) {
    int c = Decode(s, s->pt);
    if (c < 0) return false;
    if (c <= 2) {
      int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(GetBits(s, 4)) + 3 : static_cast<int>(GetBits(s, 9)) + 20;
      if (i + zeros > kNC) return false;
      while (zeros-- > 0) s->cLen[i++] = 0;
    } else {
      s->cLen[i++] = static_cast<uint8_t>(c - 2);
    }
  }
  std::fill(s->cLen + i, s->cLen + kNC, 0);
  return BuildCode(&s->c, s->cLen, kNC, kCTableBits);
}

// A literal or match-length symbol; the end symbol at a zero block count or damaged tables.
int DecodeSymbol(BhDecoderState* s) {
  if (s->symbolsLeft == 0) {
    s->symbolsLeft = GetBits(s, 16);
    if (s->symbolsLeft == 0) return BhDecoderState::kEndSymbol;
    if (!ReadPtLen(s, BhDecoderState::kNT, kCountBitsT, kZeroRunAfterT) || !ReadCLen(s) ||
        !ReadPtLen(s, BhDecoderState::kNP, kCountBitsP, -1))
      return BhDecoderState::kEndSymbol;
  }
  s->symbolsLeft--;
  int c = Decode(s, s->c);
  return c < 0 ? BhDecoderState::kEndSymbol : c;
}

// Distance - 1 of a match: code j stands for 2^(j-1) plus j - 1 more bits.
int DecodePosition(BhDecoderState* s) {
  int j = Decode(s, s->pt);
  if (j <= 0) return j;
  return (1 << (j - 1)) + static_cast<int>(GetBits(s, j - 1));
}

}  // namespace

void BhDecoderReset(BhDecoderState* s) {
  BhReadCallback read = s->read;
  void* user = s->user;
  memset(s, 0, sizeof(*s));
  s->read = read;
  s->user = user;
  s->c.single = s->pt.single = -1;
  s->c.tableBits = kCTableBits;
  s->pt.tableBits = kPtTableBits;
  std::fill(s->c.table, s->c.table + (1 << kCTableBits), BhHuffmanCode::kLonger);
  std::fill(s->pt.table, s->pt.table + (1 << kPtTableBits), BhHuffmanCode::kLonger);
}

void BhFillBits(BhDecoderState* s, int n) {
  s->bitBuffer = static_cast<uint16_t>(s->bitBuffer << n);
  while (n > s->bitCount) {
    n -= s->bitCount;
    s->bitBuffer = static_cast<uint16_t>(s->bitBuffer | (s->current << n));
    if (s->inputPos == s->inputFill && !s->inputDone) {
      // Refill from the start; a short or failed read ends the packed bytes, and zeros follow.
      s->inputPos = s->inputFill = 0;
      while (s->inputFill < BhDecoderState::kInput && s->read) {
        int got = s->read(s->input + s->inputFill, BhDecoderState::kInput - s->inputFill, s->user);
        if (got <= 0) break;
        s->inputFill += std::min(got, BhDecoderState::kInput - s->inputFill);
      }
      s->totalRead += s->inputFill;
      if (s->inputFill == 0) s->inputDone = true;
    }
    s->current = s->inputPos < s->inputFill ? s->input[s->inputPos++] : 0;
    s->bitCount = 8;
  }
  s->bitCount -= n;
  s->bitBuffer = static_cast<uint16_t>(s->bitBuffer | (s->current >> s->bitCount));
}

int BhDecodeBlock(BhDecoderState* s, int size) {
  constexpr uint32_t kMask = BhDecoderState::kWindow - 1;
  size = std::clamp(size, 0, BhDecoderState::kWindow);
  int i = 0;
  while (i < size) {
    if (s->matchLength > 0) {
      s->block[i++] = s->block[s->matchSource];
      s->matchSource = (s->matchSource + 1) & kMask;
      s->matchLength--;
      continue;
    }
    if (s->end) return i;
    int c = DecodeSymbol(s);
    if (c == BhDecoderState::kEndSymbol) {
      s->end = true;
      return i;
    }
    if (c < 256) {
      s->block[i++] = static_cast<uint8_t>(c);
      continue;
    }
    int position = DecodePosition(s);
    if (position < 0) {
      s->end = true;
      return i;
    }
    s->matchLength = static_cast<uint32_t>(c - 256 + kMinMatch);
    s->matchSource = (static_cast<uint32_t>(i) - static_cast<uint32_t>(position) - 1) & kMask;
  }
  return size;
}
