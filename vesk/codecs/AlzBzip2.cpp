/*
 * Feeds an ALZ entry's packed bytes to the bzip2 block decoder. VariantReadByte serves bytes from
 * a buffer that FillBuffer refills, capping each read at the bytes remaining and decrypting them
 * when the entry is encrypted. AlzBzip2Read creates the decoder on first use and runs it for one
 * output block. Each call records its status through Finish.
 */
#include "AlzBzip2.h"

#include <new>

#include "VeskCrypto.h"

namespace {

// Fills the input buffer with the next piece of the entry: 0, or -6 / -7 when nothing came.
int FillBuffer(AlzBzip2Reader* r) {
  if (r->input->IsEof()) return BZIP2_E_UNEXPECTED_EOF;
  // With remaining 12,000, successive reads take 5,000, then 5,000, then 2,000; the next call
  // returns BZIP2_E_NO_INPUT.
  int64_t n = r->remaining < int64_t(kBzip2InputPiece) ? r->remaining : int64_t(kBzip2InputPiece);
  if (n <= 0) return BZIP2_E_NO_INPUT;
  if (!r->input->ReadExact(r->inputBuffer, n)) return BZIP2_E_NO_INPUT;
  r->remaining -= n;
  if (r->crypto && r->crypto->GetEncryption() != 0) r->crypto->Decrypt(r->inputBuffer, size_t(n));
  r->bufferFill = uint32_t(n);
  r->bufferPos = 0;
  return 0;
}

int VariantReadByte(void* context) {
  auto* r = static_cast<AlzBzip2Reader*>(context);
  // The buffer is refilled only once it is drained. On failure, -1 tells the decoder its input
  // ended and sourceStatus keeps the reason.
  if (r->bufferPos >= r->bufferFill) {
    r->bufferFill = r->bufferPos = 0;
    int rc = FillBuffer(r);
    if (rc) {
      r->sourceStatus = rc;
      return -1;
    }
  }
  return r->inputBuffer[r->bufferPos++];
}

// Stores code in lastStatus and, when the caller gave a pointer, in *status, then returns result
// unchanged.
int Finish(int* status, AlzBzip2Reader* r, int code, int result) {
  r->lastStatus = code;
  if (status) *status = code;
  return result;
}

}  // namespace

AlzBzip2Reader::~AlzBzip2Reader() {
  if (variant) Bzip2DecoderDestroy(this);
}

// status is dereferenced without a check, so it must not be null. input and crypto are kept but
// not owned.
AlzBzip2Reader* Bzip2DecoderCreate(int* status, IVeskInStream* input, CVeskCrypto* crypto,
                                   int64_t packedSize) {
  if (!input) {
    *status = BZIP2_E_PARAM;
    return nullptr;
  }
  auto* r = new (std::nothrow) AlzBzip2Reader;
  if (!r) {
    *status = BZIP2_E_MEMORY;
    return nullptr;
  }
  r->input = input;
  r->crypto = crypto;
  r->remaining = packedSize;
  *status = 0;
  return r;
}

int AlzBzip2Read(int* status, AlzBzip2Reader* r, BYTE* output) {
  if (!r || !output) {
    if (status) *status = BZIP2_E_PARAM;
    if (r) r->lastStatus = BZIP2_E_PARAM;
    return 0;
  }
  if (r->finished) return Finish(status, r, BZIP2_E_FINISHED, 0);
  if (!r->variant) {
    r->variant = Bzip2BlockDecoderCreate(Bzip2Framing::Alz, VariantReadByte, r);
    if (!r->variant) return Finish(status, r, BZIP2_E_MEMORY, 0);
  }
  size_t produced = 0;
  int rc = Bzip2BlockDecoderRun(r->variant, output, kBzip2OutputBlock, &produced);
  if (rc == BZIP2_STREAM_END) {
    r->finished = 1;
    return Finish(status, r, BZIP2_STREAM_END, int(produced));
  }
  if (rc == BZIP2_OK) return Finish(status, r, BZIP2_OK, int(produced));
  // The decoder ran out of input: report why the input ended.
  if (rc == BZIP2_E_UNEXPECTED_EOF && r->sourceStatus) rc = r->sourceStatus;
  return Finish(status, r, rc, 0);
}

int Bzip2DecoderDestroy(AlzBzip2Reader* r) {
  if (!r) return BZIP2_E_PARAM;
  // Stays BZIP2_E_PARAM when AlzBzip2Read never created a decoder.
  int rc = BZIP2_E_PARAM;
  if (r->variant) {
    Bzip2BlockDecoderDestroy(r->variant);
    r->variant = nullptr;
    rc = 0;
  }
  return rc;
}
