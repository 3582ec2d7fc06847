// The library's bzip2 stream reader: pulls an entry's packed bytes from an input stream in
// pieces of 5,000 bytes (decrypting them when the entry is encrypted) and produces 8,192-byte
// output blocks. Plain bzip2 goes through libbzip2 (Bzip2Read); the ALZ variant through our
// own block decoder (AlzBzip2Read).
#pragma once

#include <bzlib.h>

#include <cstdint>

#include "Bzip2BlockDecoder.h"
#include "VeskStreams.h"

class CVeskCrypto;

inline constexpr uint32_t kBzip2InputPiece = 5000;
inline constexpr uint32_t kBzip2OutputBlock = 8192;

// Statuses besides libbzip2's own codes.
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
  bz_stream stream{};  // libbzip2's state for plain data; opaque points back here
  uint8_t initialised = 0;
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
// Plain bzip2 through libbzip2, every stream of the data in a row.
int Bzip2Read(int* status, AlzBzip2Reader* reader, BYTE* output);
// The ALZ form through our own decoder.
int AlzBzip2Read(int* status, AlzBzip2Reader* reader, BYTE* output);
// Ends the decoders; the reader is then freed with delete. -2 without a decoder state.
int Bzip2DecoderDestroy(bz_stream* stream);
int Bzip2DecoderDestroy(AlzBzip2Reader* reader);
