// Our own bzip2 block decoder. It reads standard bzip2 streams (several in a row, as parallel
// compressors write them) and the ALZ form: no stream header, fixed 900k blocks, "DLZ\1"
// block and "DLZ\2" end markers, no CRCs and no randomisation bit.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Bzip2Framing { Standard, Alz };

// Status values, as libbzip2 numbers them.
enum : int {
  BZIP2_OK = 0,
  BZIP2_BLOCK_END = 1,  // ours: a block was written whole and its CRC matched
  BZIP2_STREAM_END = 4,
  BZIP2_E_PARAM = -2,
  BZIP2_E_MEMORY = -3,
  BZIP2_E_DATA = -4,
  BZIP2_E_MAGIC = -5,
  BZIP2_E_UNEXPECTED_EOF = -7,
};

// 0..255, or -1 when no more input comes.
typedef int (*Bzip2ReadByteFn)(void* context);

struct Bzip2BlockDecoder;

Bzip2BlockDecoder* Bzip2BlockDecoderCreate(Bzip2Framing framing, Bzip2ReadByteFn readByte,
                                           void* context);
void Bzip2BlockDecoderDestroy(Bzip2BlockDecoder* decoder);
// Fills out with up to room bytes; *produced tells how many. BZIP2_OK when out is full,
// BZIP2_STREAM_END at the end of the data, else an error (sticky).
int Bzip2BlockDecoderRun(Bzip2BlockDecoder* decoder, uint8_t* out, size_t room, size_t* produced);

// The same decoding in steps, for callers that write blocks on other threads: blocks are
// parsed one after another from the decoder's input, then each is linked and written on its
// own. A block holds up to 3.6 MB, allocated on its first parse.
struct Bzip2Block;

Bzip2Block* Bzip2BlockCreate();
void Bzip2BlockDestroy(Bzip2Block* block);
// Reads the next block of the input into block: BZIP2_OK, BZIP2_STREAM_END after the last
// stream's end marker (whose CRC is checked against the stored block CRCs), else an error.
int Bzip2BlockDecoderParse(Bzip2BlockDecoder* decoder, Bzip2Block* block);
// Needs only the block.
void Bzip2BlockLink(Bzip2Block* block);
// Writes up to room bytes of a linked block: BZIP2_OK while more remains, BZIP2_BLOCK_END
// when it is written whole and its CRC matched, BZIP2_E_DATA when it did not.
int Bzip2BlockWrite(Bzip2Block* block, uint8_t* out, size_t room, size_t* produced);
