// BH's "Fuse" method: LZ77 over an 8 KiB window with static Huffman codes sent per block (the
// scheme of the ARJ/LHA family, with BH's parameters). The decoder pulls packed bytes through
// a callback and produces the output a window at a time.
#pragma once

#include <cstdint>

// Fills buffer with up to size packed bytes: the count, 0 at the end, -1 on a failed read.
using BhReadCallback = int (*)(uint8_t* buffer, int size, void* user);

struct BhHuffmanCode {
  static constexpr int kMaxLength = 16;
  static constexpr uint16_t kLonger = 0xFFFF;  // a table entry whose code is longer than the table
  uint16_t count[kMaxLength + 1];  // codes of each length
  uint16_t symbols[512];           // by length, then symbol
  uint16_t table[1 << 12];         // (symbol << 5) | length for codes up to tableBits
  int tableBits;
  int single;                      // >= 0: every code is this symbol, no bits used
};

struct BhDecoderState {
  static constexpr int kWindow = 8192;
  static constexpr int kInput = 32768;
  static constexpr int kNC = 510;     // literals, then match lengths 3..256
  static constexpr int kNT = 19;      // code-length codes
  static constexpr int kNP = 14;      // position codes
  static constexpr int kEndSymbol = 510;

  uint8_t block[kWindow];  // the output of the last call, and the window
  uint32_t matchLength;
  uint32_t matchSource;
  uint32_t symbolsLeft;
  bool end;
  uint16_t bitBuffer;
  uint8_t current;
  int bitCount;
  uint8_t input[kInput];
  int inputPos, inputFill;
  bool inputDone;
  int64_t totalRead;
  BhReadCallback read;
  void* user;
  uint8_t cLen[kNC];
  uint8_t ptLen[kNT];
  BhHuffmanCode c;
  BhHuffmanCode pt;
};

void BhDecoderReset(BhDecoderState* state);
void BhFillBits(BhDecoderState* state, int n);
// Decodes up to size (at most the window) bytes into state->block: the count, fewer than size
// once the stream has ended (state->end). A damaged stream ends like a finished one.
int BhDecodeBlock(BhDecoderState* state, int size);
