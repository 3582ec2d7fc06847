// The ALZ variant of bzip2: pulls an entry's packed bytes from an input stream in pieces of
// 5,000 bytes (decrypting them when the entry is encrypted) and produces 8,192-byte output
// blocks through our own block decoder. Plain bzip2 is the reader base's own loop.
#pragma once

#include <cstdint>

#include "Bzip2BlockDecoder.h"
#include "VeskStreams.h"

class CVeskCrypto;

inline constexpr uint32_t kBzip2InputPiece = 5000;
inline constexpr uint32_t kBzip2OutputBlock = 8192;

// Statuses besides the block decoder's own codes.
enum : int {
  BZIP2_E_FINISHED = -1,   // called again on a finished reader
  BZIP2_E_NO_INPUT = -6,   // no packed bytes left, or a failed read, before the end
};

struct AlzBzip2Reader {
  IVeskInStream* input = nullptr;  // not owned
  BYTE inputBuffer[kBzip2InputPiece];
  uint32_t bufferFill = 0;
  int finished = 0;
  int lastStatus = 0;
  CVeskCrypto* crypto = nullptr;
  int64_t remaining = 0;
  // Our decoder for the ALZ form, made at the first AlzBzip2Read.
  Bzip2BlockDecoder* variant = nullptr;
  uint32_t bufferPos = 0;  // next unread byte of the buffer for the variant decoder
  int sourceStatus = 0;    // why the variant decoder's input ended

  ~AlzBzip2Reader();
};

AlzBzip2Reader* Bzip2DecoderCreate(int* status, IVeskInStream* input, CVeskCrypto* crypto,
                                   int64_t packedSize);
int AlzBzip2Read(int* status, AlzBzip2Reader* reader, BYTE* output);
// Ends the decoder; the reader is then freed with delete. -2 without a decoder state.
int Bzip2DecoderDestroy(AlzBzip2Reader* reader);
