// Deflate and Deflate64 decoder driven by a byte or block source and a flush sink. The 64 KiB
// window is also the output buffer: data leaves in whole 64 KiB flushes and once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

// Lookup-table entry. e: 32 literal, 31 end of block, 0..16 base value with e extra bits,
// 33..48 link to a sub-table indexed by e - 32 further bits, 99 invalid code.
struct InflateTableEntry {
  uint8_t e;
  uint8_t b;  // bits to drop
  union {
    uint16_t n;
    InflateTableEntry* t;
  } v;
};

inline constexpr uint8_t kInflateLiteral = 32;
inline constexpr uint8_t kInflateEndOfBlock = 31;
inline constexpr uint8_t kInflateInvalid = 99;
inline constexpr uint32_t kInflateWindowSize = 0x10000;
// The caller's window: 64 KiB plus 2 spare bytes.
inline constexpr uint32_t kInflateWindowAlloc = kInflateWindowSize + 2;

// Results: 0 ok; 1 input ended too early, invalid code, bad code-length run or missing code
// set; 2 over-subscribed code lengths or block type 3; 3 no memory; 4 stored length and its
// complement disagree; anything else is the flush callback's own result.
enum : int {
  INFLATE_OK = 0,
  INFLATE_E_DATA = 1,
  INFLATE_E_LENGTHS = 2,
  INFLATE_E_MEMORY = 3,
  INFLATE_E_STORED = 4,
};

// 0..255, or -1 at the end of the input.
typedef int (*InflateReadByteFn)(void* context);
// Hands over the next piece of input (*data, the returned length), valid until the next call;
// 0 at the end of the input. A block source lets the decoder take 8 bytes at a time.
typedef uint32_t (*InflateReadBlockFn)(void* context, const uint8_t** data);
// 0 to go on; any other value stops decoding and is returned.
typedef int (*InflateFlushFn)(void* context, const uint8_t* data, uint32_t length);

struct InflateState {
  void* context;
  InflateReadByteFn readByte;
  InflateReadBlockFn readBlock;
  InflateFlushFn flush;
  const uint8_t* inNext;  // the block source's piece not yet taken into the bit buffer
  const uint8_t* inEnd;
  uint8_t* window;
  InflateTableEntry* fixedLiteral;
  InflateTableEntry* fixedDistance;
  int fixedLiteralBits;
  int fixedDistanceBits;
  const uint16_t* lengthBase;
  const uint8_t* lengthExtra;
  const uint8_t* distanceExtra;
  const uint16_t* distanceBase;
  uint32_t windowPos;
  uint64_t bitBuffer;
  int32_t bitCount;  // negative: more bits were consumed than the source ever delivered
  uint32_t windowFull;  // nonzero once a whole window has been written
  bool deflate64;
};

void InflateInit(InflateState* state, void* context, InflateReadByteFn readByte,
                 InflateFlushFn flush, uint8_t* window, bool deflate64);
void InflateInitBlocks(InflateState* state, void* context, InflateReadBlockFn readBlock,
                       InflateFlushFn flush, uint8_t* window, bool deflate64);
// Frees the cached fixed tables.
void InflateRelease(InflateState* state);

int InflateBuildTable(const unsigned* lengths, unsigned count, unsigned simpleCount,
                      const uint16_t* base, const uint8_t* extra, InflateTableEntry** table,
                      int* lookupBits);
void InflateFreeTable(InflateTableEntry* table);

// Each decodes one block whose 3-bit header the caller has consumed.
int InflateStored(InflateState* state);
int InflateFixed(InflateState* state);
int InflateDynamic(InflateState* state);
int InflateCodes(InflateState* state, const InflateTableEntry* literal,
                 const InflateTableEntry* distance, int literalBits, int distanceBits);

// n (at most 16) bits, least significant first. 0 or INFLATE_E_DATA.
int InflateReadBits(InflateState* state, int n, uint32_t* value);
// Reads a block header and decodes the block; *final is set from its first bit.
int InflateBlock(InflateState* state, bool* final);
// Hands the window's pending bytes (0 up to the position) to the sink.
int InflateFlushWindow(InflateState* state);
// Whole input bytes taken from the source and not used yet (held bits and the rest of a piece).
uint32_t InflateUnusedInput(const InflateState* state);
// True when the decoder used bits the source never delivered (data ended inside a code).
inline bool InflateOverran(const InflateState* state) { return state->bitCount < 0; }
